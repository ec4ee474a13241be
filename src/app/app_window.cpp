#include "app/app_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>

#include "app/application.h"
#include "app/theme.h"
#include "app/translations.h"

Q_IMPORT_QML_PLUGIN(Zyq_UiPlugin)

namespace zyq::app {

namespace {

constexpr auto kWindowKey = "zyq_app_window";

AppWindow* window_of(QQmlEngine* engine) {
    auto* w = engine->property(kWindowKey).value<AppWindow*>();
    return w;
}

// The window object and its theme reach QML as singletons of `Zyq.App`, one pair per engine.
// Once per process.
void register_qml_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // One pinned style, so the standard controls follow our palette and not the desktop's;
    // it must be chosen before any QML of the process imports the controls.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    qmlRegisterSingletonType<AppWindow>("Zyq.App", 1, 0, "AppWindow",
                                        [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                            AppWindow* w = window_of(engine);
                                            QQmlEngine::setObjectOwnership(w, QQmlEngine::CppOwnership);
                                            return w;
                                        });
    qmlRegisterSingletonType<Theme>("Zyq.App", 1, 0, "Theme",
                                    [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                        Theme* t = &window_of(engine)->theme();
                                        QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
                                        return t;
                                    });
    qmlRegisterUncreatableType<StringListModel>("Zyq.App", 1, 0, "StringListModel", "set by the controller");
    qmlRegisterUncreatableType<LanguageItemModel>("Zyq.App", 1, 0, "LanguageItemModel",
                                                  "set by the controller");
    qmlRegisterUncreatableType<TemplateItemModel>("Zyq.App", 1, 0, "TemplateItemModel",
                                                  "set by the controller");
}

}  // namespace

struct AppWindow::View {
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

AppWindow::AppWindow(QObject* parent) : QObject(parent), theme_(new Theme(this)) {
    audio_devices_ = new StringListModel({QStringLiteral("Default Microphone")}, this);
    all_languages_ = new LanguageItemModel({}, this);
    language_names_ = new StringListModel({QStringLiteral("Loading...")}, this);
    filtered_languages_ = new LanguageItemModel({}, this);
    recent_languages_ = new StringListModel({}, this);
    templates_ = new TemplateItemModel({}, this);
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

AppWindow::~AppWindow() {
    // The QML goes first: its bindings still read this object while they are torn down.
    view_.reset();
}

Result<std::unique_ptr<AppWindow>> AppWindow::create() {
    if (!has_gui()) return Error("Failed to create the window: no display available");
    register_qml_types();

    auto w = std::make_unique<AppWindow>();
    w->view_ = std::make_unique<View>();
    auto& engine = w->view_->engine;
    engine.setProperty(kWindowKey, QVariant::fromValue(w.get()));
    // The compiled-in modules live at the resource root: files in ui/<part>/ reach the shared
    // components with `import Zyq.Ui`.
    engine.addImportPath(QStringLiteral("qrc:/"));
    register_translations();
    QStringList errors;
    auto collect = QObject::connect(&engine, &QQmlApplicationEngine::warnings,
                                    [&errors](const QList<QQmlError>& list) {
                                        for (const auto& e : list) errors << e.toString();
                                    });
    engine.load(QUrl(QStringLiteral("qrc:/Zyq/Ui/Main.qml")));
    QObject::disconnect(collect);
    if (engine.rootObjects().isEmpty())
        return Error("Failed to create the window: " + errors.join("; ").toStdString());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return Error("Failed to create the window: root is not a window");
    w->view_->window = window;
    // The platform window is made now, so a failure shows here and not at show().
    window->create();
    if (!window->handle()) return Error("Failed to create the platform window");

    // The standard controls' scheme follows the dark flag from here on.
    Theme* theme = w->theme_;
    QGuiApplication::setPalette(Theme::standard_palette(theme->is_dark()));
    QObject::connect(theme, &Theme::is_dark_changed, w.get(), [theme] {
        QGuiApplication::setPalette(Theme::standard_palette(theme->is_dark()));
    });
    return w;
}

QString AppWindow::get_status_text() const {
    if (status_text_set_) return status_text_;
    return QCoreApplication::translate("AppWindow", "Ready");
}

void AppWindow::set_status_text(const QString& text) {
    QString shown = get_status_text();
    status_text_set_ = true;
    status_text_ = text;
    if (shown != text) emit status_text_changed();
}

bool AppWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance()) {
        if (view_) view_->engine.retranslate();
        if (!status_text_set_) emit status_text_changed();
    }
    return QObject::eventFilter(watched, event);
}

Result<void> AppWindow::show() {
    if (!view_) return Error("The window object has no window to show");
    QQuickWindow* window = view_->window;
    // A window the window manager minimised is off screen while Qt may still count it as shown
    // and, after one restore, no longer as minimised: showing it again would change nothing.
    if (window->isVisible() && !window->isExposed()) window->hide();
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);  // a maximised one stays so
    window->setVisible(true);
    window->raise();
    return {};
}

Result<void> AppWindow::run() {
    QGuiApplication::exec();
    return {};
}

Result<void> AppWindow::hide() {
    if (!view_) return Error("The window object has no window to hide");
    view_->window->hide();
    return {};
}

QQuickWindow* AppWindow::window() const { return view_ ? view_->window : nullptr; }

QQmlApplicationEngine* AppWindow::engine() const { return view_ ? &view_->engine : nullptr; }

}  // namespace zyq::app
