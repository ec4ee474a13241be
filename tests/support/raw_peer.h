#pragma once
// tests/net/raw_peer.py in a process of its own: a raw-socket HTTP peer on 127.0.0.1 that sends
// exactly the bytes each case gives (plain, TLS, HTTP/2), a CONNECT proxy that goes to
// 127.0.0.1 whatever host it is asked for, and a recognition hub that closes first and logs
// every frame the client sends after its close frame. It ends with this object, and with the
// test process however that ends. Make it on the test's main thread.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/test_hub.h"

namespace zyq::testing {

// Started with fork rather than QProcess: QProcess starts its child with clone(CLONE_VM |
// CLONE_VFORK), past ThreadSanitizer's fork handling, and the child's runs through the sanitizer
// in the test thread's memory leave that thread's later synchronisation unseen (the stop
// callback's list then looked like a race).
class RawPeer {
public:
    RawPeer() {
        pki_ = make_test_pki();
        if (!pki_) return;
        log_ = pki_->dir.toStdString() + "/peer.log";
        const std::vector<std::string> args{ZYQ_PYTHON,
                                            RAW_PEER_SCRIPT,
                                            pki_->server_cert_file.toStdString(),
                                            pki_->server_key_file.toStdString(),
                                            pki_->wrong_host_cert_file.toStdString(),
                                            pki_->wrong_host_key_file.toStdString(),
                                            log_};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            end_with_parent(parent);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // "PORTS <plain> <tls> <named> <proxy> <plain6> <h2> <plain2> <hub> <hubtls>\n"
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&ready, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        std::istringstream words(line);
        std::string word;
        words >> word >> plain_ >> tls_ >> named_ >> proxy_ >> plain6_ >> h2_ >> plain2_ >> hub_ >> hubtls_;
    }
    ~RawPeer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ <= 0) return;
        // It ends once its input closes; one that does not within 5 s is ended.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return proxy_ != 0; }
    const TestPki& pki() const { return *pki_; }

    bool has_ipv6() const { return plain6_ != 0; }
    bool has_h2() const { return h2_ != 0; }
    bool has_plain2() const { return plain2_ != 0; }
    // The closing hub needs python3-wsproto.
    bool has_hub() const { return hub_ != 0 && hubtls_ != 0; }

    // "{plain}", "{plain6}" (on ::1), "{plain2}" (on 127.0.0.2), "{tls}", "{named}" (TLS for
    // hub.invalid), "{proxy}", "{h2}" (TLS offering HTTP/2), "{hub}" and "{hubtls}" (the closing
    // hub, plain and TLS for 127.0.0.1, api.localhost and hub.invalid) in `text` become the ports.
    std::string fill(std::string text) const {
        for (const auto& [name, port] :
             {std::pair{"{plain}", plain_}, {"{plain6}", plain6_}, {"{plain2}", plain2_}, {"{tls}", tls_},
              {"{named}", named_}, {"{proxy}", proxy_}, {"{h2}", h2_}, {"{hub}", hub_},
              {"{hubtls}", hubtls_}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, std::string(name).size(), std::to_string(port));
        return text;
    }
    void clear_log() const { std::ofstream(log_, std::ios::trunc); }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the log (made by clear_log) holds each of `parts`, woken by every write to it;
    // false after the limit.
    bool wait_for_log(const std::vector<const char*>& parts, std::chrono::milliseconds limit) const {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0) return false;
        const bool watched = ::inotify_add_watch(watch, log_.c_str(), IN_MODIFY) >= 0;
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + limit;
        bool found = false;
        for (;;) {
            const std::string text = log();
            found = std::all_of(parts.begin(), parts.end(),
                                [&](const char* part) { return text.find(part) != std::string::npos; });
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (found || !watched || left.count() <= 0) break;
            pollfd written{watch, POLLIN, 0};
            if (::poll(&written, 1, int(left.count())) == 1) {
                char events[4096];
                (void)!::read(watch, events, sizeof events);
            }
        }
        ::close(watch);
        return found;
    }

private:
    std::optional<TestPki> pki_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string log_;
    int plain_ = 0, tls_ = 0, named_ = 0, proxy_ = 0, plain6_ = 0, h2_ = 0, plain2_ = 0, hub_ = 0, hubtls_ = 0;
};

}  // namespace zyq::testing
