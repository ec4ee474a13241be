#pragma once
// A server on 127.0.0.1 that answers every connection with fixed bytes and then keeps it
// open without a word more: a peer that stops in the middle of its reply (or before it).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace zyq::testing_support {

class HeldReplyPeer {
public:
    explicit HeldReplyPeer(std::string bytes) : bytes_(std::move(bytes)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // If any of these fails, the constructor returns with port_ still 0 and no thread started,
        // so the destructor skips the join and only closes descriptors.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        ::pipe2(wake_, O_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~HeldReplyPeer() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : held_) ::close(fd);
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }

    // Only scheme, host and port, so a client gets its reply whatever path it asks for.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A poll error or any event on the wake pipe ends the loop, even when a connection is
            // also waiting.
            if (::poll(p, 2, -1) < 0 || p[1].revents) return;
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, size_t(n));
            }
            (void)!::send(c, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            // Kept open until destruction; a client waiting for the rest of the reply waits until
            // its own limit.
            held_.push_back(c);
        }
    }

    std::string bytes_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
};

}  // namespace zyq::testing_support
