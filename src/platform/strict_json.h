#pragma once
// JSON reading that refuses repeated keys, anything after the value and nesting deeper than
// kMaxJsonDepth (a text of nothing but "[" would otherwise build a value per byte).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zyq::platform {

// Objects and arrays inside one another, the outermost counting as one.
inline constexpr size_t kMaxJsonDepth = 64;

// Refuses a key that occurs twice in any object.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// The keys a record reader knows, object by object. A record is an object, or an array of its
// values in field order; a list is an array whose every element holds `items`.
struct JsonKeys {
    struct Field {
        std::string_view name;
        // What the field's value holds, when it is itself a record or a list of records.
        const JsonKeys* value = nullptr;
    };
    std::vector<Field> fields;  // at most 64
    const JsonKeys* items = nullptr;
};

// Refuses a known key that occurs twice in its object. Any other key may repeat, and what its
// value holds is not looked at: a peer may add keys of its own, however it writes them.
Result<nlohmann::json> parse_json_record(std::string_view text, const JsonKeys& keys);

// The text read with the reader's own callback `on_event`, and stopped at the first container
// deeper than kMaxJsonDepth (too_deep_text()). Nothing else is refused: a text that is not
// JSON fails with the reader's message.
Result<nlohmann::json> parse_json_bounded(std::string_view text, const nlohmann::json::parser_callback_t& on_event);

// "nesting deeper than 64 levels": the error of a text that goes deeper.
std::string too_deep_text();

// "a string", "null", "an integer" ...: how reader messages name a value's kind.
std::string json_kind(const nlohmann::json& v);

}  // namespace zyq::platform
