// scripts/try as a newcomer runs it, on a private X display and session bus with the speech
// microphone, a browser stand-in as xdg-open and another program's text window: signed out, the
// hotkey records and a canned sentence of the try hub arrives in the focused window; Sign In
// completes against the identity server the script started and the record button shows; the
// language list comes from the try hub. Closing the window ends the script and everything it
// started; the next try starts signed in. The script runs from a copy of the tree whose build
// step is a stand-in, so the test builds nothing; the window is read over AT-SPI as a screen
// reader reads it.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <filesystem>

#include "program_rig.h"
#include "support/reserved_port.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() { return fs::path(qEnvironmentVariable("ZYQ_SOURCE_DIR").toStdString()); }

// The port of an address the program logged ("<prefix>http://127.0.0.1:<port>"); 0 if none.
uint16_t logged_port(const std::string& log, const QString& prefix) {
    const auto m = QRegularExpression(QRegularExpression::escape(prefix) + R"(http://127\.0\.0\.1:(\d+))")
                       .match(QString::fromStdString(log));
    return m.hasMatch() ? uint16_t(m.captured(1).toUInt()) : 0;
}

class TryRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        ASSERT_NE(callback.port(), 0) << "no callback port free";
        // The identity server's packages, as the sign-in tests install them, so that the
        // script's own install finds them in place.
        const fs::path oidc = source_dir() / "tests/services/auth/oidc";
        ASSERT_EQ(std::system(((oidc / "setup.sh").string() + " '" + binary_dir().toStdString() + "/oidc-peer'").c_str()), 0);

        fs::create_directories(tree / "scripts");
        fs::copy_file(source_dir() / "scripts/try", tree / "scripts/try");
        std::ofstream(tree / "scripts/build") << "#!/bin/sh\nexit 0\n";
        fs::permissions(tree / "scripts/build", fs::perms::owner_all);
        fs::create_directory_symlink(binary_dir().toStdString(), tree / "build");
        fs::create_directory_symlink(source_dir() / "tests", tree / "tests");

        fs::create_directories(browser);
        fs::copy_file(oidc / "xdg-open", browser / "xdg-open");
        auto& env = rig.env();
        env.insert("PATH", QString::fromStdString(browser.string()) + ":" + env.value("PATH"));
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("ZYQ_TRY_CALLBACK_PORT", QString::number(callback.port()));
        env.remove("ZYQ_ENV");
        env.insert("ZYQ_LOG", env.value("ZYQ_LOG") + ",zyq_desk_v2::services::auth=debug");  // the authority
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    }

    ProgramRig rig;
    const ReservedPort callback;
    const std::string home = rig.home();
    const fs::path tree = fs::path(home) / "tree";
    const fs::path browser = fs::path(home) / "browser";
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
};

TEST_F(TryRoad, TheHotkeyRecordsSignedOutAndSignInShowsTheRecordButtonAndIsKept) {
    ASSERT_TRUE(rig.start_program("bash", {QString::fromStdString((tree / "scripts/try").string())})) << rig.err();
    ASSERT_TRUE(window.shown("Sign in to your account to start recording")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Press to record")) << window.error().toStdString();

    // Signed out, the hotkey records: a canned sentence arrives in the focused window.
    ASSERT_TRUE(rig.start_sink());
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(rig.wait_typed("hello from the test hub")) << rig.typed() << rig.err();
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(rig.wait_for_log("Stopping recording session")) << rig.err();

    // Sign In completes in the browser; the record button shows.
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.shown("Press to record")) << window.error().toStdString() << rig.err();
    EXPECT_EQ(read_file((browser / "last-status").string()), "200\n");

    // The try keeps its sign-in apart from an installed program's.
    EXPECT_TRUE(fs::exists(fs::path(home) / ".config/zyq/dev/tokens.enc")) << rig.err();
    EXPECT_FALSE(fs::exists(fs::path(home) / ".config/zyq/prod"));

    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
    const std::string& log = rig.err();
    EXPECT_NE(log.find("Loaded languages from API: 6"), std::string::npos) << log;
    for (const auto& line : rig.program_lines())
        EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
    EXPECT_EQ(log.find("ERROR otlp_export"), std::string::npos) << log;

    // Nothing the script started is left.
    const uint16_t hub = logged_port(log, "Seq logging enabled: ");
    const uint16_t identity = logged_port(log, "Auth URL generated: ");
    ASSERT_NE(hub, 0) << log;
    ASSERT_NE(identity, 0) << log;
    EXPECT_FALSE(loopback_port_accepts(hub));
    EXPECT_FALSE(loopback_port_accepts(identity));

    // The next try starts signed in.
    rig.forget_log();
    ASSERT_TRUE(rig.start_program("bash", {QString::fromStdString((tree / "scripts/try").string())})) << rig.err();
    EXPECT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.shown("Press to record")) << window.error().toStdString() << rig.err();
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
}

}  // namespace
}  // namespace zyq::testing
