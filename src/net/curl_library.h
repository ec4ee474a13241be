#pragma once
// libcurl, loaded at run time. Linked at build time, it and the libraries it brings in would be
// loaded and linked at every start, and would lengthen the global scope that every library
// loaded later (the GL driver among them) has its symbols looked up in: the window would come
// later. Loaded with a scope of its own instead; only its header is needed to build.

#include <curl/curl.h>

#include <string>
#include <thread>

#include "error.h"

namespace zyq::net {

// The functions of libcurl the program calls.
#define ZYQ_CURL_FUNCTIONS(X) \
    X(global_init)            \
    X(version_info)           \
    X(easy_init)              \
    X(easy_reset)             \
    X(easy_setopt)            \
    X(easy_getinfo)           \
    X(easy_strerror)          \
    X(easy_cleanup)           \
    X(multi_init)             \
    X(multi_add_handle)       \
    X(multi_remove_handle)    \
    X(multi_perform)          \
    X(multi_poll)             \
    X(multi_wakeup)           \
    X(multi_info_read)        \
    X(multi_cleanup)          \
    X(slist_append)           \
    X(slist_free_all)

struct CurlApi {
#define ZYQ_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    ZYQ_CURL_FUNCTIONS(ZYQ_CURL_MEMBER)
#undef ZYQ_CURL_MEMBER
};

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Opens `library` and looks up every function; the error names the library and gives what the
// dynamic linker said. The library stays loaded. The program uses curl() instead.
Result<CurlApi> load_curl(const std::string& library);

// kCurlLibrary, loaded and initialised once for the whole process (any thread; a second caller
// waits for the first). A failure stays: every request then fails with its text.
const Result<CurlApi>& curl();

// Loads libcurl on a thread of its own once started, so that the load overlaps other start-up
// work; the first request waits for it. Dropping it joins the thread.
class CurlPreload {
public:
    CurlPreload() = default;
    CurlPreload(const CurlPreload&) = delete;
    CurlPreload& operator=(const CurlPreload&) = delete;

    // Starts the load; later calls do nothing. A load holds the dynamic linker's lock, so it
    // should start when no other library is being loaded (after the GL driver).
    void start();

private:
    std::jthread thread_;
};

}  // namespace zyq::net
