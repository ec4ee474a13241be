#pragma once
// What the sign-in threads tell the window, in the service's own terms; the application
// turns each notice into its window message.

#include <functional>
#include <string>
#include <variant>

namespace zyq::auth_manager {

namespace notice {
struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
};
struct AuthState {
    std::string user_name;
    bool logged_in = false;
    bool operator==(const AuthState&) const = default;
};
struct ShowLoginModal {
    std::string auth_url;
    bool browser_opened = false;
    bool operator==(const ShowLoginModal&) const = default;
};
struct HideLoginModal {
    bool operator==(const HideLoginModal&) const = default;
};
}  // namespace notice

using SignInNotice = std::variant<notice::Status, notice::AuthState, notice::ShowLoginModal,
                                  notice::HideLoginModal>;

// Called from the sign-in threads; must not block.
using NoticeSink = std::function<void(SignInNotice)>;

}  // namespace zyq::auth_manager
