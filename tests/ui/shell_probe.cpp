// Shows the window in a chosen state and reports what happens, for tests and benchmarks that
// look at it from another process.
//   --dark  --lang en|ru  --logged-in NAME  --recording  --update VERSION  --login STATE
//   --warning SECONDS  --status TEXT  --page NAME  --last-text TEXT  --last-text-time TIME
//   --languages     two recognition languages, Russian chosen, both as recent chips
//   --template SHORTCUT PHRASE   one disabled phrase template
//   --first-frame   print "first-frame" once the first frame is on screen, then exit
//   --grab FILE     save the first frame to FILE, then exit
// Every callback the window fires (every signal but the properties' change signals) is
// printed as "callback <name>" on standard output.
#include <QApplication>
#include <QImage>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QSet>
#include <atomic>
#include <cstdio>

#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"

using namespace zyq::app;

namespace {

class Reporter : public QObject {
    Q_OBJECT
public slots:
    void fired() {
        QMetaMethod m = sender()->metaObject()->method(senderSignalIndex());
        std::printf("callback %s\n", m.name().constData());
    }
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    auto made = AppWindow::create();
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().report().c_str());
        return 1;
    }
    AppWindow& w = **made;
    bool first_frame = false;
    QString grab;
    QSize size;
    QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--dark") w.theme().set_theme_choice(int(ThemeChoice::Dark));
        else if (a == "--lang") (void)select_translation(next), ++i;
        else if (a == "--logged-in") w.set_is_logged_in(true), w.set_user_name(next), ++i;
        else if (a == "--recording") w.set_is_recording(true);
        else if (a == "--update") w.set_update_available(true), w.set_update_version(next), ++i;
        else if (a == "--login") w.set_login_state(next.toInt()), ++i;
        else if (a == "--warning") w.set_warning_countdown(next.toInt()), w.set_show_forgotten_warning(true), ++i;
        else if (a == "--status") w.set_status_text(next), ++i;
        else if (a == "--page") w.set_current_page(next), ++i;
        else if (a == "--last-text") w.set_last_text(next), ++i;
        else if (a == "--last-text-time") w.set_last_text_time(next), ++i;
        else if (a == "--languages") {
            w.set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
            w.set_selected_language_name("Russian (Russia)");
            w.set_recent_languages(new StringListModel({"ru-RU", "en-US"}));
        } else if (a == "--more-languages") {
            // After --languages: enough rows that the picker's list scrolls.
            QList<LanguageItem> rows{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}};
            for (int n = 0; n < next.toInt(); ++n) rows << LanguageItem{QString("x%1").arg(n), QString("Language %1").arg(n)};
            w.set_all_languages(rows);
            ++i;
        } else if (a == "--template" && i + 2 < args.size()) {
            w.set_templates(QList<TemplateItem>{{next, args[i + 2], false}});
            i += 2;
        } else if (a == "--templates") {
            QList<TemplateItem> rows;
            for (int n = 0; n < next.toInt(); ++n) rows << TemplateItem{QString("t%1").arg(n), QString("Text %1").arg(n), true};
            w.set_templates(rows);
            ++i;
        } else if (a == "--size" && i + 2 < args.size()) {
            size = QSize(next.toInt(), args[i + 2].toInt());
            i += 2;
        }
        else if (a == "--first-frame") first_frame = true;
        else if (a == "--grab") grab = next, ++i;
    }

    // Report every callback by name: the signals that no property notifies with.
    Reporter reporter;
    const QMetaObject* mo = w.metaObject();
    const QMetaMethod fired = reporter.metaObject()->method(reporter.metaObject()->indexOfSlot("fired()"));
    QSet<int> notifiers;
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) notifiers.insert(mo->property(i).notifySignalIndex());
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        QMetaMethod m = mo->method(i);
        if (m.methodType() == QMetaMethod::Signal && !notifiers.contains(i)) QObject::connect(&w, m, &reporter, fired);
    }

    QQuickWindow* window = w.window();
    if (first_frame || !grab.isEmpty()) {
        // Emitted on the render thread: report at once, grab on the UI thread.
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&, window] {
            static std::atomic<bool> done{false};
            if (done.exchange(true)) return;
            if (first_frame) std::printf("first-frame\n");
            QMetaObject::invokeMethod(&app, [&, window] {
                if (!grab.isEmpty()) window->grabWindow().save(grab);
                QCoreApplication::quit();
            }, Qt::QueuedConnection);
        }, Qt::DirectConnection);
    }
    (void)w.show();
    if (size.isValid()) window->resize(size);
    std::printf("shown\n");
    return app.exec();
}

#include "shell_probe.moc"
