/*
 * Reads JSON through nlohmann's callback parser. parse_json_bounded wraps any callback with a
 * depth check and turns the library's exceptions into Errors. parse_json_strict and
 * parse_json_record each pass it a callback that keeps a stack of open containers to catch
 * repeated keys: the strict reader checks every object, while the record reader follows a JsonKeys
 * shape and watches only known keys. Both let the parse run to its end and report the first
 * duplicate afterwards, so a syntax error found later is reported instead.
 */
#include "platform/strict_json.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace zyq::platform {

namespace {

// Thrown from the reader's callback: nothing else stops it before the end of the text.
struct TooDeep {};

}  // namespace

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

Result<nlohmann::json> parse_json_bounded(std::string_view text, const nlohmann::json::parser_callback_t& on_event) {
    // The outermost container starts at depth 0, so 64 nested arrays parse and the 65th "["
    // throws.
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // `depth` counts the containers around the one that starts.
        if ((ev == E::object_start || ev == E::array_start) && static_cast<size_t>(depth) >= kMaxJsonDepth)
            throw TooDeep{};
        // The caller's answer still decides whether the value is kept.
        return on_event(depth, ev, parsed);
    };
    try {
        // The last two arguments make the reader throw on errors, which are caught below, and
        // treat comments as errors.
        return nlohmann::json::parse(text.begin(), text.end(), cb, true, false);
    } catch (const TooDeep&) {
        return Error(too_deep_text());
    } catch (const nlohmann::json::exception& e) {
        // The reader's text ends with what it last read, which may be a token: keep it out.
        std::string what = e.what();
        size_t last = what.find("; last read: ");
        // Only the part of the message before "; last read: " is kept.
        if (last != std::string::npos) what.resize(last);
        return Error(what);
    }
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
    // One set of keys per open object; arrays push nothing, since only object events touch this
    // stack.
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto v = parse_json_bounded(text, [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (ev == E::object_start) {
            seen.emplace_back();
        } else if (ev == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (ev == E::key && !seen.empty()) {
            auto key = parsed.get<std::string>();
            // Only the first duplicate is remembered, so the error names that one even when others
            // follow.
            if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
        }
        return true;
    });
    if (v && !duplicate.empty()) return Error("duplicate field `" + excerpt(duplicate) + "`");
    return v;
}

Result<nlohmann::json> parse_json_record(std::string_view text, const JsonKeys& keys) {
    // One entry per object or array being read.
    struct Open {
        const JsonKeys* keys;  // null: nothing in it is looked at
        bool object;
        size_t index = 0;                // array: the position of the next element
        uint64_t seen = 0;               // object: the known keys met, by field position
        const JsonKeys* next = nullptr;  // object: what the value after the last key holds
    };
    std::vector<Open> open;
    bool root_begun = false;
    std::string duplicate;
    // What the value that begins now holds.
    auto begin_value = [&]() -> const JsonKeys* {
        // Only the first top-level value takes `keys`; std::exchange returns the old flag and sets
        // it.
        if (open.empty()) return std::exchange(root_begun, true) ? nullptr : &keys;
        Open& o = open.back();
        // Inside an object, a value takes the shape chosen by its key and clears it, so the value
        // of an unknown key is not looked at.
        if (o.object) return std::exchange(o.next, nullptr);
        // The index advances for every element, scalars included through the value event, so in
        // ["a", {…}] the object takes the shape of fields[1].value.
        const size_t i = o.index++;
        if (!o.keys) return nullptr;
        // A list shape gives every element the same shape, whatever its position.
        if (o.keys->items) return o.keys->items;
        return i < o.keys->fields.size() ? o.keys->fields[i].value : nullptr;
    };
    auto v = parse_json_bounded(text, [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (ev) {
            case E::object_start:
            case E::array_start: {
                const JsonKeys* shape = begin_value();
                open.push_back({shape, ev == E::object_start});
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case E::key: {
                Open& o = open.back();
                o.next = nullptr;
                if (!o.keys) break;
                const auto& key = parsed.get_ref<const std::string&>();
                // Only the first 64 fields can match, since `seen` has one bit per field.
                for (size_t i = 0; i < o.keys->fields.size() && i < 64; ++i) {
                    if (o.keys->fields[i].name != key) continue;
                    // With fields {"id", "name"}, a second "name" finds bit 1 already set.
                    if ((o.seen >> i & 1) && duplicate.empty()) duplicate = key;
                    o.seen |= uint64_t{1} << i;
                    o.next = o.keys->fields[i].value;
                    break;
                }
                break;
            }
            case E::value:
                // A scalar opens nothing but still uses up its object's pending shape or advances
                // its array's index.
                begin_value();
                break;
        }
        return true;
    });
    if (v && !duplicate.empty()) return Error("duplicate field `" + excerpt(duplicate) + "`");
    return v;
}

std::string json_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::number_integer: return "an integer";
        case nlohmann::json::value_t::number_unsigned: return "an unsigned integer";
        case nlohmann::json::value_t::number_float: return "a floating point number";
        case nlohmann::json::value_t::array: return "a sequence";
        case nlohmann::json::value_t::object: return "a map";
        // The remaining kinds the library has, such as binary, get this general name.
        default: return "a value";
    }
}

}  // namespace zyq::platform
