/*
 * Keeps the process-wide translation selection and swaps the installed Qt translators when the
 * language changes. A function-local static State holds the registration flag, the selected index
 * and the translators it owns. select_translation loads every matching table before removing the
 * old ones, so a failed load leaves the previous language installed.
 */
#include "window/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <array>
#include <memory>
#include <vector>

namespace zyq::app {

namespace {

// Where qt_add_translations puts the compiled tables.
constexpr auto kTableDir = ":/i18n";
// Index 0 is the empty code, the source texts, and loads no tables.
const std::array<QString, 3> kLanguages{QString(), QStringLiteral("en"), QStringLiteral("ru")};

struct State {
    bool registered = false;
    int index = 0;
    std::vector<std::unique_ptr<QTranslator>> installed;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void register_translations() { state().registered = true; }

Result<void> select_translation(const QString& language_code) {
    auto& s = state();
    int index = -1;
    for (size_t i = 0; i < kLanguages.size(); ++i)
        if (kLanguages[i] == language_code) index = int(i);
    // Before registration even a known code fails, and the selection stays as it was.
    if (!s.registered) return Error("No built-in translations are registered");
    if (index < 0) return Error("Unknown translation language: " + language_code.toStdString());

    // Every page brings its own table: install all of the language's tables together.
    std::vector<std::unique_ptr<QTranslator>> loaded;
    if (index > 0) {
        const QStringList files =
            QDir(kTableDir).entryList({"*_" + language_code + ".qm"}, QDir::Files, QDir::Name);
        for (const auto& file : files) {
            auto tr = std::make_unique<QTranslator>();
            if (!tr->load(file, kTableDir))
                return Error("Failed to load the translation table " + file.toStdString());
            loaded.push_back(std::move(tr));
        }
    }
    // The old translators are removed here, before the assignment below frees them.
    for (auto& tr : s.installed) QCoreApplication::removeTranslator(tr.get());
    s.installed = std::move(loaded);
    for (auto& tr : s.installed) QCoreApplication::installTranslator(tr.get());
    s.index = index;
    return {};
}

int translation_index() { return state().index; }

}  // namespace zyq::app
