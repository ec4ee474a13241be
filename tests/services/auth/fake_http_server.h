/*
 * Serves HTTP on a loopback port from its own thread: run() accepts one connection at a time,
 * reads a request through its Content-Length, logs it and answers with whatever the current
 * handler returns. The handler and the log share one mutex with that thread, so a test may swap
 * the handler or read the log while the server runs. Silent replies keep their connections open
 * until the destructor stops the loop and closes every socket.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for identity-server tests: each request is recorded
// and answered by a handler; one request per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zyq::testing_support {

struct FakeRequest {
    std::string method;
    std::string target;
    std::string head;
    std::string body;
    // Searches a lower-cased copy for newline, name and colon, so the request line never matches
    // and case is ignored; lowering keeps every offset, so positions found in the copy index head.
    // The last header has no CR after it, so end is npos and substr takes the rest.
    std::string header(const std::string& name) const {
        std::string lower_head;
        for (char c : head) lower_head += char(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\n";
        for (char c : name) key += char(std::tolower(static_cast<unsigned char>(c)));
        key += ":";
        auto pos = lower_head.find(key);
        if (pos == std::string::npos) return {};
        pos += key.size();
        auto end = head.find('\r', pos);
        std::string v = head.substr(pos, end - pos);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
    }
};

struct FakeResponse {
    int status = 200;
    std::string body;
    bool silent = false;  // never answer
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_port stays zero, so bind lets the kernel pick a free port, which getsockname then
        // reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeHttpServer() {
        // stop_ is set first, so the accept that fails after the shutdown makes run() return
        // rather than loop; join comes before close so run() never uses a closed descriptor.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
    }

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_handler(Handler h) {
        std::lock_guard l(mutex_);
        handler_ = std::move(h);
    }
    // Returns a copy taken under the lock, which a test can read while the server thread appends.
    std::vector<FakeRequest> requests() const {
        std::lock_guard l(mutex_);
        return requests_;
    }

private:
    void run() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            std::string data;
            char buf[4096];
            size_t head_end = std::string::npos;
            size_t need = 0;
            for (;;) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, size_t(n));
                if (head_end == std::string::npos) {
                    head_end = data.find("\r\n\r\n");
                    if (head_end != std::string::npos) {
                        FakeRequest probe;
                        probe.head = data.substr(0, head_end);
                        std::string cl = probe.header("Content-Length");
                        // need is the full request length: a head ending at offset 100 with
                        // Content-Length 20 gives 100 + 4 + 20 = 124.
                        need = head_end + 4 + (cl.empty() ? 0 : std::stoul(cl));
                    }
                }
                if (head_end != std::string::npos && data.size() >= need) break;
            }
            FakeRequest req;
            // A head that never ended is logged whole, with an empty body.
            req.head = data.substr(0, head_end == std::string::npos ? data.size() : head_end);
            if (head_end != std::string::npos) req.body = data.substr(head_end + 4);
            auto sp1 = req.head.find(' '), sp2 = req.head.find(' ', sp1 + 1);
            if (sp1 != std::string::npos && sp2 != std::string::npos) {
                req.method = req.head.substr(0, sp1);
                req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            Handler h;
            {
                std::lock_guard l(mutex_);
                requests_.push_back(req);
                // The handler is copied under the lock and called outside it, so set_handler may
                // replace it meanwhile.
                h = handler_;
            }
            FakeResponse r = h(req);
            if (r.silent) {
                held_.push_back(c);
                continue;
            }
            // Connection: close plus a length tells the client where the reply ends; MSG_NOSIGNAL
            // keeps a vanished client from raising SIGPIPE.
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(r.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + r.body;
            (void)!::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<FakeRequest> requests_;
    std::vector<int> held_;
};

}  // namespace zyq::testing_support
