// libcurl, loaded at run time: a library that is missing or is not libcurl fails every request
// with a message naming it, and crashes nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/blocking_http.h"
#include "net/curl_library.h"

namespace zyq::net {
namespace {

TEST(CurlLibrary, LoadsLibcurlAndNamesWhatCannotBeLoaded) {
    auto loaded = load_curl(kCurlLibrary);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_NE(loaded->global_init, nullptr);
    EXPECT_NE(loaded->slist_free_all, nullptr);

    struct Case {
        std::string library;
        std::string said;  // by the dynamic linker
    };
    for (const Case& c : {Case{"libzyq-no-such-library.so", "cannot open shared object file"},
                          // A library, but not libcurl: the first function is missing.
                          Case{"libc.so.6", "undefined symbol: curl_global_init"}}) {
        auto failed = load_curl(c.library);
        ASSERT_FALSE(failed) << c.library;
        const std::string text = failed.error().message();
        EXPECT_TRUE(text.starts_with("cannot load " + c.library + ": ")) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
    }
}

// In a process of its own, started with a decoy libcurl.so.4 first on the library path.
TEST(CurlLibrary, ARequestFailsWithTheLoadErrorWhenLibcurlIsNotThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile decoy(dir.filePath(kCurlLibrary));
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.close();
    ::setenv("LD_LIBRARY_PATH", dir.path().toLocal8Bit().constData(), 1);
    EXPECT_EXIT(
        {
            BlockingRequest request;
            request.url = QUrl("http://127.0.0.1:9/");
            const BlockingReply reply = send_blocking(request, std::chrono::seconds(60), 1024);
            std::fprintf(stderr, "complete=%d error=%s\n", reply.complete ? 1 : 0, reply.error_text.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "complete=0 error=cannot load libcurl\\.so\\.4: .*libcurl\\.so\\.4: ");
    ::unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
}  // namespace zyq::net
