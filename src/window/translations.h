#pragma once
// The window's built-in translations. Every QML text marked with qsTr() is looked up in the
// translation files compiled into the program (ui/i18n/<name>_en.ts and <name>_ru.ts, any
// number of them); a text without a translation in the selected language shows its source.
//
// The language list is fixed: index 0 the source texts (""), 1 "en", 2 "ru". UI thread only.

#include <QString>

#include "error.h"

namespace zyq::app {

// Makes the built-in languages known; called by the window's construction. A second call
// does nothing.
void register_translations();

// Selects a language of the list by name: "" (the source texts), "en" or "ru". Every live
// translated text follows at once. A name outside the list is an error and keeps the current
// selection.
Result<void> select_translation(const QString& language_code);

// 0 (source texts, also before any selection), 1 "en" or 2 "ru".
int translation_index();

}  // namespace zyq::app
