#pragma once
// Builds the window and wires it to the services.

#include <QTimer>
#include <memory>

#include "app/app_window.h"
#include "app/shared_records.h"
#include "error.h"

namespace zyq::app {

struct BuiltApp {
    std::unique_ptr<AppWindow> window;
    SettingsRecord settings;
    // The 50 ms UI poll; runs while held.
    std::unique_ptr<QTimer> ui_timer;
};

// Loads the settings again, builds the root window and starts the UI poll timer.
Result<BuiltApp> build_app(bool english);

}  // namespace zyq::app
