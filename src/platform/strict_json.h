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

// "nesting deeper than 64 levels": the error of a text that goes deeper.
std::string too_deep_text();

// "a string", "null", "an integer" ...: how reader messages name a value's kind.
std::string json_kind(const nlohmann::json& v);

}  // namespace zyq::platform
