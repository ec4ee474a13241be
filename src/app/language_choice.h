#pragma once
// Recognition-language choice: the search filter and the recent-language list.

#include <string>
#include <vector>

#include "window/language_row.h"

namespace zyq::app {

inline constexpr size_t kRecentLanguages = 3;

// Full Unicode lower-case mapping of a UTF-8 text.
std::string lower_case(const std::string& text);

// `query` already lower-cased; empty matches everything. Name first, then code.
bool language_matches_query(const LanguageRow& language, const std::string& query);

// The rows whose name or code contains the query, case-insensitively, in list order.
std::vector<LanguageRow> filter_languages(const std::vector<LanguageRow>& all, const std::string& query);

// The first row with this code; null when no row has it.
const LanguageRow* find_language(const std::vector<LanguageRow>& rows, const std::string& code);

// The position of the first row with this code; 0 when no row has it.
size_t language_index(const std::vector<LanguageRow>& rows, const std::string& code);

// The chosen code first and only once (exact comparison), then the others in their order,
// at most three in all.
void update_recent_languages(std::vector<std::string>& recent, const std::string& code);

}  // namespace zyq::app
