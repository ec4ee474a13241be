#include "window/application.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "logging/log.h"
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

constexpr const char* kTarget = "zyq_desk_v2";
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signal_seen = 0;
bool g_termination_requested = false;

// Async-signal-safe: a flag, write(2), and for a second signal the default action.
extern "C" void on_termination_signal(int signo) {
    if (g_signal_seen) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);  // delivered once this handler returns
        return;
    }
    g_signal_seen = 1;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &number, 1);
    errno = saved;
}

const char* signal_name(int signo) {
    switch (signo) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal";
    }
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

void route_termination_signals() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Logging is not up yet.
        std::fprintf(stderr, "Warning: termination signals keep their default action: %s\n", std::strerror(errno));
        return;
    }
    // Lives as long as the application object, its parent.
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        unsigned char number = 0;
        if (::read(g_signal_pipe[0], &number, 1) != 1) return;
        notifier->setEnabled(false);
        ZYQ_INFO(kTarget, "Termination signal received: {signal}", {"signal", signal_name(number)});
        g_termination_requested = true;
        // As the window manager's close and the tray's Quit do: the window goes, the loop ends.
        if (has_gui())
            for (QWindow* w : QGuiApplication::topLevelWindows()) w->hide();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kTerminationSignals) sigaction(signo, &action, nullptr);
}

bool termination_requested() { return g_termination_requested; }

}  // namespace zyq::app
