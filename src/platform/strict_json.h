#pragma once
// JSON reading that refuses duplicate keys and anything after the value.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::platform {

Result<nlohmann::json> parse_json_strict(std::string_view text);

// "a string", "null", "an integer" ...: how reader messages name a value's kind.
std::string json_kind(const nlohmann::json& v);

}  // namespace zyq::platform
