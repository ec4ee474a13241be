#pragma once
// Builds the window and wires it to the services.

#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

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
    // Does now what dropping it does; call while the window still exists, so that the last
    // theme choice is read and a paste in progress is served. Idempotent.
    void stop();
    std::unique_ptr<AppWindowPort> port;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<QTimer> timer;
};

struct BuiltApp {
    std::unique_ptr<AppWindow> window;
    SettingsRecord settings;
    std::unique_ptr<UiTimer> ui_timer;
};

// Loads the settings again, builds the window, selects its translation and wires it up with the
// microphones `devices` lists. A stop through `stop` (a termination signal) cuts the wiring's
// wait for the language list short. `graphics_loaded` is passed to the window's creation.
Result<BuiltApp> build_app(bool english, audio::DeviceListing& devices, std::stop_token stop = {},
                           const std::function<void()>& graphics_loaded = {});

// The exit status of a start-up that could not create a service it cannot run without.
inline constexpr int kWiringFailureStatus = 101;

// Connects the built window to the services and starts the UI poll, before the window is
// shown: the microphones, the theme, the sign-in's task, the update check, the recording
// worker, the global hotkeys, the tray, then the recognition-language list, which it waits
// for (a stop through `stop` ends that wait at once, with the fallback list). Fails, of kind
// ErrorKind::WiringFailed and before any thread is started, when the token file cannot be
// located. `devices`: the microphones already listed; listed here otherwise. A saved microphone
// missing from a complete list is reset; from one that is not, it is kept.
Result<std::unique_ptr<UiTimer>> wire_up_app(AppWindow& window, SettingsRecord settings, bool english,
                                             std::optional<audio::DeviceList> devices = std::nullopt,
                                             std::stop_token stop = {});

}  // namespace zyq::app
