#pragma once
// The program's window read and worked from another process, as a person does: its elements
// found over AT-SPI the way a screen reader finds them (atspi_window.py), standard buttons
// pressed by their accessible action, anything clicked with the pointer by xdotool at the place
// it shows on screen.

#include <sys/prctl.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <csignal>

#include "program_rig.h"

namespace zyq::testing {

// The accessibility bus of a private session bus. That bus starts nothing on demand, so its
// launcher is started here, and the program must see it answer before it starts (Qt looks for
// it once). Ends with its launcher, which takes the bus and its registry with it.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QProcessEnvironment& env) {
        launcher_.setProcessEnvironment(env);
        launcher_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        launcher_.start(ZYQ_ATSPI_BUS_LAUNCHER, {});
        ok_ = launcher_.waitForStarted(5000) && wait_until([&] {
                  QProcess ask;
                  ask.setProcessEnvironment(env);
                  ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                          "org.a11y.Bus.GetAddress"});
                  return ask.waitForFinished(5000) && ask.exitCode() == 0;
              }, 10000);
    }
    ~AccessibilityBus() {
        launcher_.terminate();
        if (!launcher_.waitForFinished(5000)) launcher_.kill();
        launcher_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }

private:
    QProcess launcher_;
    bool ok_ = false;
};

// One window, named by its title. Every step waits for what it needs, up to the helper's limit.
class WindowReader {
public:
    WindowReader(QProcessEnvironment env, QString title) : env_(std::move(env)), title_(std::move(title)) {}

    // True once an element with this name (a text's text, a button's label) is in the window.
    bool shown(const QString& name) { return run("shown", name); }
    // True once none is (and the window is there).
    bool gone(const QString& name) { return run("gone", name); }
    // Presses the standard button with this label by its accessible action. The window's own
    // controls (navigation, sign-in, strips...) offer none: `click` them.
    bool press(const QString& name) { return run("press", name); }
    // Brings the window to the front, as a person would, and clicks the middle of the element
    // with the pointer.
    bool click(const QString& name) {
        QString at;
        if (!run("centre", name, &at)) return false;
        const QString id = find_window(title_);
        const QStringList xy = at.split(' ');
        return !id.isEmpty() && xdotool({"windowraise", id}) && xy.size() == 2 &&
               xdotool({"mousemove", xy[0], xy[1].trimmed(), "click", "1"});
    }
    // What the last failing step said.
    const QString& error() const { return error_; }

private:
    bool run(const QString& command, const QString& name, QString* out = nullptr) {
        QProcess helper;
        helper.setProcessEnvironment(env_);
        helper.start(ZYQ_ATSPI_PYTHON,
                     {qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/tests/app/atspi_window.py", title_, command, name});
        const bool ok = helper.waitForFinished(60000) && helper.exitStatus() == QProcess::NormalExit &&
                        helper.exitCode() == 0;
        if (out) *out = QString::fromUtf8(helper.readAllStandardOutput());
        error_ = ok ? QString() : command + " " + name + ": " + QString::fromUtf8(helper.readAllStandardError());
        return ok;
    }

    QProcessEnvironment env_;
    QString title_;
    QString error_;
};

// The window's last recognised text as a screen reader reads it: the content of its read-only
// text field, from another process.
inline std::string shown_text(const QProcessEnvironment& env) {
    QProcess reader;
    reader.setProcessEnvironment(env);
    reader.start(ZYQ_ATSPI_PYTHON,
                 {qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/tests/recording/atspi_last_text.py", kProgramTitle});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return "(unread: " + reader.readAllStandardError().toStdString() + ")";
    return QString::fromUtf8(reader.readAllStandardOutput()).toStdString();
}

}  // namespace zyq::testing
