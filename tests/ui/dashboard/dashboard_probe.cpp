// Shows the window on a signed-in dashboard with a recognised text, for the AT-SPI test that
// reads it from another process. Prints "shown" once the window is up.
#include <QApplication>
#include <cstdio>

#include "window/app_window.h"
#include "window/translations.h"

using namespace zyq::app;

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    auto made = AppWindow::create();
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().report().c_str());
        return 1;
    }
    AppWindow& w = **made;
    (void)select_translation("en");
    w.set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
    w.set_selected_language_name("Russian (Russia)");
    w.set_recent_languages(new StringListModel({"ru-RU", "en-US"}));
    w.set_is_logged_in(true);
    w.set_last_text("Hello from the hub");
    w.set_last_text_time("14:03:07");
    (void)w.show();
    std::printf("shown\n");
    return app.exec();
}
