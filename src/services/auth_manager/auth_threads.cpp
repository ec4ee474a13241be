#include "services/auth_manager/auth_threads.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "logging/log.h"

namespace zyq::auth_manager {

using namespace auth;

namespace {

// The threads speak for the window, so they log under its target.
constexpr const char* kActionsTarget = "zyq_desk_v2::app";

bool english(i18n::ResolvedUiLanguage l) { return l == i18n::ResolvedUiLanguage::English; }

std::string login_error_text(i18n::ResolvedUiLanguage l, const Error& e) {
    return (english(l) ? "Login error: " : "Ошибка входа: ") + e.message();
}

void tell(const NoticeSink& notices, SignInNotice n) {
    if (notices) notices(std::move(n));
}

// The manager's lock for one action, in the turn taken when the action was asked for.
class Turn {
public:
    Turn(AuthManager& m, std::optional<uint64_t> turn) : m_(m) { turn ? m_.lock(*turn) : m_.lock(); }
    ~Turn() { m_.unlock(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    AuthManager& m_;
};

}  // namespace

void handle_auth_event(const NoticeSink& notices, const AuthEvent& ev, i18n::ResolvedUiLanguage lang) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::LoggedIn>) {
                tell(notices, notice::AuthState{e.user_name, true});
                tell(notices, notice::Status{(english(lang) ? "Logged in as " : "Вы вошли как ") + e.user_name});
            } else if constexpr (std::is_same_v<T, event::LoggedOut>) {
                tell(notices, notice::AuthState{"", false});
                tell(notices, notice::Status{english(lang) ? "Logged out" : "Вы вышли из системы"});
            } else if constexpr (std::is_same_v<T, event::SessionExpired>) {
                tell(notices, notice::Status{e.message});
            } else if constexpr (std::is_same_v<T, event::TokenRefreshed>) {
                ZYQ_DEBUG(kActionsTarget, "Token refreshed successfully");
            } else {
                ZYQ_DEBUG(kActionsTarget, "Login was cancelled");
            }
        },
        ev);
}

void run_auth_task(NoticeSink notices, AuthManagerHandle manager, Receiver<AuthEvent> events,
                   i18n::ResolvedUiLanguage language) {
    {
        std::lock_guard guard(*manager);
        if (!manager->shutting_down()) {
            initialize_auth(*manager);
            start_token_refresh(*manager);
        }
    }
    manager.reset();
    while (auto ev = events.recv()) handle_auth_event(notices, *ev, language);
    events.close();
}

void auth_task_thread(NoticeSink notices, AuthManagerHandle manager, Receiver<AuthEvent> events,
                      i18n::ResolvedUiLanguage language) {
    run_auth_task(std::move(notices), std::move(manager), std::move(events), language);
}

namespace {

// The action bodies, each taking the manager's lock in `turn` (taken with take_turn when the
// action was asked for) or, without one, in a turn of its own.
void login_in_turn(NoticeSink notices, AuthManagerHandle manager, i18n::ResolvedUiLanguage language,
                   std::optional<uint64_t> turn) {
    LoginSession session;
    {
        Turn guard(*manager, turn);
        auto started = start_login(*manager);
        if (!started && started.error().kind() == ErrorKind::Cancelled) return;  // shut-down
        if (!started) {
            const Error& e = started.error();
            ZYQ_ERROR(kActionsTarget, "Failed to start login: {e}", {"e", e.message()});
            tell(notices, notice::HideLoginModal{});
            tell(notices, notice::Status{login_error_text(language, e)});
            return;
        }
        session = std::move(started).value();
        // Still under the lock, so that a further sign-in refused meanwhile reports after
        // this attempt's modal, never before it.
        bool opened = open_browser(session.auth_url);
        tell(notices, notice::ShowLoginModal{session.auth_url, opened});
    }
    auto done = complete_login(manager, std::move(session));
    if (done) {
        ZYQ_INFO(kActionsTarget, "Login completed successfully");
        tell(notices, notice::HideLoginModal{});
    } else if (done.error().kind() == ErrorKind::Cancelled) {
        // Ended by the shut-down, or replaced by a newer attempt whose modal the window shows.
        ZYQ_INFO(kActionsTarget, "Login attempt ended without its callback");
    } else {
        ZYQ_ERROR(kActionsTarget, "Login failed: {e}", {"e", done.error().message()});
        tell(notices, notice::HideLoginModal{});
        tell(notices, notice::Status{login_error_text(language, done.error())});
    }
}

void cancel_in_turn(AuthManagerHandle manager, std::optional<uint64_t> turn) {
    Turn guard(*manager, turn);
    cancel_login(*manager);
}

void logout_in_turn(AuthManagerHandle manager, std::optional<uint64_t> turn) {
    Turn guard(*manager, turn);
    if (auto r = logout(*manager); !r)
        ZYQ_WARN(kActionsTarget, "Logout error: {e}", {"e", r.error().message()});
}

}  // namespace

void login_thread(NoticeSink notices, AuthManagerHandle manager, i18n::ResolvedUiLanguage language) {
    login_in_turn(std::move(notices), std::move(manager), language, std::nullopt);
}

void cancel_login_thread(AuthManagerHandle manager) { cancel_in_turn(std::move(manager), std::nullopt); }

void logout_thread(AuthManagerHandle manager) { logout_in_turn(std::move(manager), std::nullopt); }

AuthThreads::AuthThreads(AuthManagerHandle manager, i18n::ResolvedUiLanguage language)
    : manager_(std::move(manager)), language_(language) {}

AuthThreads::~AuthThreads() { stop(); }

template <class F>
void AuthThreads::spawn(F body) {
    reap_finished();
    if (stopped_) return;
    // The turn is taken here, so the actions hold the lock in the order they were asked for
    // (a sign-in right after a cancel finds that attempt cancelled).
    const uint64_t turn = manager_->take_turn();
    std::promise<void> ended;
    std::shared_future<void> ended_future = ended.get_future().share();
    actions_.push_back({std::thread([body = std::move(body), turn, ended = std::move(ended)]() mutable {
                            body(turn);
                            ended.set_value();
                        }),
                        std::move(ended_future)});
}

void AuthThreads::reap_finished() {
    for (auto it = actions_.begin(); it != actions_.end();) {
        if (it->ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            it->thread.join();
            it = actions_.erase(it);
        } else {
            ++it;
        }
    }
}

void AuthThreads::start_auth_task(NoticeSink notices, Receiver<AuthEvent> events) {
    if (stopped_ || task_.joinable()) return;
    task_ = std::thread(auth_task_thread, std::move(notices), manager_, std::move(events), language_);
}

void AuthThreads::login(NoticeSink notices) {
    spawn([n = std::move(notices), m = manager_, l = language_](uint64_t turn) mutable {
        login_in_turn(std::move(n), m, l, turn);
    });
}

void AuthThreads::cancel_login() {
    spawn([m = manager_](uint64_t turn) { cancel_in_turn(m, turn); });
}

void AuthThreads::logout() {
    spawn([m = manager_](uint64_t turn) { logout_in_turn(m, turn); });
}

void AuthThreads::stop() {
    if (stopped_) return;
    stopped_ = true;
    // First, without the lock: its holder may be waiting on a silent identity server.
    manager_->abort_requests();
    {
        std::lock_guard guard(*manager_);
        manager_->shut_down();
    }
    // A waiting sign-in has been cancelled; one in an exchange has had its request aborted.
    for (auto& a : actions_) a.thread.join();
    actions_.clear();
    manager_->join_refresh();
    // With every sender gone the task's queue closes, and the task ends after the last event.
    manager_->close_events();
    manager_.reset();
    if (task_.joinable()) task_.join();
}

}  // namespace zyq::auth_manager
