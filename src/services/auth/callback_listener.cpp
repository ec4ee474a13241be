#include "services/auth/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "logging/log.h"
#include "services/auth/oauth_client.h"
#include "utf8.h"

namespace zyq::auth {

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

Error errno_error() { return Error(std::strerror(errno)); }

std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string callback_page_html(bool success, std::string_view message) {
    const char* colour = success ? "#22c55e" : "#ef4444";
    const char* icon = success ? "\u2713" : "\u2717";
    std::string page;
    page += "<!DOCTYPE html>\n<html>\n<head>\n<title>ZYQ Authentication</title>\n<style>\n";
    page +=
        "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; "
        "display: flex; justify-content: center; align-items: center; height: 100vh; margin: 0; "
        "background: #1f2937; color: white; }\n";
    page +=
        ".container { text-align: center; padding: 2rem; background: #374151; border-radius: 1rem; "
        "box-shadow: 0 10px 40px rgba(0,0,0,0.3); }\n";
    page += ".icon { font-size: 4rem; margin-bottom: 1rem; }\n";
    page += std::string("h1 { color: ") + colour + "; margin: 0 0 1rem 0; }\n";
    page += "p { color: #9ca3af; margin: 0; }\n";
    page += "</style>\n</head>\n<body>\n<div class=\"container\">\n";
    page += std::string("<div class=\"icon\">") + icon + "</div>\n";
    page += "<h1>" + html_escape(message) + "</h1>\n";
    page += "<p>You can close this window.</p>\n</div>\n</body>\n</html>\n";
    return page;
}

std::string callback_response_text(bool success, std::string_view message) {
    std::string page = callback_page_html(success, message);
    std::string out = success ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += page;
    return out;
}

Result<void> write_all(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error();
        if (n == 0) return Error("failed to write whole buffer");
        done += size_t(n);
    }
    return {};
}

Result<void> callback_response_page(int fd, bool success, std::string_view message) {
    return write_all(fd, callback_response_text(success, message));
}

std::string percent_decode(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
            int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    if (!is_valid_utf8(out)) return std::string(v);
    return out;
}

CallbackQuery parse_callback_query(std::string_view query) {
    CallbackQuery q;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        if (key == "code") q.code = percent_decode(value);
        else if (key == "state") q.state = percent_decode(value);
        else if (key == "error") q.error = percent_decode(value);
        start = end + 1;
    }
    return q;
}

std::string redact_secrets(std::string_view text) {
    static const char* keys[] = {"code", "state", "code_verifier", "access_token",
                                 "refresh_token", "id_token", "code_challenge"};
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool at_key_start = i == 0 || text[i - 1] == '?' || text[i - 1] == '&';
        bool replaced = false;
        if (at_key_start) {
            for (const char* k : keys) {
                size_t n = std::strlen(k);
                if (text.substr(i, n) == k && i + n < text.size() && text[i + n] == '=') {
                    out.append(text.substr(i, n + 1));
                    out += "[redacted]";
                    i += n + 1;
                    while (i < text.size() && text[i] != '&' && text[i] != ' ' && text[i] != '#') ++i;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

CallbackConnection::CallbackConnection(CallbackConnection&& o) noexcept
    : fd_(o.fd_), code_(std::move(o.code_)) {
    o.fd_ = -1;
}

CallbackConnection& CallbackConnection::operator=(CallbackConnection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        code_ = std::move(o.code_);
        o.fd_ = -1;
    }
    return *this;
}

CallbackConnection::~CallbackConnection() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> CallbackConnection::reply(bool success, std::string_view message) {
    if (fd_ < 0) return Error("the browser connection is already closed");
    auto r = callback_response_page(fd_, success, message);
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    fd_ = -1;
    return r;
}

Result<std::shared_ptr<CallbackListener>> CallbackListener::bind(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno_error().context("Failed to start callback server");
    // Connections closed by this side linger in TIME_WAIT; the next attempt must still bind.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        Error e = errno_error();
        ::close(fd);
        return std::move(e).context("Failed to start callback server");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        Error e = errno_error();
        ::close(fd);
        return std::move(e).context("Failed to start callback server");
    }
    return std::shared_ptr<CallbackListener>(new CallbackListener(fd, wake, ntohs(addr.sin_port)));
}

CallbackListener::CallbackListener(int listen_fd, int wake_fd, uint16_t port)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port) {}

CallbackListener::~CallbackListener() {
    std::lock_guard l(mutex_);
    close_locked();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void CallbackListener::close_locked() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

void CallbackListener::close() {
    std::lock_guard l(mutex_);
    if (!waiting_) close_locked();
}

void CallbackListener::cancel() {
    std::lock_guard l(mutex_);
    cancelled_ = true;
    // A waiting thread is inside poll on the socket: it closes it itself when woken.
    if (!waiting_) close_locked();
    uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

namespace {

enum class HeadStatus { Complete, Closed, TooLarge, TimedOut, Cancelled, Failed };

// Reads the request head (up to the empty line) within the limits.
HeadStatus read_head(int fd, int wake_fd, const CallbackLimits& limits, std::string& head) {
    auto deadline = steady_clock::now() + limits.read_timeout;
    char buf[2048];
    for (;;) {
        size_t end = std::min(head.find("\r\n\r\n"), head.find("\n\n"));
        if (end != std::string::npos) return end + 4 <= limits.max_head_bytes ? HeadStatus::Complete : HeadStatus::TooLarge;
        if (head.size() > limits.max_head_bytes) return HeadStatus::TooLarge;
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return HeadStatus::TimedOut;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return HeadStatus::Failed;
        if (fds[1].revents) return HeadStatus::Cancelled;
        if (n == 0) continue;
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return HeadStatus::Failed;
        if (got == 0) return HeadStatus::Closed;
        head.append(buf, size_t(got));
    }
}

// Closing with unread input makes the kernel reset the connection, and the peer may lose
// the page; read (briefly, boundedly) what is left first.
void drain_and_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = steady_clock::now() + 200ms;
    char buf[4096];
    size_t total = 0;
    while (total < 64 * 1024) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        total += size_t(n);
    }
    ::close(fd);
}

void refuse(int fd, std::string_view message) {
    (void)callback_response_page(fd, false, message);
    drain_and_close(fd);
}

}  // namespace

Result<CallbackConnection> CallbackListener::wait_for_callback(const std::string& expected_state,
                                                               const CallbackLimits& limits) {
    ZYQ_INFO(kAuthTarget, "Waiting for OAuth callback...");
    for (;;) {
        int conn = -1;
        {
            std::unique_lock l(mutex_);
            if (cancelled_) {
                close_locked();
                return Error(kLoginCancelledMessage);
            }
            if (listen_fd_ < 0) return Error("Failed to accept connection");
            waiting_ = true;
            int lfd = listen_fd_;
            l.unlock();
            pollfd fds[2] = {{lfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            int poll_errno = errno;
            if (n > 0 && fds[0].revents && !fds[1].revents)
                conn = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            int accept_errno = errno;
            l.lock();
            waiting_ = false;
            if (cancelled_) {
                if (conn >= 0) ::close(conn);
                close_locked();
                return Error(kLoginCancelledMessage);
            }
            if (n < 0 && poll_errno != EINTR) {
                errno = poll_errno;
                return errno_error().context("Failed to accept connection");
            }
            if (conn < 0) {
                if (n <= 0 || accept_errno == EAGAIN || accept_errno == EINTR ||
                    accept_errno == ECONNABORTED || accept_errno == EMFILE || accept_errno == ENFILE)
                    continue;
                errno = accept_errno;
                return errno_error().context("Failed to accept connection");
            }
        }

        std::string head;
        HeadStatus hs = read_head(conn, wake_fd_, limits, head);
        if (hs == HeadStatus::Cancelled) {
            ::close(conn);
            continue;  // the loop's cancel check ends the wait
        }
        if (hs == HeadStatus::TooLarge) {
            ZYQ_WARN(kAuthTarget, "Ignoring callback connection: request head over {limit} bytes",
                     {"limit", static_cast<unsigned long>(limits.max_head_bytes)});
            refuse(conn, "Request too large");
            continue;
        }
        size_t eol = head.find('\n');
        if (hs != HeadStatus::Complete && (hs != HeadStatus::Closed || eol == std::string::npos)) {
            ZYQ_DEBUG(kAuthTarget, "Ignoring callback connection without a request");
            ::close(conn);
            continue;
        }
        std::string line = head.substr(0, eol);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!is_valid_utf8(line)) {
            refuse(conn, "Invalid callback request");
            continue;
        }
        ZYQ_DEBUG(kAuthTarget, "Received OAuth callback: {request}", {"request", redact_secrets(line)});

        // Method, target, version.
        std::string words[3];
        size_t count = 0, pos = 0;
        while (pos < line.size() && count < 3) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            size_t start = pos;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
            if (pos > start) words[count++] = line.substr(start, pos - start);
        }
        size_t q = count >= 2 ? words[1].find('?') : std::string::npos;
        if (count < 2 || words[0] != "GET" || q == std::string::npos ||
            words[1].substr(0, q) != "/callback") {
            ZYQ_WARN(kAuthTarget, "Ignoring a request that is not the sign-in callback");
            refuse(conn, "Invalid callback request");
            continue;
        }
        CallbackQuery query = parse_callback_query(std::string_view(words[1]).substr(q + 1));
        if (!query.state) {
            ZYQ_WARN(kAuthTarget, "Ignoring a callback without state");
            refuse(conn, "Missing state parameter");
            continue;
        }
        if (*query.state != expected_state) {
            ZYQ_WARN(kAuthTarget, "Ignoring a callback with a wrong state");
            refuse(conn, "State mismatch - possible CSRF attack");
            continue;
        }
        if (query.error) {
            auto w = callback_response_page(conn, false, "Authentication error: " + *query.error);
            ::shutdown(conn, SHUT_WR);
            ::close(conn);
            if (!w) return std::move(w).error();
            return Error("OAuth error: " + *query.error);
        }
        if (!query.code) {
            auto w = callback_response_page(conn, false, "Missing authorization code");
            ::shutdown(conn, SHUT_WR);
            ::close(conn);
            if (!w) return std::move(w).error();
            return Error("Missing authorization code");
        }
        // The page is written later, in blocking mode, with a bound on a stalled browser.
        int flags = ::fcntl(conn, F_GETFL);
        ::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
        timeval tv{};
        tv.tv_sec = 5;
        ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return CallbackConnection(conn, *query.code);
    }
}

}  // namespace zyq::auth
