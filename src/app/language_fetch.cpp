/*
 * Fetches the recognition languages once and fills the window's language list, name list and saved
 * selection from them.
 */
#include "app/language_fetch.h"

#include "app/language_choice.h"

namespace zyq::app {

std::vector<LanguageRow> wire_language_list(WindowPort& window, const std::string& saved_code, std::stop_token stop,
                                            const FetchLanguages& fetch) {
    std::vector<LanguageRow> rows;
    std::vector<std::string> names;
    for (auto& l : fetch(stop)) {
        // The name is copied here before the next line moves it into the row, so these two steps
        // must stay in this order.
        names.push_back(l.displayName);
        rows.push_back({std::move(l.code), std::move(l.displayName)});
    }
    window.set_languages(LanguageList::all_languages, rows);
    window.set_list(TextList::language_names, names);
    const size_t index = language_index(rows, saved_code);
    window.set(Prop::selected_language_index, static_cast<int>(index));
    // An empty list has no row 0, so the name is set only when at least one row exists.
    if (!rows.empty()) window.set(Prop::selected_language_name, rows[index].name);
    return rows;
}

}  // namespace zyq::app
