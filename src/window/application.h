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

}  // namespace zyq::app
