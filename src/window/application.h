#pragma once
// The process's Qt application object, and the routing of termination signals.

#include <QCoreApplication>
#include <memory>
#include <stop_token>
#include <thread>

namespace zyq::app {

// A QApplication when the window system can be reached, otherwise a QCoreApplication, so
// that start-up can still log and report the missing display as a window error.
// Command-line arguments are not read.
std::unique_ptr<QCoreApplication> make_application();

// True when the application object can show windows.
bool has_gui();

// Routes SIGTERM, SIGINT and SIGHUP into the road closing the window takes, from the start of
// `main` on. The handler only sets a flag and writes the signal's number to two pipes:
// one read by this object's thread, which asks the start-up to stop (`stop_token`, so that a
// blocking wait of the start-up ends at once), one read by the UI thread once the event loop
// runs, which hides the windows and ends the loop. A second signal ends the process at once.
// One per process; the handlers stay installed after it is gone.
class TerminationSignals {
public:
    // Installs the handlers and starts the thread. Call at the start of `main`, before any
    // other thread starts.
    TerminationSignals();
    // Ends and joins the thread.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Stopped once a signal has come; read from any thread.
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Once the application object exists (UI thread): from then on a signal ends its event
    // loop as closing the window does, and one that came earlier does so as soon as the loop
    // runs.
    void route_to_event_loop();

    // True once a signal has come: the start-up leaves out what is left, and the event loop
    // is not entered (a quit asked for before it runs would be lost). The first call that
    // sees the signal logs it. UI thread.
    bool received();

private:
    std::stop_source stop_;
    std::jthread watcher_;
    bool logged_ = false;
};

}  // namespace zyq::app
