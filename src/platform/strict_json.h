#pragma once
// JSON reading that refuses duplicate keys, anything after the value and nesting deeper than
// kMaxJsonDepth (a text of nothing but "[" would otherwise build a value per byte).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::platform {

// Objects and arrays inside one another, the outermost counting as one.
inline constexpr size_t kMaxJsonDepth = 64;

Result<nlohmann::json> parse_json_strict(std::string_view text);

// The text read with the reader's own callback `on_event`, and stopped at the first container
// deeper than kMaxJsonDepth (too_deep_text()). Nothing else is refused: a text that is not
// JSON fails with the reader's message.
Result<nlohmann::json> parse_json_bounded(std::string_view text, const nlohmann::json::parser_callback_t& on_event);

// "nesting deeper than 64 levels": the error of a text that goes deeper.
std::string too_deep_text();

// "a string", "null", "an integer" ...: how reader messages name a value's kind.
std::string json_kind(const nlohmann::json& v);

}  // namespace zyq::platform
