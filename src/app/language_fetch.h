#pragma once
// The recognition-language list, asked for on a thread of its own so that the window shows
// first and stays usable while the web API takes its time. The list (the web API's, or the
// fallback list after a failure) reaches the window as msg::LanguagesLoaded through the UI
// queue, which the UI poll applies.

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "recording/ui_message.h"
#include "services/language/languages.h"

namespace zyq::app {

using FetchLanguages = std::function<std::vector<language::SpeechLanguage>(std::stop_token)>;

// Starts the request at once and returns its owner: dropping the owner cuts a request still
// in flight short (nothing is sent then) and joins the thread. UI thread.
std::shared_ptr<void> start_language_fetch(UiSender ui, FetchLanguages fetch = language::fetch_languages);

}  // namespace zyq::app
