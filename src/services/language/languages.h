#pragma once
// The recognition languages the user can choose from: fetched once from the web API at
// start-up (the start-up wiring waits for it before the window is shown), replaced by a
// built-in list of five when the request fails in any way.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zyq::language {

inline constexpr const char* kTarget = "zyq_desk_v2::services::language";

// A slow web API never leaves the list pending for longer than this.
inline constexpr std::chrono::milliseconds kFetchLimit{10000};
// A longer answer is no answer: the fallback list, as for a server that cannot be reached.
inline constexpr std::size_t kMaxResponseBody = 1024 * 1024;
// The picker filters the whole list on every keystroke: entries past this many are dropped.
inline constexpr std::size_t kMaxLanguages = 1000;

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

// One GET of languages_url(base_url); the server's list (its first kMaxLanguages entries, with
// a warning naming how many were dropped), or the fallback list with a warning. Never fails. A
// base_url that net::check_service_address refuses is not asked: the fallback list comes.
// Blocks the calling thread for at most `limit` and never runs the caller's event loop. A stop requested through `stop` (from any thread, the
// owner's shut-down) aborts the request at once and gives the fallback list without a warning.
std::vector<SpeechLanguage> fetch_languages_from(const std::string& base_url,
                                                 std::chrono::milliseconds limit = kFetchLimit,
                                                 std::stop_token stop = {});

// fetch_languages_from with the `api` base address of the process-wide configuration.
std::vector<SpeechLanguage> fetch_languages(std::stop_token stop = {});

}  // namespace zyq::language
