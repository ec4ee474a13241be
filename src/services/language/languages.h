#pragma once
// The recognition languages the user can choose from: fetched once from the web API at
// start-up, replaced by a built-in list of five when the request fails in any way.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zyq::language {

inline constexpr const char* kTarget = "zyq_desk_v2::services::language";

// A slow web API never holds the window back for longer than this.
inline constexpr std::chrono::milliseconds kFetchLimit{10000};

struct SpeechLanguage {
    std::string code;
    std::string displayName;
    bool operator==(const SpeechLanguage&) const = default;
};

struct LanguagesResponse {
    std::vector<SpeechLanguage> languages;
    std::string defaultLanguage;  // required by the reader, used by nobody
};

// ru-RU, en-US, en-GB, de-DE, fr-FR, a new copy on every call.
std::vector<SpeechLanguage> fallback_languages();

// Both keys of each object required, exact case, no nulls, no repeated keys, unknown keys
// skipped; an array of the two values in field order stands for an object as well.
Result<LanguagesResponse> parse_languages_response(std::string_view body);

// base_url followed directly by "/api/languages" (no slash added or removed).
std::string languages_url(const std::string& base_url);

// One GET of languages_url(base_url); the server's list, or the fallback list with a
// warning. Never fails. Blocks the calling thread for at most `limit` and never runs the
// caller's event loop, so the UI thread may call it during start-up.
std::vector<SpeechLanguage> fetch_languages_from(const std::string& base_url,
                                                 std::chrono::milliseconds limit = kFetchLimit);

// fetch_languages_from with the `api` base address of the process-wide configuration.
std::vector<SpeechLanguage> fetch_languages();

}  // namespace zyq::language
