#pragma once
// The recognition languages the user can choose from: fetched once from the web API at
// start-up (on a thread of the controller's, after the window is shown), replaced by a
// built-in list of five when the request fails in any way.

#include <QString>
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zyq::language {

inline constexpr const char* kTarget = "zyq_desk_v2::services::language";

// A slow web API never leaves the list pending for longer than this.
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

// One row of the window's language lists.
struct LanguageItem {
    QString code;
    QString name;
    bool operator==(const LanguageItem&) const = default;
};

LanguageItem to_item(const SpeechLanguage& language);

// ru-RU, en-US, en-GB, de-DE, fr-FR, a new copy on every call.
std::vector<SpeechLanguage> fallback_languages();

// Both keys of each object required, exact case, no nulls, no repeated keys, unknown keys
// skipped; an array of the two values in field order stands for an object as well.
Result<LanguagesResponse> parse_languages_response(std::string_view body);

// base_url followed directly by "/api/languages" (no slash added or removed).
std::string languages_url(const std::string& base_url);

// One GET of languages_url(base_url); the server's list, or the fallback list with a
// warning. Never fails. Blocks the calling thread for at most `limit` and never runs the
// caller's event loop. A stop requested through `stop` (from any thread) ends the wait at
// once with the fallback list and no warning: the caller no longer wants the answer.
std::vector<SpeechLanguage> fetch_languages_from(const std::string& base_url,
                                                 std::chrono::milliseconds limit = kFetchLimit,
                                                 std::stop_token stop = {});

// fetch_languages_from with the `api` base address of the process-wide configuration.
std::vector<SpeechLanguage> fetch_languages(std::stop_token stop = {});

}  // namespace zyq::language
