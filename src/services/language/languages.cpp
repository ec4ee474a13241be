/*
 * Fetches the recognition languages from the web API and parses the answer, falling back to a
 * fixed list on any failure. fetch_languages takes the base address from the configuration and
 * calls fetch_languages_from, which calls request_languages: address check, one size-limited GET
 * that can be stopped, status check, then parse_languages_response. That parser reads the body
 * with parse_json_record against the key tables below and then walks the result with
 * read_response, which takes each record as an object or as a two-element array. Errors gather
 * context on the way up and become the fallback list with a log entry; a list that is too long is
 * cut.
 */
#include "services/language/languages.h"

#include "config/config.h"
#include "logging/log.h"
#include "net/http_get.h"
#include "net/service_address.h"
#include "platform/strict_json.h"
#include "utf8.h"

namespace zyq::language {

namespace {

using nlohmann::json;

// The expected shape for parse_json_record: the response's `languages` holds a list whose elements
// carry `code` and `displayName`, next to `defaultLanguage`.
const platform::JsonKeys kLanguageKeys{{{"code"}, {"displayName"}}};
const platform::JsonKeys kLanguageListKeys{{}, &kLanguageKeys};
const platform::JsonKeys kResponseKeys{{{"languages", &kLanguageListKeys}, {"defaultLanguage"}}};

// The error names the JSON kind found and the field, for the log.
Result<std::string> text_value(const json& v, const char* what) {
    if (!v.is_string()) return Error("invalid type: " + platform::json_kind(v) + ", expected a string for `" + what + "`");
    return v.get<std::string>();
}

// The value of `key` in an object, or element `index` of a two-element array.
Result<const json*> field(const json& v, const char* record, const char* key, size_t index) {
    if (v.is_object()) {
        auto it = v.find(key);
        if (it == v.end()) return Error(std::string("missing field `") + key + "`");
        return &*it;
    }
    if (v.is_array()) {
        if (v.size() != 2) return Error("invalid length " + std::to_string(v.size()) + ", expected struct " + record + " with 2 elements");
        return &v[index];
    }
    return Error("invalid type: " + platform::json_kind(v) + ", expected struct " + record);
}

Result<std::string> text_field(const json& v, const char* record, const char* key, size_t index) {
    auto f = field(v, record, key, index);
    if (!f) return std::move(f).error();
    return text_value(**f, key);
}

// code is read first; the first missing or non-string field ends the record.
Result<SpeechLanguage> read_language(const json& v) {
    auto code = text_field(v, "SpeechLanguage", "code", 0);
    if (!code) return std::move(code).error();
    auto name = text_field(v, "SpeechLanguage", "displayName", 1);
    if (!name) return std::move(name).error();
    // Both are shown in the picker, one row each.
    return SpeechLanguage{strip_control_characters(*code), strip_control_characters(*name)};
}

Result<LanguagesResponse> read_response(const json& v) {
    // `languages` is element 0 and `defaultLanguage` element 1, so the whole response may also be
    // a two-element array.
    auto list = field(v, "LanguagesResponse", "languages", 0);
    if (!list) return std::move(list).error();
    if (!(*list)->is_array())
        return Error("invalid type: " + platform::json_kind(**list) + ", expected a sequence for `languages`");
    LanguagesResponse response;
    for (const json& item : **list) {
        auto language = read_language(item);
        // One bad entry fails the whole response, and the caller then uses the fallback list.
        if (!language) return std::move(language).error();
        response.languages.push_back(std::move(*language));
    }
    // Still required, though request_languages returns only the languages.
    auto fallback = text_field(v, "LanguagesResponse", "defaultLanguage", 1);
    if (!fallback) return std::move(fallback).error();
    response.defaultLanguage = std::move(*fallback);
    return response;
}

Result<std::vector<SpeechLanguage>> request_languages(const std::string& base_url, std::chrono::milliseconds limit,
                                                      std::stop_token stop) {
    // The web API's address obeys the rule of every origin: nothing to it in clear text.
    if (auto ok = net::check_service_address(base_url, "Web API"); !ok)
        return std::move(ok).error().context("Failed to fetch languages");
    const std::string url = languages_url(base_url);
    // An error reply is told by its status alone: its body is not waited for.
    auto response = net::http_get(url, limit, kMaxResponseBody, stop, net::ErrorBody::Skip);
    if (!response) return std::move(response).error().context("Failed to fetch languages");
    // Any unsuccessful status is an error, named by its status text.
    if (!response->success()) return Error("API returned error status: " + net::status_text(response->status));
    // A body_error from http_get fails like an unparsable body.
    if (response->body_error)
        return Error(*response->body_error).context("Failed to parse languages response");
    auto parsed = parse_languages_response(response->body);
    if (!parsed) return std::move(parsed).error().context("Failed to parse languages response");
    return std::move(parsed->languages);
}

}  // namespace

std::vector<SpeechLanguage> fallback_languages() {
    return {{"ru-RU", "Russian (Russia)"},
            {"en-US", "English (US)"},
            {"en-GB", "English (UK)"},
            {"de-DE", "German (Germany)"},
            {"fr-FR", "French (France)"}};
}

Result<LanguagesResponse> parse_languages_response(std::string_view body) {
    auto parsed = platform::parse_json_record(body, kResponseKeys);
    if (!parsed) return std::move(parsed).error();
    return read_response(*parsed);
}

// A trailing slash is kept: base "B/" gives "B//api/languages".
std::string languages_url(const std::string& base_url) { return base_url + "/api/languages"; }

std::vector<SpeechLanguage> fetch_languages_from(const std::string& base_url, std::chrono::milliseconds limit,
                                                 std::stop_token stop) {
    // Built here only for the debug line; request_languages builds the same address again.
    const std::string url = languages_url(base_url);
    ZYQ_DEBUG(kTarget, "Fetching languages: {url}", {"url", url});
    auto languages = request_languages(base_url, limit, stop);
    // A stop is looked at only after a failure, so a list that arrived is still returned.
    if (!languages && stop.stop_requested()) {
        // Cut short at shut-down: nobody will see the list.
        ZYQ_DEBUG(kTarget, "Language request cancelled");
        return fallback_languages();
    }
    if (!languages) {
        ZYQ_WARN(kTarget, "Failed to fetch languages from API, using fallback: {error}",
                 {"error", languages.error().message()});
        return fallback_languages();
    }
    // A list of 1500 keeps its first 1000 and logs 500 dropped.
    if (languages->size() > kMaxLanguages) {
        ZYQ_WARN(kTarget, "Language list too long, dropped {dropped_count} entries after the first {kept_count}",
                 {"dropped_count", languages->size() - kMaxLanguages}, {"kept_count", kMaxLanguages});
        languages->resize(kMaxLanguages);
    }
    ZYQ_INFO(kTarget, "Loaded languages from API: {language_count}", {"language_count", languages->size()});
    return std::move(*languages);
}

std::vector<SpeechLanguage> fetch_languages(std::stop_token stop) {
    return fetch_languages_from(config::get_config().api.base_url, kFetchLimit, stop);
}

}  // namespace zyq::language
