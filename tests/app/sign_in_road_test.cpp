// Sign-in through the whole controller in this process, where the program's own binary cannot
// show it: closing the program ends a sign-in still waiting for the browser, and a browser that
// comes back with an error sees it in the window's status line, with the real wiring and a real
// OpenID provider (npm oidc-provider) on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/build_app.h"
#include "log_capture.h"
#include "config/config.h"
#include "recording_rig.h"
#include "support/browser_stand_in.h"
#include "support/identity_server.h"
#include "support/reserved_port.h"
#include "support/test_hub.h"
#include "support/session_bus.h"
#include "settings/settings_file.h"

namespace zyq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the UI event loop (and with it the 50 ms poll) until pred holds.
bool run_until(const std::function<bool()>& pred, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return pred();
}

class SignInRoad : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::install();
        // A bus of its own: nothing of the machine's desktop answers the program.
        ASSERT_FALSE(bus_.address().isEmpty());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (mic_.dir() + "/.config").c_str(), 1);
        ASSERT_TRUE(provider_.ok()) << provider_.error();
        ASSERT_NE(redirect_port_, 0) << "no callback port free";
        const fs::path oidc_src = fs::path(std::getenv("ZYQ_SOURCE_DIR")) / "tests/services/auth/oidc";
        bin_ = mic_.dir() + "/bin";
        fs::create_directories(bin_);
        fs::copy_file(oidc_src / "xdg-open", fs::path(bin_) / "xdg-open");
        setenv("PATH", (bin_ + ":" + std::string(std::getenv("PATH"))).c_str(), 1);

        const std::string toml = mic_.dir() + "/zyq.toml";
        std::ofstream(toml) << "[api]\nbase_url = \"" << hub_.base_url() << "\"\nhub_path = \"/VoiceHub\"\n\n"
                            << "[auth]\nauthority = \"" << provider_.origin() << "\"\n"
                            << "client_id = \"zyq-desktop\"\nredirect_port = " << redirect_port_ << "\n\n"
                            << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n[hotkey]\nenabled = false\n\n[update]\nenabled = false\n";
        setenv("ZYQ_CONFIG", toml.c_str(), 1);
        auto cfg = config::load_config();
        ASSERT_TRUE(static_cast<bool>(cfg)) << cfg.error().report();
        config::set_global_config(std::move(*cfg));
    }

    void TearDown() override { EXPECT_TRUE(wait_for_browser_stand_ins(bin_)) << "the browser stand-in is still loading"; }

    // One start of the program's controller on a fresh window object.
    struct Run {
        explicit Run(bool english) : window(std::make_unique<app::AppWindow>()) {
            auto path = settings::settings_path(config::get_config().environment);
            auto loaded = settings::load_settings(*path);
            settings = app::SettingsRecord(*loaded);
            auto wired = app::wire_up_app(*window, settings, english);
            EXPECT_TRUE(wired) << wired.error().report();
            if (wired) timer = std::move(*wired);
        }
        std::unique_ptr<app::AppWindow> window;
        app::SettingsRecord settings;
        std::unique_ptr<app::UiTimer> timer;
    };

    static std::string log() {
        std::string out;
        for (auto& m : LogCapture::install().messages()) out += m + "\n";
        return out;
    }

    SpeechMic mic_{1.0};
    FakeNotifySend notify_;
    SessionBus bus_;
    TestHub hub_{[] {
        HubScript s;
        s.final_every = 20;
        return s;
    }()};
    IdentityServer provider_;
    const ReservedPort redirect_;
    const uint16_t redirect_port_ = redirect_.port();
    std::string bin_;
};

TEST_F(SignInRoad, ClosingWhileTheSignInWaitsForTheBrowserEndsAndJoinsIt) {
    // A browser that never calls back.
    { std::ofstream(fs::path(bin_) / "xdg-open", std::ios::trunc) << "#!/bin/sh\nexit 0\n"; }
    {
        Run run(/*english=*/true);
        auto& w = *run.window;
        w.invoke_login_clicked();
        ASSERT_TRUE(run_until([&] { return !w.get_login_url().isEmpty(); })) << log();
        EXPECT_EQ(w.get_login_state(), 1);
    }
    // Dropping the controller ended the attempt, the background refresh and the auth task
    // before it returned.
    EXPECT_TRUE(LogCapture::install().has("Login attempt ended without its callback")) << log();
    EXPECT_TRUE(LogCapture::install().has("Token refresh background task shutting down")) << log();
}

// The browser comes back with an error of the identity server's making: the window's status line
// shows it on one line, without the control characters it was sent with.
TEST_F(SignInRoad, ACallbackErrorReachesTheStatusLineWithoutControlCharacters) {
    { std::ofstream(fs::path(bin_) / "xdg-open", std::ios::trunc) << "#!/bin/sh\nexit 0\n"; }
    const std::pair<std::string, std::string> cases[] = {
        {"denied\x1b[31mRED\x1b[0m\r\n2026-01-05T10:20:30Z Logged in as admin\x07",
         "Login error: OAuth error: denied[31mRED[0m 2026-01-05T10:20:30Z Logged in as admin"},
        {"a\tb\u0085c\u2028d\u009b2J", "Login error: OAuth error: a b c d2J"},
    };
    Run run(/*english=*/true);
    auto& w = *run.window;
    for (const auto& [error, shown] : cases) {
        SCOPED_TRACE(shown);
        w.invoke_login_clicked();
        ASSERT_TRUE(run_until([&] { return !w.get_login_url().isEmpty(); })) << log();
        const QString state = QUrlQuery(QUrl(w.get_login_url())).queryItemValue("state", QUrl::FullyDecoded);
        // The browser's request, sent by hand.
        const std::string target =
            "/callback?state=" + QUrl::toPercentEncoding(state).toStdString() +
            "&error=" + QUrl::toPercentEncoding(QString::fromStdString(error)).toStdString();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(redirect_port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        EXPECT_TRUE(run_until([&] { return w.get_status_text().startsWith("Login error: "); })) << log();
        ::close(fd);
        EXPECT_EQ(w.get_status_text().toStdString(), shown);
        EXPECT_TRUE(run_until([&] { return w.get_login_state() == 0; })) << log();
    }
}

}  // namespace
}  // namespace zyq::testing
