#pragma once
// The root window: the QML root component and its platform window.

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>

#include "error.h"

namespace zyq::app {

class AppWindow {
public:
    // Loads the root component; fails with the toolkit's error when it or its platform
    // window cannot be made.
    static Result<std::unique_ptr<AppWindow>> create();

    Result<void> show();
    // Runs the UI event loop until the last window closes or the application quits.
    Result<void> run();
    Result<void> hide();

    QQuickWindow* window() const { return window_; }
    QQmlApplicationEngine& engine() { return engine_; }

private:
    AppWindow() = default;
    QQmlApplicationEngine engine_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace zyq::app
