#include "window/application.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "x11/display_connection.h"

namespace zyq::app {

namespace {

// Qt aborts the process when its platform plugin cannot connect; probe the X server first.
bool window_system_reachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    bool xcb = !platform || !*platform || std::strncmp(platform, "xcb", 3) == 0;
    if (!xcb) return true;
    if (!platform || !*platform) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland) return true;
    }
    auto connected = x11::connect_display();
    if (!connected) return false;
    xcb_disconnect(*connected);
    return true;
}

int g_argc = 1;
char g_arg0[] = "zyq";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

std::unique_ptr<QCoreApplication> make_application() {
    if (window_system_reachable()) return std::make_unique<QApplication>(g_argc, g_argv);
    return std::make_unique<QCoreApplication>(g_argc, g_argv);
}

bool has_gui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace zyq::app
