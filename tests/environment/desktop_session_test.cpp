// Test binaries started from a desktop session, in the environment such a session sets (Qt's
// platform on its display, a theme and a style, a session manager), as ctest starts them: none
// opens a window on the session's display, sees the tray of its panel, or joins its session
// manager. This test's own Xvfb plays the session's display.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// The session's screen: a panel's XEmbed tray on it, and every window that another client
// creates or maps at the top level counted.
class SessionDisplay {
public:
    SessionDisplay() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        tray_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, 0, tray_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char* name = "_NET_SYSTEM_TRAY_S0";
        auto* atom =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
        if (!atom) return;
        xcb_set_selection_owner(conn_, tray_, atom->atom, XCB_CURRENT_TIME);
        auto* owner =
            xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom->atom), nullptr);
        tray_owned_ = owner && owner->owner == tray_;
        free(owner);
        free(atom);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        ready_ = tray_owned_;
    }
    ~SessionDisplay() { xcb_disconnect(conn_); }

    bool ready() const { return ready_; }

    // The windows created or mapped since the last call. A round trip first: every event the
    // server generated before it has been delivered by its reply.
    std::vector<std::string> windows() {
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        std::vector<std::string> seen;
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(conn_)) {
            const int type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY)
                seen.push_back("created " +
                               std::to_string(reinterpret_cast<xcb_create_notify_event_t*>(e)->window));
            if (type == XCB_MAP_NOTIFY)
                seen.push_back("mapped " +
                               std::to_string(reinterpret_cast<xcb_map_notify_event_t*>(e)->window));
            free(e);
        }
        return seen;
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t tray_ = 0;
    bool tray_owned_ = false;
    bool ready_ = false;
};

// The session manager's socket: counts the clients that connect, and closes on each at once so
// that none waits for an answer.
class SessionManager {
public:
    explicit SessionManager(const std::string& path)
        : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ready_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    }
    ~SessionManager() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return ready_; }
    // SESSION_MANAGER as a session sets it, on this host.
    std::string address() const {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return std::string("local/") + host + ":" + path_ + ",unix/" + host + ":" + path_;
    }
    void take_clients() {
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
            ::close(c);
            ++clients_;
        }
    }
    int clients() const { return clients_; }

private:
    std::string path_;
    int fd_;
    bool ready_ = false;
    int clients_ = 0;
};

struct Case {
    const char* name;
    const char* command;  // the launcher's arguments and the binary, joined by "|"
    const char* test;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DesktopSession : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopSession, TestBinariesKeepOffItsDisplayTrayAndSessionManager) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SessionDisplay display;
    ASSERT_TRUE(display.ready());
    SessionManager manager(dir.path().toStdString() + "/ice");
    ASSERT_TRUE(manager.ready());
    display.windows();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("WAYLAND_DISPLAY", "wayland-0");
    env.insert("XDG_SESSION_TYPE", "x11");
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("QT_QPA_PLATFORMTHEME", "gtk3");
    env.insert("QT_STYLE_OVERRIDE", "Windows");
    env.insert("SESSION_MANAGER", QString::fromStdString(manager.address()));
    QProcess test;
    test.setProcessEnvironment(env);
    test.setProcessChannelMode(QProcess::MergedChannels);
    zyq::testing::end_with_test(test);
    QStringList command = QString(c.command).split('|');
    command << QString("--gtest_filter=") + c.test;
    test.start(command.takeFirst(), command);
    ASSERT_TRUE(test.waitForStarted(10000));
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!test.waitForFinished(50) && std::chrono::steady_clock::now() < deadline)
        manager.take_clients();
    manager.take_clients();
    const std::string output = test.readAll().toStdString();
    ASSERT_EQ(test.state(), QProcess::NotRunning) << output;
    EXPECT_EQ(test.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(test.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(display.windows(), std::vector<std::string>{}) << "windows on the session's display";
    EXPECT_EQ(manager.clients(), 0) << "clients of the session manager";
}

INSTANTIATE_TEST_SUITE_P(
    Tests, DesktopSession,
    ::testing::Values(
        // A window shown offscreen, its page scrolled.
        Case{"OffscreenWindow", ZYQ_UI_SETTINGS_PAGE_TEST, "SettingsPage.ExtraHeightAndScrolling"},
        // Offscreen there is no tray, the panel's included.
        Case{"NoTray", ZYQ_TRAY_ICON_TEST, "TrayCreation.NoSystemTrayIsAnError"},
        // A test with a display of its own: its windows go there.
        Case{"PrivateDisplay", ZYQ_UI_KEYBOARD_TEST, "Keyboard.TabStopsOnlyAtTheStandardWidgets"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
