#pragma once
// A TCP port on 127.0.0.1 for a listener that binds the port it is given rather than one of the
// system's choosing (the program's sign-in callback listener binds its configured port). A port
// taken from the system and closed again can be handed to anyone a moment later; this one is
// outside the range the system hands out by itself (to bind(0) and to outgoing connections),
// was free when reserved, and stays this process's while the reservation lives: every test takes
// a lock on the port's file in one folder shared by all test processes of the user first, so two
// tests that run at once never get the same port. The lock goes with the process however it ends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zyq::testing {

class ReservedPort {
public:
    ReservedPort() {
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("zyq-test-ports-" + std::to_string(::getuid()));
        std::error_code ec;
        fs::create_directory(dir, ec);
        fs::permissions(dir, fs::perms::owner_all, ec);
        const std::vector<uint16_t> ports = candidates();
        if (ports.empty()) return;
        std::random_device seed;
        const size_t start = std::uniform_int_distribution<size_t>(0, ports.size() - 1)(seed);
        for (size_t i = 0; i < ports.size(); ++i) {
            const uint16_t p = ports[(start + i) % ports.size()];
            const std::string lock = (dir / (std::to_string(p) + ".lock")).string();
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && listenable(p)) {
                lock_fd_ = fd;
                port_ = p;
                return;
            }
            ::close(fd);
        }
    }
    ~ReservedPort() {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // 0 when no port could be reserved.
    uint16_t port() const { return port_; }

private:
    // Ports from 10000 up that the system never picks by itself: below and above its range of
    // ephemeral ports.
    static std::vector<uint16_t> candidates() {
        unsigned low = 32768, high = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
        std::vector<uint16_t> out;
        for (unsigned p = 10000; p <= 65535; ++p)
            if (p < low || p > high) out.push_back(uint16_t(p));
        return out;
    }

    // Whether a listener can take the port now, as the callback listener takes it.
    static bool listenable(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
        ::close(fd);
        return ok;
    }

    int lock_fd_ = -1;
    uint16_t port_ = 0;
};

// Whether anything listens on 127.0.0.1 at this port now.
inline bool loopback_port_accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace zyq::testing
