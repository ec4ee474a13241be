#include "app/app_window.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

#include "app/application.h"

Q_IMPORT_QML_PLUGIN(Zyq_UiPlugin)

namespace zyq::app {

Result<std::unique_ptr<AppWindow>> AppWindow::create() {
    if (!has_gui()) return Error("Failed to create the window: no display available");
    std::unique_ptr<AppWindow> w(new AppWindow());
    QStringList errors;
    QObject::connect(&w->engine_, &QQmlApplicationEngine::warnings,
                     [&errors](const QList<QQmlError>& list) {
                         for (const auto& e : list) errors << e.toString();
                     });
    w->engine_.load(QUrl(QStringLiteral("qrc:/Zyq/Ui/AppWindow.qml")));
    if (w->engine_.rootObjects().isEmpty())
        return Error("Failed to create the window: " + errors.join("; ").toStdString());
    w->window_ = qobject_cast<QQuickWindow*>(w->engine_.rootObjects().first());
    if (!w->window_) return Error("Failed to create the window: root is not a window");
    // The platform window is made now, so a failure shows here and not at show().
    w->window_->create();
    if (!w->window_->handle()) return Error("Failed to create the platform window");
    return w;
}

Result<void> AppWindow::show() {
    window_->show();
    return {};
}

Result<void> AppWindow::run() {
    QGuiApplication::exec();
    return {};
}

Result<void> AppWindow::hide() {
    window_->hide();
    return {};
}

}  // namespace zyq::app
