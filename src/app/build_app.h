#pragma once
// Builds the window and wires it to the services.

#include <QTimer>
#include <memory>

#include "window/app_window.h"
#include "window/app_window_port.h"
#include "app/controller.h"
#include "recording/shared_records.h"
#include "error.h"

namespace zyq::app {

// The 50 ms UI poll with the controller it drives. Dropping it stops the poll, ends the
// workers, writes pending settings and joins the controller's threads.
struct UiTimer {
    ~UiTimer();
    std::unique_ptr<AppWindowPort> port;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QTimer> timer;
};

struct BuiltApp {
    std::unique_ptr<AppWindow> window;
    SettingsRecord settings;
    std::unique_ptr<UiTimer> ui_timer;
};

// Loads the settings again, builds the window, selects its translation and wires it up.
Result<BuiltApp> build_app(bool english);

// Connects the built window to the services and starts the UI poll. A token file that
// cannot be located ends the process with status 101.
std::unique_ptr<UiTimer> wire_up_app(AppWindow& window, SettingsRecord settings, bool english);

}  // namespace zyq::app
