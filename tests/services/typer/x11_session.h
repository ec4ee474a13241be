#pragma once
// What the paste tests and the benchmark share on an Xvfb display: the stand-in for a window
// manager's focus handling, the notepad helper, and clipboard reads through xclip.

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace zyq::testing {

// Runs the UI thread's events until `done` holds; false after `limit`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Without a window manager nobody gives the focus or publishes the active window, which the
// window-class probes read: this does both, as a window manager would.
class FocusKeeper {
public:
    FocusKeeper() : conn_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        supported_ = atom("_NET_SUPPORTED");
        active_ = atom("_NET_ACTIVE_WINDOW");
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, supported_, XCB_ATOM_ATOM, 32, 1,
                            &active_);
        xcb_flush(conn_);
    }
    ~FocusKeeper() { xcb_disconnect(conn_); }

    // Gives `window` the focus once it is mapped.
    bool activate(uint32_t window) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, active_, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        return spin_until([&] {
            xcb_generic_error_t* e = xcb_request_check(
                conn_, xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window,
                                                   XCB_CURRENT_TIME));
            free(e);
            auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
            bool focused = r && r->focus == window;
            free(r);
            return focused;
        });
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_atom_t supported_ = 0;
    xcb_atom_t active_ = 0;
};

// The notepad helper, started and shown; its latest text is read from its output.
class Notepad {
public:
    explicit Notepad(const QString& program, const QStringList& args = {}) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        end_with_test(process_);
        process_.start(program, args);
    }
    ~Notepad() {
        process_.kill();
        process_.waitForFinished();
    }
    // Waits for the window; 0 when it never came.
    uint32_t window() {
        spin_until([this] { return window_ != 0; });
        return window_;
    }
    const std::string& text() const { return text_; }

private:
    void read() {
        while (process_.canReadLine()) {
            QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("window "))
                window_ = uint32_t(line.mid(7).toULongLong());
            else if (line.startsWith("text"))
                text_ = QByteArray::fromPercentEncoding(line.mid(5)).toStdString();
        }
    }

    QProcess process_;
    uint32_t window_ = 0;
    std::string text_;
};

// The clipboard's text as another application sees it; nothing when it holds none. The UI
// thread keeps serving the clipboard meanwhile.
inline std::optional<std::string> xclip_read() {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    spin_until([&] { return xclip.state() == QProcess::NotRunning; });
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return xclip.readAllStandardOutput().toStdString();
}

// Another application takes the clipboard with `text`.
inline bool xclip_write(const std::string& text) {
    QProcess xclip;
    // xclip stays behind to serve the selection; it must not hold our pipes.
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start("xclip", {"-selection", "clipboard"});
    xclip.write(text.data(), qint64(text.size()));
    xclip.closeWriteChannel();
    if (!xclip.waitForFinished() || xclip.exitCode() != 0) return false;
    // The copy left behind takes the selection a moment after the first one has ended.
    return spin_until([&] { return xclip_read() == text; });
}

}  // namespace zyq::testing
