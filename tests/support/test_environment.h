#pragma once
// A test binary started by hand, outside ctest and scripts/run-test, would have the session's
// environment: no ZYQ_CONFIG (the program's built-in production origins), the user's own files
// and display, and whatever platform the session names for Qt. It starts itself again through
// the test launcher with the environment the build wrote for it (loopback origins, a private
// home, offscreen or a private Xvfb), or stops with a message saying how to run it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zyq::testing {

inline void ensure_test_environment(int argc, char** argv) {
    if (std::getenv("ZYQ_TEST_LAUNCHED")) return;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string env_file = std::string(ZYQ_TEST_ENV_DIR) + "/" + self.filename().string() + ".env";
    if (!ec && !std::getenv("ZYQ_TEST_RELAUNCHED") && std::filesystem::exists(env_file)) {
        setenv("ZYQ_TEST_RELAUNCHED", "1", 1);
        std::vector<std::string> args = {ZYQ_RUN_TEST, env_file, self.string()};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
    }
    std::fprintf(stderr,
                 "This test runs only in the environment the build wrote for it (loopback origins,\n"
                 "a private home and display).\n"
                 "Run it through ctest, or as: scripts/run-test <build>/test-env/<test>.env <test binary>\n");
    std::exit(2);
}

}  // namespace zyq::testing
