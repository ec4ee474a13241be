#include "window/application.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "logging/console.h"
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

// Read by the owner's thread (blocking), and by the UI thread's notifier.
int g_watcher_pipe[2] = {-1, -1};
int g_loop_pipe[2] = {-1, -1};
// The first signal's number; 0 before it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Async-signal-safe: an atomic, write(2), and for a second signal the default action.
extern "C" void on_termination_signal(int signo) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signo)) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);  // delivered once this handler returns
        return;
    }
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t written = ::write(g_watcher_pipe[1], &number, 1);
    written = ::write(g_loop_pipe[1], &number, 1);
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

TerminationSignals::TerminationSignals() {
    // The watcher's end blocks; the handler's never does.
    if (::pipe2(g_watcher_pipe, O_CLOEXEC) != 0 || ::pipe2(g_loop_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::fcntl(g_watcher_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        // Logging is not up yet.
        log::write_console_line(std::string("Warning: termination signals keep their default action: ") +
                                std::strerror(errno));
        return;
    }
    watcher_ = std::jthread([this] {
        for (;;) {
            unsigned char number = 0;
            const ssize_t n = ::read(g_watcher_pipe[0], &number, 1);
            if (n < 0 && errno == EINTR) continue;
            // 0 is the owner's, asking the thread to end.
            if (n != 1 || number == 0) return;
            stop_.request_stop();
        }
    });
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kTerminationSignals) sigaction(signo, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!watcher_.joinable()) return;
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t written = ::write(g_watcher_pipe[1], &end, 1);
    watcher_.join();
}

void TerminationSignals::route_to_event_loop() {
    if (g_loop_pipe[0] < 0) return;
    // Lives as long as the application object, its parent.
    auto* notifier = new QSocketNotifier(g_loop_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier] {
        unsigned char number = 0;
        if (::read(g_loop_pipe[0], &number, 1) != 1) return;
        notifier->setEnabled(false);
        received();
        // As the window manager's close and the tray's Quit do: the window goes, the loop ends.
        if (has_gui())
            for (QWindow* w : QGuiApplication::topLevelWindows()) w->hide();
        QCoreApplication::quit();
    });
}

bool TerminationSignals::received() {
    const int signo = g_signal.load();
    if (signo == 0) return false;
    if (!logged_) {
        logged_ = true;
        ZYQ_INFO(kTarget, "Termination signal received: {signal}", {"signal", signal_name(signo)});
    }
    return true;
}

}  // namespace zyq::app
