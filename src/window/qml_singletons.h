#pragma once
// How QML reaches the window object and its theme: as the singletons `AppWindow` and `Theme`
// of `import Zyq.App`, each the instance that made the engine's window. Both classes can be
// made without arguments, so QML would make fresh ones of its own unless these factories say
// otherwise.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "window/app_window.h"
#include "window/theme.h"

class QJSEngine;
class QQmlEngine;

namespace zyq::app {

struct AppWindowSingleton {
    Q_GADGET
    QML_FOREIGN(zyq::app::AppWindow)
    QML_NAMED_ELEMENT(AppWindow)
    QML_SINGLETON

public:
    static AppWindow* create(QQmlEngine* engine, QJSEngine*);
};

struct ThemeSingleton {
    Q_GADGET
    QML_FOREIGN(zyq::app::Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

public:
    static Theme* create(QQmlEngine* engine, QJSEngine*);
};

}  // namespace zyq::app
