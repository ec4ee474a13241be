#include "services/auth_manager/auth_threads.h"

#include <mutex>

#include "logging/log.h"

namespace zyq::auth {

namespace {

bool english(i18n::ResolvedUiLanguage l) { return l == i18n::ResolvedUiLanguage::English; }

std::string login_error_text(i18n::ResolvedUiLanguage l, const Error& e) {
    return (english(l) ? "Login error: " : "Ошибка входа: ") + e.message();
}

}  // namespace

void handle_auth_event(app::UiSender& ui, const AuthEvent& ev, i18n::ResolvedUiLanguage lang) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::LoggedIn>) {
                app::send_ui_message(ui, app::msg::AuthState{e.user_name, true});
                app::send_ui_message(ui, app::msg::Status{(english(lang) ? "Logged in as " : "Вы вошли как ") +
                                                          e.user_name});
            } else if constexpr (std::is_same_v<T, event::LoggedOut>) {
                app::send_ui_message(ui, app::msg::AuthState{"", false});
                app::send_ui_message(ui, app::msg::Status{english(lang) ? "Logged out" : "Вы вышли из системы"});
            } else if constexpr (std::is_same_v<T, event::SessionExpired>) {
                app::send_ui_message(ui, app::msg::Status{e.message});
            } else if constexpr (std::is_same_v<T, event::TokenRefreshed>) {
                ZYQ_DEBUG(kAppTarget, "Token refreshed successfully");
            } else {
                ZYQ_DEBUG(kAppTarget, "Login was cancelled");
            }
        },
        ev);
}

void run_auth_task(app::UiSender ui, AuthManagerHandle manager, Receiver<AuthEvent> events,
                   i18n::ResolvedUiLanguage language) {
    {
        std::lock_guard guard(*manager);
        initialize_auth(*manager);
        start_token_refresh(*manager);
    }
    manager.reset();
    while (auto ev = events.recv()) handle_auth_event(ui, *ev, language);
    events.close();
}

void auth_task_thread(app::UiSender ui, AuthManagerHandle manager, Receiver<AuthEvent> events,
                      i18n::ResolvedUiLanguage language) {
    run_auth_task(std::move(ui), std::move(manager), std::move(events), language);
}

void login_thread(app::UiSender ui, AuthManagerHandle manager, i18n::ResolvedUiLanguage language) {
    LoginSession session;
    {
        std::lock_guard guard(*manager);
        auto started = start_login(*manager);
        if (!started) {
            const Error& e = started.error();
            ZYQ_ERROR(kAppTarget, "Failed to start login: {e}", {"e", e.message()});
            app::send_ui_message(ui, app::msg::HideLoginModal{});
            app::send_ui_message(ui, app::msg::Status{login_error_text(language, e)});
            return;
        }
        session = std::move(started).value();
    }
    bool opened = open_browser(session.auth_url);
    app::send_ui_message(ui, app::msg::ShowLoginModal{session.auth_url, opened});
    auto done = complete_login(manager, std::move(session));
    if (done) {
        ZYQ_INFO(kAppTarget, "Login completed successfully");
        app::send_ui_message(ui, app::msg::HideLoginModal{});
    } else if (done.error().message() == kLoginCancelledMessage) {
        // The user cancelled: the window has already closed the modal and says nothing more.
        ZYQ_INFO(kAppTarget, "Login attempt ended: cancelled by user");
        app::send_ui_message(ui, app::msg::HideLoginModal{});
    } else {
        ZYQ_ERROR(kAppTarget, "Login failed: {e}", {"e", done.error().message()});
        app::send_ui_message(ui, app::msg::HideLoginModal{});
        app::send_ui_message(ui, app::msg::Status{login_error_text(language, done.error())});
    }
}

void cancel_login_thread(AuthManagerHandle manager) {
    std::lock_guard guard(*manager);
    cancel_login(*manager);
}

void logout_thread(AuthManagerHandle manager) {
    std::lock_guard guard(*manager);
    if (auto r = logout(*manager); !r)
        ZYQ_WARN(kAppTarget, "Logout error: {e}", {"e", r.error().message()});
}

}  // namespace zyq::auth
