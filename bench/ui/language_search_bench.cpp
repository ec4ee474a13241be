// The language picker on the window's own path, with 5 languages (the built-in list, the
// floor) and 1000 (the most the program keeps).
//
// LanguageSearchKeystroke: one keystroke in the picker's search. The button's search_changed
// goes up to the window object's callback, which filters the list as the controller does and
// hands the result to the window; the open popup's list is rebuilt and the next frame rendered.
// Args: the number of languages and whether the frame is rendered and read back (1) or the
// keystroke's own work alone is timed (0). The goal is one 16 ms frame per keystroke at 1000:
// the keystroke's own work at 1000 against the same at 5, the rendered frame against its floor.
//
// LanguagePickerOpen: a click's opening of the picker. The button's open() asks the window for
// the whole list again (search_changed with ""), builds the popup with one row per language
// and, with the second argument 1, renders and reads back the next frame. Closing it is not
// timed. The goal is an opening within a few frames at 1000, against the same at 5.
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

// A shown window with the benchmark's number of languages, whose searches the window object
// answers as the controller does, and its language button.
struct Picker {
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<AppWindowPort> port;
    std::vector<LanguageRow> all;
    QQuickItem* button = nullptr;
};

std::unique_ptr<Picker> shown_picker(benchmark::State& state) {
    ensure_app();
    auto made = AppWindow::create();
    if (!made) {
        state.SkipWithError("the window could not be made");
        return nullptr;
    }
    auto p = std::make_unique<Picker>();
    p->window = std::move(*made);
    p->port = std::make_unique<AppWindowPort>(*p->window);
    p->all = languages(size_t(state.range(0)));
    p->port->set_languages(LanguageList::all_languages, p->all);
    // What the controller does with each search text, an opening's empty one included.
    p->window->on_language_search_changed([raw = p.get()](const QString& query) {
        raw->port->set_languages(LanguageList::filtered_languages, filter_languages(raw->all, query.toStdString()));
    });
    (void)p->window->show();
    p->window->window()->grabWindow();
    p->button = find_item(p->window->window()->contentItem(), "language_button");
    if (!p->button) {
        state.SkipWithError("no language button");
        return nullptr;
    }
    return p;
}

void LanguageSearchKeystroke(benchmark::State& state) {
    auto p = shown_picker(state);
    if (!p) return;
    QQuickItem* button = p->button;
    QMetaObject::invokeMethod(button, "open");
    QCoreApplication::processEvents();
    // Typing "engl", then taking it back, over and over.
    const QStringList typed = {"e", "en", "eng", "engl", "eng", "en"};
    size_t at = 0;
    const bool render = state.range(1) != 0;
    for (auto _ : state) {
        const QString query = typed[int(at++ % size_t(typed.size()))];
        button->setProperty("search_text", query);
        QMetaObject::invokeMethod(button, "search_changed", Q_ARG(QString, query));
        if (render) benchmark::DoNotOptimize(p->window->window()->grabWindow());
    }
}
BENCHMARK(LanguageSearchKeystroke)
    ->Args({5, 0})
    ->Args({1000, 0})
    ->Args({5, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

void LanguagePickerOpen(benchmark::State& state) {
    auto p = shown_picker(state);
    if (!p) return;
    const bool render = state.range(1) != 0;
    for (auto _ : state) {
        QMetaObject::invokeMethod(p->button, "open");
        if (render) benchmark::DoNotOptimize(p->window->window()->grabWindow());
        state.PauseTiming();
        QObject* popup = p->button->property("open_popup").value<QObject*>();
        if (!popup || popup->property("row_count").toInt() != state.range(0)) {
            state.SkipWithError("the popup does not have a row per language");
            break;
        }
        QMetaObject::invokeMethod(popup, "close");
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(LanguagePickerOpen)
    ->Args({5, 0})
    ->Args({1000, 0})
    ->Args({5, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
