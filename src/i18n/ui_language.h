#pragma once
// The interface language of a run, resolved once at start-up.

#include <string>
#include <vector>

#include "settings/app_settings.h"

namespace zyq::i18n {

enum class ResolvedUiLanguage { English, Russian };

const char* debug_name(ResolvedUiLanguage lang);

inline constexpr const char* kDefaultLocale = "en-US";

// The user's preferred locales, most preferred first, from LANGUAGE (':'-separated),
// LC_ALL, LC_MESSAGES and LANG: each cut at '.' or '@', '_' turned into '-', duplicates
// and empty values dropped.
std::vector<std::string> system_locales();

// English and Russian settings win; Auto takes the first system locale ("en-US" when there
// is none) and gives Russian exactly when it starts with "ru".
ResolvedUiLanguage resolve_ui_language(settings::UiLanguage setting);

}  // namespace zyq::i18n
