#pragma once
// The sign-in service's notices as window messages.

#include "recording/ui_message.h"
#include "services/auth_manager/sign_in_notice.h"

namespace zyq::app {

inline UiMessage to_ui_message(auth_manager::SignInNotice n) {
    return std::visit(
        [](auto&& v) -> UiMessage {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, auth_manager::notice::Status>) return msg::Status{std::move(v.text)};
            else if constexpr (std::is_same_v<T, auth_manager::notice::AuthState>)
                return msg::AuthState{std::move(v.user_name), v.logged_in};
            else if constexpr (std::is_same_v<T, auth_manager::notice::ShowLoginModal>)
                return msg::ShowLoginModal{std::move(v.auth_url), v.browser_opened};
            else return msg::HideLoginModal{};
        },
        std::move(n));
}

// A sink for the sign-in threads that posts to the window's queue (never waits).
inline auth_manager::NoticeSink sign_in_notice_sink(UiSender ui) {
    return [ui = std::move(ui)](auth_manager::SignInNotice n) mutable { send_ui_message(ui, to_ui_message(std::move(n))); };
}

}  // namespace zyq::app
