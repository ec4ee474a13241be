/*
 * Works out the interface language. An explicit English or Russian setting wins; otherwise the
 * first locale collected from the standard locale environment variables decides. Locales are
 * normalised and de-duplicated as they are collected, in order of preference.
 */
#include "i18n/ui_language.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "logging/log.h"

namespace zyq::i18n {

namespace {

constexpr const char* kTarget = "zyq_desk_v2::i18n";

// Drops any encoding or modifier and uses '-' as the separator: "en_US.UTF-8" becomes "en-US", and
// "sr_RS@latin" becomes "sr-RS".
std::string normalise(std::string_view raw) {
    size_t cut = raw.find_first_of(".@");
    std::string s(raw.substr(0, cut));
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

void add_locale(std::vector<std::string>& out, std::string_view raw) {
    std::string s = normalise(raw);
    if (s.empty()) return;
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
}

}  // namespace

const char* debug_name(ResolvedUiLanguage lang) {
    return lang == ResolvedUiLanguage::English ? "English" : "Russian";
}

std::vector<std::string> system_locales() {
    std::vector<std::string> out;
    if (const char* language = std::getenv("LANGUAGE"); language && *language) {
        std::string_view list(language);
        size_t start = 0;
        // The <= visits a trailing empty segment too: "ru:en" yields "ru" then "en", while "ru:"
        // yields "ru" and an empty piece that add_locale drops.
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string_view::npos) colon = list.size();
            add_locale(out, list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) add_locale(out, v);
    return out;
}

ResolvedUiLanguage resolve_ui_language(settings::UiLanguage setting) {
    if (setting == settings::UiLanguage::English) return ResolvedUiLanguage::English;
    if (setting == settings::UiLanguage::Russian) return ResolvedUiLanguage::Russian;
    auto locales = system_locales();
    std::string locale = locales.empty() ? kDefaultLocale : locales.front();
    ZYQ_DEBUG(kTarget, "Detected system locale: {locale}", {"locale", locale});
    // The test is case-sensitive on the first two characters, so "ru-RU" gives Russian and "RU"
    // gives English.
    return locale.size() >= 2 && locale[0] == 'r' && locale[1] == 'u' ? ResolvedUiLanguage::Russian
                                                                       : ResolvedUiLanguage::English;
}

}  // namespace zyq::i18n
