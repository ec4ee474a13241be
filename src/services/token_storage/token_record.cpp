/*
 * Keeps stored tokens as JSON text and converts their expiry time to and from RFC 3339.
 * serialize_tokens writes the record using format_rfc3339 for expires_at. parse_tokens reads it
 * back through parse_rfc3339, which also turns any UTC offset into a UTC instant. is_token_expired
 * compares that instant with the current time at nanosecond precision.
 */
#include "services/token_storage/token_record.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/strict_json.h"

namespace zyq::token_storage {

using namespace std::chrono;

UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

bool is_token_expired(const StoredTokens& tokens, UtcTime now) {
    // With no expiry the token never counts as expired, and at the exact expiry instant it already
    // does.
    return tokens.expires_at && now >= *tokens.expires_at;
}

bool is_token_expired(const StoredTokens& tokens) { return is_token_expired(tokens, utc_now()); }

StoredTokens set_token_user(StoredTokens tokens, std::string user_id, std::string user_name) {
    tokens.user_id = std::move(user_id);
    tokens.user_name = std::move(user_name);
    return tokens;
}

std::string default_user_name(const std::optional<std::string>& name) {
    return name ? *name : std::string("User");
}

std::string format_rfc3339(UtcTime t) {
    auto day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{t - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                  int(tod.minutes().count()), int(tod.seconds().count()));
    std::string out = buf;
    long long ns = tod.subseconds().count();
    if (ns != 0) {
        char frac[16];
        if (ns % 1000000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03lld", ns / 1000000);
        } else if (ns % 1000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
        } else {
            std::snprintf(frac, sizeof frac, ".%09lld", ns);
        }
        out += frac;
    }
    out += 'Z';
    return out;
}

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    // The length is checked first, so callers can probe positions past the end without reading out
    // of range. On failure, out may hold a partial value.
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view s) {
    const Error bad("invalid RFC 3339 date-time: " + std::string(s));
    int y, mo, d, h, mi, sec;
    // Fixed layout YYYY-MM-DDTHH:MM:SS in the first 19 characters; the T separator may also be
    // lower case.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, sec))
        return bad;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // ok() rejects impossible dates such as February 30, and a leap second of 60 is rejected as
    // well.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad;
    size_t pos = 19;
    long long ns = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        long long scale = 100000000;
        // Each digit is weighted by a falling power of ten, so .25 gives 250000000 ns. Past the
        // ninth digit the weight is zero, so further digits are accepted but add nothing.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            ns += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return bad;
    }
    // A zone designator is required: either Z or an offset.
    if (pos >= s.size()) return bad;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return bad;
        // For +05:30 this is 330, and subtracting it below turns local 12:00 into 06:30 UTC.
        offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad;
    }
    if (pos != s.size()) return bad;
    // Keep within what a 64-bit nanosecond count can hold.
    if (y < 1678 || y > 2261) return bad;
    UtcTime t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{ns};
    return t - minutes{offset_min};
}

Result<std::string> serialize_tokens(const StoredTokens& t) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["access_token"] = t.access_token;
    j["refresh_token"] = opt(t.refresh_token);
    j["expires_at"] = t.expires_at ? nlohmann::ordered_json(format_rfc3339(*t.expires_at))
                                   : nlohmann::ordered_json(nullptr);
    j["user_id"] = opt(t.user_id);
    j["user_name"] = opt(t.user_name);
    try {
        // The strict handler throws on invalid UTF-8 in any string, and that comes back as an
        // Error instead of escaping.
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what());
    }
}

Result<StoredTokens> parse_tokens(std::string_view text) {
    auto parsed = platform::parse_json_strict(text);
    if (!parsed) return std::move(parsed).error();
    const auto& j = parsed.value();
    if (!j.is_object()) return Error("invalid type: " + platform::json_kind(j) + ", expected struct StoredTokens");
    StoredTokens out;
    bool have_access = false;
    auto optional_text = [&](const nlohmann::json& v, const char* key,
                             std::optional<std::string>& dst) -> Result<void> {
        if (v.is_null()) return {};
        if (!v.is_string())
            return Error(std::string("invalid type: ") + platform::json_kind(v) + ", expected a string for `" +
                         key + "`");
        dst = v.get<std::string>();
        return {};
    };
    // Keys not listed here are ignored, and a null for any optional field leaves it unset.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const auto& v = it.value();
        if (key == "access_token") {
            if (!v.is_string())
                return Error("invalid type: " + platform::json_kind(v) + ", expected a string for `access_token`");
            out.access_token = v.get<std::string>();
            have_access = true;
        } else if (key == "refresh_token" || key == "user_id" || key == "user_name") {
            auto& dst = key == "refresh_token" ? out.refresh_token
                        : key == "user_id"     ? out.user_id
                                               : out.user_name;
            if (auto r = optional_text(v, key.c_str(), dst); !r) return std::move(r).error();
        } else if (key == "expires_at") {
            if (v.is_null()) continue;
            if (!v.is_string())
                return Error("invalid type: " + platform::json_kind(v) + ", expected a string for `expires_at`");
            auto t = parse_rfc3339(v.get<std::string>());
            if (!t) return std::move(t).error();
            out.expires_at = t.value();
        }
    }
    // access_token is the only required field; the others default to absent.
    if (!have_access) return Error("missing field `access_token`");
    return out;
}

}  // namespace zyq::token_storage
