#pragma once
// The loopback listener that receives the browser's redirect at the end of a sign-in.
// It keeps accepting on 127.0.0.1 until the real callback of its attempt arrives: anything
// else is answered 400 and ignored. Each connection's request head is read with a size and
// a time limit, so a silent or flooding client cannot hold the listener.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::auth {

inline constexpr const char* kAuthSuccessMessage =
    "Authentication successful! You can close this window.";
inline constexpr const char* kLoginCancelledMessage = "Login cancelled";

struct CallbackLimits {
    size_t max_head_bytes = 8 * 1024;
    std::chrono::milliseconds read_timeout{10000};
};

// The HTML page shown in the browser (the message is escaped).
std::string callback_page_html(bool success, std::string_view message);
// The whole HTTP reply: status line, headers, empty line, page.
std::string callback_response_text(bool success, std::string_view message);
// Writes all of `data`; a closed peer gives an error, never a signal.
Result<void> write_all(int fd, std::string_view data);
// The reply page on a connection.
Result<void> callback_response_page(int fd, bool success, std::string_view message);

// Values of the query keys `code`, `state` and `error` of one request target.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};
CallbackQuery parse_callback_query(std::string_view query);
std::string percent_decode(std::string_view value);

// The browser's connection of an accepted callback; the reply page is written once the
// sign-in has been finished, so the browser is told how it ended.
class CallbackConnection {
public:
    CallbackConnection() = default;
    CallbackConnection(int fd, std::string code) : fd_(fd), code_(std::move(code)) {}
    CallbackConnection(CallbackConnection&& o) noexcept;
    CallbackConnection& operator=(CallbackConnection&& o) noexcept;
    ~CallbackConnection();

    const std::string& code() const { return code_; }
    // Writes the page and closes the connection.
    Result<void> reply(bool success, std::string_view message);

private:
    int fd_ = -1;
    std::string code_;
};

class CallbackListener {
public:
    // Binds 127.0.0.1:port; fails with "Failed to start callback server".
    static Result<std::shared_ptr<CallbackListener>> bind(uint16_t port);
    ~CallbackListener();

    uint16_t port() const { return port_; }

    // Waits for the callback carrying `expected_state`. An `error` in it ends the attempt
    // with "OAuth error: ..."; a callback without a code with "Missing authorization code";
    // a cancel with "Login cancelled".
    Result<CallbackConnection> wait_for_callback(const std::string& expected_state,
                                                 const CallbackLimits& limits = {});

    // From any thread: ends the wait and frees the port at once.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // Frees the port; the attempt goes on with its accepted connection.
    void close();

private:
    CallbackListener(int listen_fd, int wake_fd, uint16_t port);
    void close_locked();

    std::mutex mutex_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    bool waiting_ = false;
    std::atomic<bool> cancelled_{false};
};

// Replaces the values of secret query keys (code, state, tokens, verifier) by "[redacted]".
std::string redact_secrets(std::string_view text);

}  // namespace zyq::auth
