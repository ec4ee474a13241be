#pragma once
// The recognition-language list of the start-up wiring: asked for once, on the UI thread,
// which waits for it before the window is shown, so that the first frame already shows it.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "services/language/languages.h"
#include "window/language_row.h"
#include "window/window_port.h"

namespace zyq::app {

using FetchLanguages = std::function<std::vector<language::SpeechLanguage>(std::stop_token)>;

// Blocks the calling thread on `fetch` (the web API's list, or the fallback list: never longer
// than language::kFetchLimit, and a stop through `stop` ends the wait at once with the fallback
// list), then fills `all_languages` and `language_names` in the fetched order,
// `selected_language_index` with the position of `saved_code` (0 when the list lacks it) and
// `selected_language_name` with the name at that position (left as it is for an empty list).
// Returns the rows, which the language search works on for the rest of the run.
std::vector<LanguageRow> wire_language_list(WindowPort& window, const std::string& saved_code, std::stop_token stop,
                                            const FetchLanguages& fetch = language::fetch_languages);

}  // namespace zyq::app
