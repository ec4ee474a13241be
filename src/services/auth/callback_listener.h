#pragma once
// The loopback listener that receives the browser's redirect at the end of a sign-in.
// It keeps accepting on 127.0.0.1 until the real callback of its attempt arrives (any method,
// any path, a query with the attempt's state): anything else is answered 400 and ignored. The
// request line alone decides; the headers after it are read and dropped, since a browser sends
// every cookie set for localhost with them. Connections are served side by side, each with its
// own size limits and time limit, and only so many are kept open: a new one pushes out the
// oldest. So neither silent nor flooding clients can hold the listener.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/unique_fd.h"
#include "services/auth/callback_page.h"
#include "services/auth/callback_query.h"

namespace zyq::auth {

inline constexpr const char* kLoginCancelledMessage = "Login cancelled";

struct CallbackLimits {
    size_t max_line_bytes = 8 * 1024;
    // The whole head, headers included: only a guard against a peer that never ends it.
    size_t max_head_bytes = 1024 * 1024;
    std::chrono::milliseconds read_timeout{10000};
    // Connections open at once; the oldest is dropped for a newer one.
    size_t max_connections = 32;
};

// The browser's connection of an accepted callback; the reply page is written once the
// sign-in has been finished, so the browser is told how it ended.
class CallbackConnection {
public:
    CallbackConnection() = default;
    CallbackConnection(platform::UniqueFd fd, std::string code) : fd_(std::move(fd)), code_(std::move(code)) {}

    const std::string& code() const { return code_; }
    // Writes the page and closes the connection.
    Result<void> reply(bool success, std::string_view message);

private:
    platform::UniqueFd fd_;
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
    // a cancel with "Login cancelled" (kind Cancelled).
    Result<CallbackConnection> wait_for_callback(const std::string& expected_state,
                                                 const CallbackLimits& limits = {});

    // From any thread: ends the wait and frees the port at once.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // From any thread: ends a wait that has not taken a callback yet, and returns once the
    // port is free (true). False when the wait has already ended; nothing changes then.
    bool abandon();
    // Frees the port; the attempt goes on with its accepted connection.
    void close();

private:
    CallbackListener(platform::UniqueFd listen_fd, platform::UniqueFd wake_fd, uint16_t port);
    Result<CallbackConnection> serve(const std::string& expected_state, const CallbackLimits& limits);

    std::mutex mutex_;
    platform::UniqueFd listen_fd_;
    platform::UniqueFd wake_fd_;
    uint16_t port_ = 0;
    // A thread is inside wait_for_callback: it closes the socket itself, never another one.
    bool waiting_ = false;
    bool ended_ = false;
    std::condition_variable released_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace zyq::auth
