#pragma once
// The auth service: the shared sign-in record, the sign-in attempt, restore at start-up,
// background refresh, sign-out and cancel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "concurrency/channel.h"
#include "concurrency/latest_value.h"
#include "concurrency/shared_rw.h"
#include "config/config.h"
#include "error.h"
#include "services/auth/callback_listener.h"
#include "services/auth/login_request.h"
#include "services/auth/oauth_client.h"
#include "services/token_storage/token_record.h"
#include "services/token_storage/token_storage.h"

namespace zyq::auth_manager {

inline constexpr const char* kTarget = "zyq_desk_v2::services::auth_manager";
inline constexpr const char* kSessionExpiredMessage = "Session expired, please log in again";
inline constexpr size_t kAuthEventCapacity = 32;
// A token with at most this much time left is renewed.
inline constexpr std::chrono::seconds kRefreshMargin{300};

namespace event {
struct LoggedIn {
    std::string user_name;
    std::string user_id;
    bool operator==(const LoggedIn&) const = default;
};
struct LoggedOut {
    bool operator==(const LoggedOut&) const = default;
};
struct TokenRefreshed {
    bool operator==(const TokenRefreshed&) const = default;
};
struct SessionExpired {
    std::string message;
    bool operator==(const SessionExpired&) const = default;
};
struct LoginCancelled {
    bool operator==(const LoginCancelled&) const = default;
};
}  // namespace event

using AuthEvent = std::variant<event::LoggedIn, event::LoggedOut, event::TokenRefreshed,
                               event::SessionExpired, event::LoginCancelled>;

// The shared sign-in record: replaced whole under its write lock, every change also published
// on a latest-value cell. Copies share the same record.
class SignInRecord {
public:
    SignInRecord();

    std::optional<token_storage::StoredTokens> get() const { return tokens_.snapshot(); }
    void set(std::optional<token_storage::StoredTokens> tokens);

    // What the recording worker reads, behind a readers-writer lock.
    SharedRw<std::optional<token_storage::StoredTokens>>& shared() { return tokens_; }
    const SharedRw<std::optional<token_storage::StoredTokens>>& shared() const { return tokens_; }
    LatestValue<std::optional<token_storage::StoredTokens>>& changes() { return changes_; }

    // Held while a store operation and the matching replacement happen together, so a
    // renewal that finishes late cannot overwrite a newer sign-in or sign-out.
    std::mutex& persist_mutex() const { return *persist_; }

private:
    SharedRw<std::optional<token_storage::StoredTokens>> tokens_;
    LatestValue<std::optional<token_storage::StoredTokens>> changes_;
    std::shared_ptr<std::mutex> persist_;
};

// The access token for a recording session: absent when signed out or expired.
std::optional<std::string> access_token_for_session(const SharedRw<std::optional<token_storage::StoredTokens>>& record);

struct AuthOptions {
    auth::CallbackLimits callback_limits{};
    std::chrono::milliseconds refresh_interval{60000};
    auth::RandomSource random{};  // empty: the system's secure source
    // The background refresh's own storage and client; empty: copies of the manager's.
    std::function<Result<token_storage::TokenStorage>()> make_refresh_storage{};
    std::function<auth::OAuthClient()> make_refresh_client{};
};

struct LoginSession {
    std::string auth_url;
    std::string code_verifier;
    std::string state;
    std::string redirect_uri;
    std::shared_ptr<auth::CallbackListener> listener;
};

class AuthManager {
public:
    AuthManager(token_storage::TokenStorage storage, auth::OAuthClient client, Sender<AuthEvent> events,
                AuthOptions options = {});
    ~AuthManager();
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // The manager's lock: one holder, waiters served in request order. A turn taken in
    // advance (on the thread that starts an action) keeps the order of the requests whatever
    // order their threads run in.
    void lock();
    void unlock();
    uint64_t take_turn();
    void lock(uint64_t turn);

    void set_tokens(std::optional<token_storage::StoredTokens> tokens) { tokens_.set(std::move(tokens)); }
    // Waits for room; a queue without receiver drops the event.
    void send_event(AuthEvent ev);

    // Lock held: no new attempt or refresh starts, a waiting attempt is cancelled and the
    // background refresh is told to stop.
    void shut_down();
    bool shutting_down() const { return shutting_down_; }
    // Without the lock, from any thread: every identity-server request in flight (sign-in,
    // start-up and background refresh) and every later one fails at once as cancelled, so a
    // holder of the lock that waits on a silent server lets go of it now.
    void abort_requests() { requests_.request_stop(); }
    bool requests_aborted() const { return requests_.stop_requested(); }
    // Without the lock: waits for the background refresh thread to end.
    void join_refresh();
    // Drops the manager's own event sender, so the event queue closes once the refresh has
    // ended too. Call after every thread that sends has been joined.
    void close_events();

    token_storage::TokenStorage token_storage;
    auth::OAuthClient oauth_client;
    SignInRecord& tokens() { return tokens_; }
    Sender<AuthEvent>& event_sender() { return event_sender_; }
    std::atomic<bool> login_in_progress{false};
    std::optional<LatestValue<bool>> refresh_shutdown;
    // The listener of the attempt that has not ended yet, cancelled or not: the shut-down ends
    // its wait, and a new attempt replaces it once the user has cancelled it.
    std::shared_ptr<auth::CallbackListener> active_listener;
    AuthOptions options;

    // The background refresh; started under the lock, joined by join_refresh or the destructor.
    std::thread refresh_thread;

private:
    std::stop_source requests_;  // oauth_client's stop, and the refresh client's
    SignInRecord tokens_;
    Sender<AuthEvent> event_sender_;
    bool shutting_down_ = false;
    std::mutex lock_mutex_;
    std::condition_variable lock_cv_;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
};

using AuthManagerHandle = std::shared_ptr<AuthManager>;

struct AuthSetup {
    AuthManagerHandle manager;
    Receiver<AuthEvent> events;
};

// Storage of the environment; fails with "Failed to initialize token storage".
Result<AuthSetup> create_auth_manager(config::Environment env, auth::OAuthClient client,
                                      AuthOptions options = {});
AuthSetup create_auth_manager(token_storage::TokenStorage storage, auth::OAuthClient client, AuthOptions options = {});

// Restores the stored sign-in (renewing it first when due); true when signed in afterwards.
// The caller holds the manager's lock.
bool initialize_auth(AuthManager& manager);

// Starts an attempt: PKCE pair, state, address and the bound listener. Lock held. Refused
// with "Login already in progress" while another attempt runs that the user has not cancelled.
Result<LoginSession> start_login(AuthManager& manager);
// Waits for the browser (without the manager's lock), exchanges the code, asks who signed
// in, saves and publishes the record, then tells the browser how it ended.
Result<void> complete_login(const AuthManagerHandle& manager, LoginSession session);
// Lowers the in-progress flag; a waiting attempt goes on and completes if its callback comes,
// until a new attempt replaces it. Lock held.
void cancel_login(AuthManager& manager);
// Lock held.
Result<void> logout(AuthManager& manager);

// Starts the background renewal on a thread of its own (the manager's refresh_thread; an
// earlier one is stopped and joined first). Lock held.
void start_token_refresh(AuthManager& manager);

struct RefreshTaskInputs {
    SignInRecord tokens;
    Sender<AuthEvent> events;
    token_storage::TokenStorage storage;
    auth::OAuthClient client{config::AuthConfig{}};
    LatestValue<bool> shutdown{false};
    std::chrono::milliseconds interval{60000};
};
// Runs until the stop signal turns true.
void token_refresh_task(RefreshTaskInputs inputs);

}  // namespace zyq::auth_manager
