// One keystroke in the language picker's search, on the window's own path: the button's
// search_changed goes up to the window object's callback, which filters the list as the
// controller does and hands the result to the window; the open popup's list is rebuilt and the
// next frame rendered. Args: the number of languages (5, the built-in list, is the floor; 1000
// is the most the program keeps) and whether the frame is rendered and read back (1) or the
// keystroke's own work alone is timed (0). The goal is one 16 ms frame per keystroke at 1000:
// the keystroke's own work at 1000 against the same at 5, the rendered frame against its floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/app_window.h"
#include "window/app_window_port.h"
#include "app/language_choice.h"

namespace {

using namespace zyq::app;

void ensure_app() {
    static int argc = 1;
    static char name[] = "ui_language_search_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

QQuickItem* find_item(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = find_item(child, name)) return found;
    return nullptr;
}

// Names as a server sends them: language and region, a few shared words.
std::vector<LanguageRow> languages(size_t n) {
    static const char* words[] = {"English", "German", "French", "Spanish", "Russian", "Portuguese", "Dutch", "Polish"};
    static const char* regions[] = {"United States", "Germany", "France", "Mexico", "Brazil", "Belgium", "Poland"};
    std::vector<LanguageRow> rows;
    for (size_t i = 0; i < n; ++i)
        rows.push_back({"l" + std::to_string(i) + "-R" + std::to_string(i % 97),
                        std::string(words[i % 8]) + " (" + regions[(i / 8) % 7] + ") " + std::to_string(i)});
    return rows;
}

void LanguageSearchKeystroke(benchmark::State& state) {
    ensure_app();
    auto made = AppWindow::create();
    if (!made) {
        state.SkipWithError("the window could not be made");
        return;
    }
    std::unique_ptr<AppWindow> w = std::move(*made);
    AppWindowPort port(*w);
    const std::vector<LanguageRow> all = languages(size_t(state.range(0)));
    port.set_languages(LanguageList::all_languages, all);
    // What the controller does with each search text.
    w->on_language_search_changed([&](const QString& query) {
        port.set_languages(LanguageList::filtered_languages, filter_languages(all, query.toStdString()));
    });
    (void)w->show();
    w->window()->grabWindow();
    QQuickItem* button = find_item(w->window()->contentItem(), "language_button");
    if (!button || !QMetaObject::invokeMethod(button, "open")) {
        state.SkipWithError("no language button");
        return;
    }
    QCoreApplication::processEvents();
    // Typing "engl", then taking it back, over and over.
    const QStringList typed = {"e", "en", "eng", "engl", "eng", "en"};
    size_t at = 0;
    const bool render = state.range(1) != 0;
    for (auto _ : state) {
        const QString query = typed[int(at++ % size_t(typed.size()))];
        button->setProperty("search_text", query);
        QMetaObject::invokeMethod(button, "search_changed", Q_ARG(QString, query));
        if (render) benchmark::DoNotOptimize(w->window()->grabWindow());
    }
}
BENCHMARK(LanguageSearchKeystroke)
    ->Args({5, 0})
    ->Args({1000, 0})
    ->Args({5, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
