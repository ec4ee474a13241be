/*
 * Keeps one shared sign-in record for the application and moves it through restore at start-up,
 * the browser sign-in, background renewal and sign-out, saving each change to token storage and
 * announcing it as an AuthEvent on a bounded channel. Callers serialise actions with the manager's
 * ticket lock, while the record's persist mutex pairs each storage write with the in-memory
 * replacement, so the refresh thread, which never takes the manager lock, cannot undo a newer
 * sign-in or sign-out. Lock order is manager lock first, then persist mutex. Identity-server
 * requests share one stop source, so abort_requests cuts every blocking request short.
 */
#include "services/auth_manager/auth_manager.h"

#include <thread>

#include "logging/log.h"

namespace zyq::auth_manager {

using namespace auth;
using namespace token_storage;

using namespace std::chrono;

// The persist mutex sits behind a shared_ptr so that copies of the record, such as the one handed
// to the refresh task, lock the same mutex.
SignInRecord::SignInRecord()
    : tokens_(std::nullopt), changes_(std::nullopt), persist_(std::make_shared<std::mutex>()) {}

// The record is written before the change is published, so anyone who reacts to the change and
// then calls get() sees the new value.
void SignInRecord::set(std::optional<StoredTokens> tokens) {
    tokens_.write([&](std::optional<StoredTokens>& v) { v = tokens; });
    changes_.write(std::move(tokens));
}

std::optional<std::string> access_token_for_session(const SharedRw<std::optional<StoredTokens>>& record) {
    // The expiry check and the copy happen inside one read, so the record cannot be replaced
    // between them.
    return record.read([](const std::optional<StoredTokens>& t) -> std::optional<std::string> {
        if (!t || is_token_expired(*t)) return std::nullopt;
        return t->access_token;
    });
}

AuthManager::AuthManager(TokenStorage storage, OAuthClient client, Sender<AuthEvent> events,
                         AuthOptions opts)
    : token_storage(std::move(storage)),
      oauth_client(std::move(client)),
      options(std::move(opts)),
      event_sender_(std::move(events)) {
    // Copies of this client, including the refresh task's, take the same token, so abort_requests
    // reaches every request they make.
    oauth_client.stop = requests_.get_token();
}

AuthManager::~AuthManager() {
    // Aborting first makes a refresh thread that is blocked in a request return at once; otherwise
    // the join below could wait out the full request timeout.
    abort_requests();
    if (refresh_shutdown) refresh_shutdown->write(true);
    if (active_listener) active_listener->cancel();
    join_refresh();
}

void AuthManager::shut_down() {
    // Requests in flight are left running and no thread is joined; the owner calls abort_requests
    // and join_refresh for that.
    shutting_down_ = true;
    login_in_progress.store(false);
    if (active_listener) active_listener->cancel();
    if (refresh_shutdown) refresh_shutdown->write(true);
}

void AuthManager::join_refresh() {
    // Joining from the refresh thread itself would throw std::system_error, so that case is
    // skipped.
    if (refresh_thread.joinable() && refresh_thread.get_id() != std::this_thread::get_id())
        refresh_thread.join();
}

void AuthManager::close_events() { event_sender_ = Sender<AuthEvent>(); }

void AuthManager::lock() { lock(take_turn()); }

// Tickets count up from 0; every turn taken must later be locked and unlocked, or serving_ never
// passes it and every later turn waits forever.
uint64_t AuthManager::take_turn() {
    std::lock_guard l(lock_mutex_);
    return next_ticket_++;
}

void AuthManager::lock(uint64_t turn) {
    std::unique_lock l(lock_mutex_);
    // Example: turns 0, 1 and 2 taken; while 0 holds the lock, 1 and 2 wait until serving_ equals
    // their own number.
    lock_cv_.wait(l, [&] { return serving_ == turn; });
}

void AuthManager::unlock() {
    {
        std::lock_guard l(lock_mutex_);
        ++serving_;
    }
    // Every waiter is woken because each waits for a different number; only the one whose turn
    // came proceeds.
    lock_cv_.notify_all();
}

void AuthManager::send_event(AuthEvent ev) {
    // An empty sender, after close_events, drops the event; a failed send is ignored.
    if (event_sender_) (void)event_sender_.send(std::move(ev));
}

Result<AuthSetup> create_auth_manager(config::Environment env, OAuthClient client, AuthOptions options) {
    auto storage = token_file_path(env);
    if (!storage) return std::move(storage).error().context("Failed to initialize token storage");
    if (!options.make_refresh_storage)
        options.make_refresh_storage = [env] { return token_file_path(env); };
    return create_auth_manager(std::move(storage).value(), std::move(client), std::move(options));
}

AuthSetup create_auth_manager(TokenStorage storage, OAuthClient client, AuthOptions options) {
    auto [tx, rx] = channel<AuthEvent>(kAuthEventCapacity);
    AuthSetup s;
    s.manager = std::make_shared<AuthManager>(std::move(storage), std::move(client), std::move(tx),
                                              std::move(options));
    s.events = std::move(rx);
    return s;
}

namespace {

bool needs_refresh(const StoredTokens& t, UtcTime now) {
    // Example: with the expiry 300 s away, now + 300 s equals it and the token is due; a record
    // without an expiry is never due here.
    return t.expires_at && now + kRefreshMargin >= *t.expires_at;
}

// Only 400 and 401 count as the server refusing the refresh token; any other status, and 0 for no
// reply, is treated as transient.
bool is_rejection(int status) { return status == 400 || status == 401; }

}  // namespace

bool initialize_auth(AuthManager& m) {
    ZYQ_INFO(kTarget, "Initializing authentication...");
    // Held across the load, any renewal request and the save, so the refresh thread cannot write
    // the record meanwhile.
    std::unique_lock persist(m.tokens().persist_mutex());
    auto loaded = load_tokens(m.token_storage);
    if (!loaded) {
        ZYQ_WARN(kTarget, "Failed to load stored tokens: {e}", {"e", loaded.error().message()});
        return false;
    }
    if (!loaded.value()) {
        ZYQ_DEBUG(kTarget, "No stored tokens found");
        return false;
    }
    ZYQ_INFO(kTarget, "Found stored tokens, checking validity...");
    StoredTokens rec = *loaded.value();
    if (is_token_expired(rec, utc_now()) && !rec.refresh_token) {
        ZYQ_INFO(kTarget, "Stored tokens expired without refresh token, clearing");
        (void)clear_tokens(m.token_storage);
        return false;
    }
    bool due = needs_refresh(rec, utc_now()) || is_token_expired(rec, utc_now());
    // Also drops a token that is still valid but within the refresh margin when there is no
    // refresh token to renew it.
    if (due && !rec.refresh_token) {
        ZYQ_INFO(kTarget, "Token needs refresh but no refresh token available");
        (void)clear_tokens(m.token_storage);
        return false;
    }
    std::string user_name = default_user_name(rec.user_name);
    std::string user_id = rec.user_id.value_or("");
    if (due) {
        ZYQ_INFO(kTarget, "Token needs refresh, attempting...");
        int status = 0;
        // This request runs with both the manager lock and the persist mutex held; abort_requests
        // is what releases a stuck one.
        auto reply = m.oauth_client.refresh_access_token(*rec.refresh_token, &status);
        if (!reply && reply.error().kind() == ErrorKind::Cancelled) {
            // Shut-down: the stored sign-in stays as it is for the next start.
            ZYQ_INFO(kTarget, "Token refresh cut short by shut-down");
            return false;
        }
        if (!reply) {
            ZYQ_WARN(kTarget, "Token refresh failed: {e}", {"e", reply.error().message()});
            if (is_rejection(status)) {
                (void)clear_tokens(m.token_storage);
                // The persist mutex is released before each event, since send_event can wait for
                // room in a full queue.
                persist.unlock();
                m.send_event(event::SessionExpired{kSessionExpiredMessage});
                return false;
            }
            // Offline or a server fault: the stored sign-in stays, the background refresh
            // tries again on its next tick.
            ZYQ_WARN(kTarget, "Keeping stored sign-in for user: {user_name}",
                     {"user_name", user_name});
            // The old tokens are kept even if already expired; access_token_for_session then
            // yields no token until a renewal succeeds.
            m.set_tokens(rec);
            persist.unlock();
            m.send_event(event::LoggedIn{user_name, user_id});
            return true;
        }
        ZYQ_INFO(kTarget, "Token refresh successful");
        StoredTokens fresh = set_token_user(tokens_from_response(reply.value()), user_id, user_name);
        // A failed save only warns: the session goes on with the new tokens in memory while the
        // file keeps the older ones.
        if (auto saved = save_tokens(m.token_storage, fresh); !saved)
            ZYQ_WARN(kTarget, "Failed to save refreshed tokens: {e}", {"e", saved.error().message()});
        m.set_tokens(fresh);
        persist.unlock();
        m.send_event(event::LoggedIn{*fresh.user_name, *fresh.user_id});
        return true;
    }
    ZYQ_INFO(kTarget, "Restoring authentication for user: {user_name}", {"user_name", user_name});
    m.set_tokens(rec);
    persist.unlock();
    m.send_event(event::LoggedIn{user_name, user_id});
    return true;
}

Result<LoginSession> start_login(AuthManager& m) {
    if (m.shutting_down() || m.requests_aborted()) return Error(kLoginCancelledMessage, ErrorKind::Cancelled);
    // The flag is raised atomically here, so every failure path below must lower it again.
    if (m.login_in_progress.exchange(true)) return Error("Login already in progress");
    // A listener left over while the flag was down belongs to an attempt the user cancelled with
    // cancel_login.
    if (m.active_listener) {
        // The user cancelled an earlier attempt that still waits for its browser: this one
        // takes its place, or the port would stay held until a callback that may never come.
        // One that already has its callback is still finishing.
        if (!m.active_listener->abandon()) {
            m.login_in_progress.store(false);
            return Error("Login already in progress");
        }
        ZYQ_INFO(kTarget, "Cancelled login attempt replaced by a new one");
        m.active_listener.reset();
    }
    ZYQ_INFO(kTarget, "Preparing login session...");
    const auto& cfg = m.oauth_client.config();
    if (auto ok = check_authority(cfg.authority); !ok) {
        m.login_in_progress.store(false);
        return std::move(ok).error();
    }
    RandomSource random = m.options.random ? m.options.random : system_random();
    LoginSession s;
    PkcePair pkce = make_pkce(random);
    s.code_verifier = pkce.verifier;
    s.state = make_state(random);
    s.redirect_uri = redirect_uri_for(cfg.redirect_port);
    s.auth_url = build_auth_url(cfg, s.redirect_uri, s.state, pkce.challenge);
    ZYQ_DEBUG(auth::kTarget, "Auth URL generated: {auth_url}", {"auth_url", redact_secrets(s.auth_url)});
    auto listener = CallbackListener::bind(cfg.redirect_port);
    if (!listener) {
        m.login_in_progress.store(false);
        return std::move(listener).error();
    }
    s.listener = listener.value();
    // Recorded so that shut_down can cancel its wait and a later attempt can replace it.
    m.active_listener = s.listener;
    return s;
}

namespace {

// Ends a failed completion: flag down, the browser told, the error handed back.
Error fail_login(AuthManager& m, LoginSession& s, CallbackConnection* conn, Error e) {
    {
        // Takes a fresh turn of the manager lock; callers must not hold it, as the ticket lock
        // does not re-enter.
        std::lock_guard guard(m);
        // An attempt that a newer one replaced leaves the flag to that one.
        if (m.active_listener == s.listener) {
            m.login_in_progress.store(false);
            m.active_listener.reset();
        }
    }
    s.listener->close();
    // No connection means no callback came, so there is no browser page to answer.
    if (conn) {
        if (auto w = conn->reply(false, e.message()); !w)
            ZYQ_WARN(auth::kTarget, "Failed to send the reply page: {e}", {"e", w.error().message()});
    }
    return e;
}

}  // namespace

// Takes the handle rather than a reference so that the manager stays alive during the unlocked
// wait.
Result<void> complete_login(const AuthManagerHandle& mp, LoginSession s) {
    AuthManager& m = *mp;
    ZYQ_INFO(kTarget, "Completing login session...");
    ZYQ_INFO(auth::kTarget, "Waiting for OAuth callback...");
    auto callback = s.listener->wait_for_callback(s.state, m.options.callback_limits);
    // Closed as soon as the wait ends, freeing the port before the slower token exchange.
    s.listener->close();
    if (!callback) {
        Error e = std::move(callback).error();
        m.send_event(event::LoginCancelled{});
        return fail_login(m, s, nullptr, std::move(e));
    }
    CallbackConnection conn = std::move(callback).value();
    ZYQ_INFO(auth::kTarget, "Received authorization code");
    auto exchanged = m.oauth_client.exchange_code(conn.code(), s.code_verifier, s.redirect_uri);
    if (!exchanged) {
        Error e = std::move(exchanged).error();
        m.send_event(event::LoginCancelled{});
        return fail_login(m, s, &conn, std::move(e));
    }
    ZYQ_INFO(auth::kTarget, "Successfully obtained tokens");
    ZYQ_INFO(kTarget, "Login successful, fetching user info...");
    auto info = m.oauth_client.fetch_user_info(exchanged->access_token);
    // Unlike the two failures above, this one sends no LoginCancelled event.
    if (!info) return fail_login(m, s, &conn, std::move(info).error().context("Failed to get user info"));

    StoredTokens rec = tokens_from_response(exchanged.value());
    rec.user_id = info->sub;
    // Display name falls back from name to email to "User".
    rec.user_name = info->name ? *info->name : info->email ? *info->email : std::string("User");

    {
        std::unique_lock guard(m);
        // Ended by the shut-down or replaced by a newer attempt (a user's cancel leaves the
        // attempt to finish as usual).
        if (s.listener->cancelled()) {
            // Released first because fail_login takes the manager lock itself.
            guard.unlock();
            m.send_event(event::LoginCancelled{});
            return fail_login(m, s, &conn, Error(kLoginCancelledMessage, ErrorKind::Cancelled));
        }
        // Manager lock, then persist mutex: the same order initialize_auth uses under its caller's
        // lock.
        std::unique_lock persist(m.tokens().persist_mutex());
        if (auto saved = save_tokens(m.token_storage, rec); !saved) {
            persist.unlock();
            // Both released before fail_login, which would otherwise wait on the manager lock this
            // thread holds.
            guard.unlock();
            return fail_login(m, s, &conn, std::move(saved).error().context("Failed to save tokens"));
        }
        ZYQ_INFO(kTarget, "Tokens saved successfully");
        m.set_tokens(rec);
        persist.unlock();
        // Only the attempt that is still the active one lowers the flag; a replaced one leaves it
        // to its successor.
        if (m.active_listener == s.listener) {
            m.login_in_progress.store(false);
            m.active_listener.reset();
        }
    }
    m.send_event(event::LoggedIn{*rec.user_name, *rec.user_id});
    if (auto w = conn.reply(true, kAuthSuccessMessage); !w)
        ZYQ_WARN(auth::kTarget, "Failed to send the reply page: {e}", {"e", w.error().message()});
    return {};
}

void cancel_login(AuthManager& m) {
    // The attempt itself goes on: a callback that still arrives completes the sign-in.
    bool was = m.login_in_progress.exchange(false);
    if (was) ZYQ_INFO(kTarget, "Login cancelled by user");
}

Result<void> logout(AuthManager& m) {
    ZYQ_INFO(kTarget, "Logging out...");
    {
        std::lock_guard persist(m.tokens().persist_mutex());
        // If clearing the file fails, the in-memory record stays and no event is sent.
        if (auto r = clear_tokens(m.token_storage); !r)
            return std::move(r).error().context("Failed to clear tokens");
        m.set_tokens(std::nullopt);
    }
    m.send_event(event::LoggedOut{});
    ZYQ_INFO(kTarget, "Logout complete");
    return {};
}

void start_token_refresh(AuthManager& m) {
    if (m.shutting_down()) return;
    RefreshTaskInputs in;
    in.tokens = m.tokens();
    in.events = m.event_sender();
    // A fresh cell per run, so the old thread keeps reading its own true while the new one starts
    // with false.
    LatestValue<bool> stop(false);
    if (m.refresh_shutdown) m.refresh_shutdown->write(true);
    m.refresh_shutdown = stop;
    in.shutdown = stop;
    in.interval = m.options.refresh_interval;
    auto storage = m.options.make_refresh_storage ? m.options.make_refresh_storage()
                                                  : Result<TokenStorage>(m.token_storage);
    // On failure no thread starts; the earlier one has already been told to stop and is joined
    // later by join_refresh or the destructor.
    if (!storage) {
        ZYQ_ERROR(kTarget, "Failed to create token storage for refresh task: {e}",
                  {"e", storage.error().message()});
        return;
    }
    in.storage = std::move(storage).value();
    in.client = m.options.make_refresh_client ? m.options.make_refresh_client()
                                              : OAuthClient(m.oauth_client.config());
    // Timeout and stop token are copied even from a factory-made client, so abort_requests still
    // reaches it.
    in.client.request_timeout = m.oauth_client.request_timeout;
    in.client.stop = m.oauth_client.stop;
    // The stop signal of the previous one has been raised above.
    m.join_refresh();
    m.refresh_thread = std::thread(token_refresh_task, std::move(in));
}

namespace {

void refresh_once(RefreshTaskInputs& in) {
    std::optional<StoredTokens> current;
    {
        auto lock = in.tokens.shared().lock_shared();
        const auto& rec = in.tokens.shared().unsafe_value();
        // Same test as needs_refresh, plus the refresh-token check, read under the shared lock.
        if (!rec || !rec->expires_at || utc_now() + kRefreshMargin < *rec->expires_at || !rec->refresh_token)
            return;
        current = rec;
    }
    ZYQ_INFO(kTarget, "Token needs refresh, attempting...");
    std::string user_id = current->user_id.value_or("");
    std::string user_name = default_user_name(current->user_name);
    int status = 0;
    // The request runs with no lock held, so sign-in and sign-out are not blocked by a slow
    // server.
    auto reply = in.client.refresh_access_token(*current->refresh_token, &status);

    // The record may have been replaced (new sign-in, sign-out) while the request ran.
    auto unchanged = [&] {
        auto now = in.tokens.get();
        // Both tokens must match the snapshot; any sign-in, sign-out or other renewal in between
        // changes at least one.
        return now && now->refresh_token == current->refresh_token && now->access_token == current->access_token;
    };
    if (reply) {
        ZYQ_INFO(kTarget, "Background token refresh successful");
        StoredTokens fresh = set_token_user(tokens_from_response(reply.value()), user_id, user_name);
        {
            std::lock_guard persist(in.tokens.persist_mutex());
            // Check, save and replacement under the persist mutex, which login, logout and
            // initialize_auth also take when writing.
            if (!unchanged()) {
                ZYQ_INFO(kTarget, "Sign-in changed during the refresh, dropping its result");
                return;
            }
            if (auto saved = save_tokens(in.storage, fresh); !saved)
                ZYQ_WARN(kTarget, "Failed to save refreshed tokens: {e}", {"e", saved.error().message()});
            in.tokens.set(fresh);
        }
        if (in.events) (void)in.events.send(event::TokenRefreshed{});
        return;
    }
    if (reply.error().kind() == ErrorKind::Cancelled) return;  // shut-down
    // Anything but a rejection keeps the record; the next tick tries again while the token is
    // still due.
    if (!is_rejection(status)) {
        ZYQ_WARN(kTarget, "Background token refresh failed, will retry: {e}",
                 {"e", reply.error().message()});
        return;
    }
    ZYQ_ERROR(kTarget, "Background token refresh failed: {e}", {"e", reply.error().message()});
    {
        std::lock_guard persist(in.tokens.persist_mutex());
        // A sign-in made during the request is not wiped by the old token's rejection.
        if (!unchanged()) return;
        (void)clear_tokens(in.storage);
        in.tokens.set(std::nullopt);
    }
    if (in.events) {
        (void)in.events.send(event::LoggedOut{});
        (void)in.events.send(event::SessionExpired{kSessionExpiredMessage});
    }
}

}  // namespace

void token_refresh_task(RefreshTaskInputs in) {
    ZYQ_INFO(kTarget, "Token refresh background task started");
    // Starting at now makes the first check run immediately.
    auto next = steady_clock::now();
    uint64_t seen = in.shutdown.version();
    for (;;) {
        // Checked by value: the stop may have come before this thread first looked.
        seen = in.shutdown.version();
        if (in.shutdown.read()) break;
        if (steady_clock::now() >= next) {
            refresh_once(in);
            // Steps are fixed from the start: with a 60 s interval and a refresh lasting 90 s,
            // next is already 30 s in the past and the loop runs again immediately.
            next += in.interval;
            continue;
        }
        // Sleeps until the stop cell changes or the next tick is due.
        in.shutdown.wait_changed(seen, next);
    }
    ZYQ_INFO(kTarget, "Token refresh background task shutting down");
}

}  // namespace zyq::auth_manager
