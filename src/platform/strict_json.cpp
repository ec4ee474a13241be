#include "platform/strict_json.h"

#include <set>
#include <vector>

namespace zyq::platform {

namespace {

// Thrown from the reader's callback: nothing else stops it before the end of the text.
struct TooDeep {};

}  // namespace

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

Result<nlohmann::json> parse_json_bounded(std::string_view text, const nlohmann::json::parser_callback_t& on_event) {
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // `depth` counts the containers around the one that starts.
        if ((ev == E::object_start || ev == E::array_start) && static_cast<size_t>(depth) >= kMaxJsonDepth)
            throw TooDeep{};
        return on_event(depth, ev, parsed);
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), cb, true, false);
    } catch (const TooDeep&) {
        return Error(too_deep_text());
    } catch (const nlohmann::json::exception& e) {
        // The reader's text ends with what it last read, which may be a token: keep it out.
        std::string what = e.what();
        size_t last = what.find("; last read: ");
        if (last != std::string::npos) what.resize(last);
        return Error(what);
    }
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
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
            if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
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
        default: return "a value";
    }
}

}  // namespace zyq::platform
