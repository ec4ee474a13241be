#pragma once
// Reading the query of the browser's callback, and keeping its secrets out of the log.

#include <optional>
#include <string>
#include <string_view>

namespace zyq::auth {

// Values of the query keys `code`, `state` and `error` of one request target; a key given
// again replaces the earlier value.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};
CallbackQuery parse_callback_query(std::string_view query);
// %XX escapes decoded ('+' stays '+'); a '%' without two hex digits stays as written; a
// result that is not UTF-8 gives the text back undecoded.
std::string percent_decode(std::string_view value);

// Replaces the values of secret query keys (code, state, tokens, verifier) by "[redacted]".
std::string redact_secrets(std::string_view text);

}  // namespace zyq::auth
