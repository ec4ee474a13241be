#pragma once
// The page the browser shows at the end of a sign-in.

#include <string>
#include <string_view>

namespace zyq::auth {

inline constexpr const char* kAuthSuccessMessage =
    "Authentication successful! You can close this window.";

// The HTML page shown in the browser (the message is escaped).
std::string callback_page_html(bool success, std::string_view message);
// The whole HTTP reply: status line, headers, empty line, page.
std::string callback_response_text(bool success, std::string_view message);

}  // namespace zyq::auth
