/*
 * Loads libcurl with dlopen, fills a table of function pointers by looking up "curl_" plus each
 * listed name, and keeps one loaded, globally initialised copy for the whole process. curl() runs
 * load_curl and global_init once under std::call_once and stores whatever failure happened, so
 * every later caller sees the same error. CurlPreload only calls curl() early on a thread of its
 * own.
 */
#include "net/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace zyq::net {

namespace {

std::string load_error(const std::string& library) {
    const char* text = dlerror();
    return "cannot load " + library + ": " + (text ? text : "unknown error");
}

}  // namespace

Result<CurlApi> load_curl(const std::string& library) {
    // Local: its symbols, and those of the libraries it brings in, stay out of the global scope.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Error(load_error(library));
    CurlApi api;
// dlerror() is cleared first so that a failed lookup reports its own error, not an older one; on
// failure the handle is closed again.
#define ZYQ_CURL_LOOKUP(name)                                                      \
    dlerror();                                                                     \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "curl_" #name)); \
    if (!api.name) {                                                               \
        Error error(load_error(library));                                          \
        dlclose(handle);                                                           \
        return error;                                                              \
    }
    ZYQ_CURL_FUNCTIONS(ZYQ_CURL_LOOKUP)
#undef ZYQ_CURL_LOOKUP
    return api;
}

const Result<CurlApi>& curl() {
    static std::once_flag once;
    static Result<CurlApi> api = Error("libcurl not loaded");
    std::call_once(once, [] {
        api = load_curl(kCurlLibrary);
        if (api) {
            // If initialisation fails, the stored result becomes that error, so later requests
            // fail with its text.
            const CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT);
            if (code != CURLE_OK)
                api = Error("cannot initialise " + std::string(kCurlLibrary) + ": " + api->easy_strerror(code));
        }
    });
    return api;
}

void CurlPreload::start() {
    // Once the thread exists, joinable() stays true, so later calls do nothing; the thread keeps
    // nothing and only fills curl()'s static result.
    if (!thread_.joinable()) thread_ = std::jthread([] { (void)curl(); });
}

}  // namespace zyq::net
