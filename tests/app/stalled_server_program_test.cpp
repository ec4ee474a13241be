// Closing the real program while its requests wait on servers that accepted the connection and
// never answer (the identity server's token endpoint, the update manifest): every request is
// aborted, the process ends long before any request limit, and the next start gets the hotkeys.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>
#include <filesystem>

#include "config/config.h"
#include "program_rig.h"
#include "services/token_storage/token_storage.h"
#include "support/fake_http_server.h"
#include "support/reserved_port.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path source_dir() { return fs::path(qEnvironmentVariable("ZYQ_SOURCE_DIR").toStdString()); }

// The identity server and the update server in one: the sign-in page sends the browser
// straight back with a code; the token endpoint and the manifest never answer.
FakeResponse stalled_peer(const FakeRequest& r) {
    const QUrl target(QString::fromStdString("http://x" + r.target));
    if (target.path() == "/connect/authorize") {
        const QUrlQuery q(target);
        const QString back = q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + "?code=the-code&state=" +
                             q.queryItemValue("state", QUrl::FullyDecoded);
        return FakeResponse{.status = 302, .headers = {{"Location", back.toStdString()}}};
    }
    return FakeResponse{.hold = true};
}

class StalledServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        ASSERT_NE(callback.port(), 0) << "no callback port free";
        fs::create_directories(browser);
        fs::copy_file(source_dir() / "tests/services/auth/oidc/xdg-open", browser / "xdg-open");
        auto& env = rig.env();
        env.insert("PATH", QString::fromStdString(browser.string()) + ":" + env.value("PATH"));
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        const std::string config = rig.home() + "/stalled.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << rig.hub().base_url() << "\"\nhub_path = \"/VoiceHub\"\n\n"
                              << "[auth]\nauthority = \"" << peer.origin() << "\"\nclient_id = \"zyq-desktop\"\n"
                              << "redirect_port = " << callback.port() << "\n\n"
                              << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n"
                              << "[update]\ncheck_url = \"" << peer.origin() << "/version.json\"\n"
                              << "download_url = \"https://127.0.0.1:9\"\n";
        env.insert("ZYQ_CONFIG", QString::fromStdString(config));
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    }

    // A stored sign-in whose access token has run out: the start renews it first.
    void store_expired_sign_in() {
        const fs::path dir = fs::path(rig.home()) / ".config/zyq" / config::dir_name(config::select_environment());
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        token_storage::StoredTokens t{"old-at", "old-rt", token_storage::utc_now() - 1h, "sub-1", "Ann"};
        auto saved = token_storage::save_tokens(token_storage::TokenStorage{dir / token_storage::kTokenFileName}, t);
        ASSERT_TRUE(saved.ok()) << saved.error().full();
    }

    size_t requests_to(const std::string& path) {
        size_t n = 0;
        for (const auto& r : peer.requests())
            if (r.target.rfind(path, 0) == 0) ++n;
        return n;
    }

    // Closes the window once both requests are held; the time until the process has ended.
    std::chrono::milliseconds close_while_held(size_t token_requests) {
        EXPECT_TRUE(wait_until([&] { return requests_to("/connect/token") >= token_requests; }, 60000))
            << rig.err();
        EXPECT_TRUE(wait_until([&] { return requests_to("/version.json") >= 1; }, 60000)) << rig.err();
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
        return std::chrono::milliseconds(t.elapsed());
    }

    // The next start registers the hotkeys; it is closed again at once.
    void next_start_gets_the_hotkeys() {
        rig.forget_log();
        ASSERT_TRUE(rig.start_program()) << rig.err();
        EXPECT_EQ(rig.err().find("Failed to initialize global hotkey"), std::string::npos) << rig.err();
        EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
    }

    ProgramRig rig;
    FakeHttpServer peer{stalled_peer};
    const ReservedPort callback;
    const fs::path browser = fs::path(rig.home()) / "browser";
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
};

// Bounds far above the normal case (well under a second) and far below the requests' own
// limits (30 s for the identity server): only a wait for the server would come near them.
constexpr auto kEndBound = 15s;

TEST_F(StalledServers, StartUpTokenRefreshAndUpdateCheckAreAbortedAtClose) {
    store_expired_sign_in();
    ASSERT_TRUE(rig.start_program()) << rig.err();
    EXPECT_LT(close_while_held(1), kEndBound) << rig.err();
    EXPECT_NE(rig.err().find("Token refresh cut short by shut-down"), std::string::npos) << rig.err();
    next_start_gets_the_hotkeys();
}

TEST_F(StalledServers, SignInTokenRequestAndUpdateCheckAreAbortedAtClose) {
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    EXPECT_LT(close_while_held(1), kEndBound) << rig.err();
    next_start_gets_the_hotkeys();
}

}  // namespace
}  // namespace zyq::testing
