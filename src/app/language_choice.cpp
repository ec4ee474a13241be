/*
 * Filters the start-up language list by a search text and keeps the short recent-language list.
 * Matching lower-cases both sides through QString, while lookups compare codes exactly.
 */
#include "app/language_choice.h"

#include <QString>
#include <algorithm>

namespace zyq::app {

std::string lower_case(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

bool language_matches_query(const LanguageRow& language, const std::string& query) {
    // The caller must lower-case the query beforehand, as filter_languages does.
    if (query.empty()) return true;
    if (lower_case(language.name).find(query) != std::string::npos) return true;
    return lower_case(language.code).find(query) != std::string::npos;
}

std::vector<LanguageRow> filter_languages(const std::vector<LanguageRow>& all, const std::string& query) {
    const std::string q = lower_case(query);
    std::vector<LanguageRow> out;
    for (const auto& l : all)
        if (language_matches_query(l, q)) out.push_back(l);
    return out;
}

const LanguageRow* find_language(const std::vector<LanguageRow>& rows, const std::string& code) {
    auto found = std::find_if(rows.begin(), rows.end(), [&](const LanguageRow& l) { return l.code == code; });
    return found != rows.end() ? &*found : nullptr;
}

size_t language_index(const std::vector<LanguageRow>& rows, const std::string& code) {
    const LanguageRow* found = find_language(rows, code);
    // A missing code gives 0, the same as a match in the first row.
    return found ? static_cast<size_t>(found - rows.data()) : 0;
}

void update_recent_languages(std::vector<std::string>& recent, const std::string& code) {
    // Example: [de, fr, en] with en gives [en, de, fr]; with es it gives [es, de, fr, en], cut to
    // [es, de, fr].
    std::erase(recent, code);
    recent.insert(recent.begin(), code);
    if (recent.size() > kRecentLanguages) recent.resize(kRecentLanguages);
}

}  // namespace zyq::app
