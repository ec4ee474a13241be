#pragma once
// The OpenID provider of tests/services/auth/oidc (npm oidc-provider) in a process of its own on
// 127.0.0.1. Its npm packages are installed once into the build folder (shared by every test that
// starts one); it listens on a port of the system's choosing and reports it in its ready file.
// The process ends with this object, and with the test process however that ends. Make it on the
// test's main thread. The provider's own messages go to the test's error output.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace zyq::testing {

class IdentityServer {
public:
    IdentityServer() {
        namespace fs = std::filesystem;
        const fs::path src = fs::path(std::getenv("ZYQ_SOURCE_DIR")) / "tests/services/auth/oidc";
        const fs::path peer = fs::path(std::getenv("ZYQ_BINARY_DIR")) / "oidc-peer";
        if (std::system((src / "setup.sh").string().append(" '").append(peer.string()).append("'").c_str()) != 0) {
            error_ = "npm ci of the OpenID provider failed";
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "zyq-identity-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            error_ = "no folder for the ready file";
            return;
        }
        dir_ = tmpl;
        const std::string server = (peer / "server.mjs").string();
        const std::string ready = (dir_ / "ready").string();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            end_with_parent(parent);
            ::dup2(2, 1);
            ::execlp("node", "node", server.c_str(), ready.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) {
            error_ = "fork failed";
            return;
        }
        using namespace std::chrono;
        for (const auto deadline = steady_clock::now() + 60s; steady_clock::now() < deadline;) {
            unsigned port = 0;
            if (std::ifstream(ready) >> port && port > 0 && port < 65536) {
                port_ = uint16_t(port);
                remove_folder();
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "the OpenID provider ended before it listened (status " + std::to_string(status) + ")";
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        error_ = "the OpenID provider did not report its port within 60 s";
    }

    ~IdentityServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        remove_folder();
    }
    IdentityServer(const IdentityServer&) = delete;
    IdentityServer& operator=(const IdentityServer&) = delete;

    bool ok() const { return port_ != 0; }
    // Why it is not running, when it is not.
    const std::string& error() const { return error_; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", the issuer and the program's authority.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void remove_folder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string error_;
};

}  // namespace zyq::testing
