#pragma once
// The process's Qt application object.

#include <QCoreApplication>
#include <memory>

namespace zyq::app {

// A QApplication when the window system can be reached, otherwise a QCoreApplication, so
// that start-up can still log and report the missing display as a window error.
// Command-line arguments are not read.
std::unique_ptr<QCoreApplication> make_application();

// True when the application object can show windows.
bool has_gui();

// Routes SIGTERM, SIGINT and SIGHUP into the way closing the window ends the program: the
// handler only writes the signal's number to a pipe, and the UI thread, reading it, hides the
// windows and ends the event loop. A second signal ends the process at once. Call once, after
// make_application.
void route_termination_signals();

// True once a termination signal has been read on the UI thread: the event loop must not be
// entered (a quit asked for before it runs would be lost). UI thread only.
bool termination_requested();

}  // namespace zyq::app
