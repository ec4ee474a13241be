#pragma once
// The signed-in user's tokens and identity, and its JSON text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::token_storage {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct StoredTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<UtcTime> expires_at;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    bool operator==(const StoredTokens&) const = default;
};

UtcTime utc_now();

// True when the record has an expiry time and `now` is at or past it.
bool is_token_expired(const StoredTokens& tokens, UtcTime now);
bool is_token_expired(const StoredTokens& tokens);

// The same record with both user fields present.
StoredTokens set_token_user(StoredTokens tokens, std::string user_id, std::string user_name);

// The name, or "User" when there is none.
std::string default_user_name(const std::optional<std::string>& name);

// RFC 3339 in UTC with "Z"; no fraction for whole seconds, else 3, 6 or 9 digits.
std::string format_rfc3339(UtcTime t);
// Any RFC 3339 date-time with any offset, converted to UTC.
Result<UtcTime> parse_rfc3339(std::string_view text);

// Compact JSON with the five keys in order; fails only for texts that are not UTF-8.
Result<std::string> serialize_tokens(const StoredTokens& tokens);
// Strict reading: keys in any order, unknown keys skipped, duplicates and trailing text refused.
Result<StoredTokens> parse_tokens(std::string_view text);

}  // namespace zyq::token_storage
