// Sign-in the way a person does it, with the real program: a private X display and session
// bus, the OpenID provider (npm oidc-provider) and the test hub on 127.0.0.1, a browser
// stand-in on PATH that follows the sign-in page's redirects. The window is read over AT-SPI
// as a screen reader reads it and worked with the pointer and by accessible actions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QUrl>
#include <QUrlQuery>
#include <filesystem>
#include <optional>
#include <sstream>

#include "program_rig.h"
#include "services/token_storage/token_storage.h"
#include "support/identity_server.h"
#include "support/reserved_port.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() { return fs::path(qEnvironmentVariable("ZYQ_SOURCE_DIR").toStdString()); }

// The token file wherever the program keeps it under its configuration home.
std::optional<fs::path> token_file(const std::string& home) {
    for (const auto& e : fs::recursive_directory_iterator(home + "/.config"))
        if (e.path().filename() == token_storage::kTokenFileName) return e.path();
    return std::nullopt;
}

class SignInProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        ASSERT_TRUE(provider.ok()) << provider.error();
        ASSERT_NE(redirect.port(), 0) << "no callback port free";
        fs::create_directories(browser);
        auto& env = rig.env();
        env.insert("PATH", QString::fromStdString(browser.string()) + ":" + env.value("PATH"));
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        const std::string config = home + "/sign-in.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << rig.hub().base_url() << "\"\nhub_path = \"/VoiceHub\"\n\n"
                              << "[auth]\nauthority = \"" << provider.origin() << "\"\n"
                              << "client_id = \"zyq-desktop\"\nredirect_port = " << redirect.port() << "\n\n"
                              << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n[update]\nenabled = false\n";
        env.insert("ZYQ_CONFIG", QString::fromStdString(config));
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    }

    // What xdg-open is for the program: the browser stand-in, or one that cannot be started.
    void use_browser_stand_in() { fs::copy_file(browser_stand_in(), browser / "xdg-open"); }
    void use_broken_opener() {
        std::ofstream(browser / "xdg-open") << "#!/nonexistent/interpreter\n";
        fs::permissions(browser / "xdg-open", fs::perms::owner_all);
    }
    static fs::path browser_stand_in() { return source_dir() / "tests/services/auth/oidc/xdg-open"; }
    // An opener that keeps each address it is given, one a line, and loads none of them.
    void use_recording_opener() {
        std::ofstream(browser / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
        fs::permissions(browser / "xdg-open", fs::perms::owner_all);
    }
    // A browser that writes to its output and error, keeps its process id in "browser.pid"
    // beside itself and then runs on.
    void use_lingering_browser() {
        std::ofstream(browser / "xdg-open") << "#!/bin/sh\n"
                                               "echo 'browser output line'; echo 'browser error line' >&2\n"
                                               "dir=$(dirname \"$0\")\n"
                                               "echo $$ >\"$dir/browser.pid.new\" && mv \"$dir/browser.pid.new\" \"$dir/browser.pid\"\n"
                                               "exec /bin/sleep 600\n";
        fs::permissions(browser / "xdg-open", fs::perms::owner_all);
    }
    // The address the recording opener was given the n-th time (from 1), once it has been.
    std::string opened(size_t n) {
        std::string line;
        wait_until([&] {
            std::istringstream lines(read_file((browser / "opened").string()));
            for (size_t i = 0; i < n && std::getline(lines, line); ++i) {
                if (i + 1 == n) return true;
            }
            return false;
        }, 30000);
        return line;
    }
    // A person's browser, loading an address late.
    bool load_in_browser(const std::string& address, const std::string& name) {
        const fs::path own = fs::path(home) / name;
        fs::create_directories(own);
        fs::copy_file(browser_stand_in(), own / "xdg-open");
        return QProcess::execute(QString::fromStdString((own / "xdg-open").string()),
                                 {QString::fromStdString(address)}) == 0;
    }

    // True once the browser stand-in in `dir` has loaded the program's page of a sign-in done.
    static bool browser_shows_success(const fs::path& dir) {
        const auto status = (dir / "last-status").string();
        return wait_until([&] { return read_file(status) == "200\n"; }, 30000) &&
               read_file((dir / "last-page.html").string()).find("\u2713") != std::string::npos;
    }

    ProgramRig rig;
    const std::string home = rig.home();
    IdentityServer provider;
    const ReservedPort redirect;
    // Where the program finds xdg-open; the browser stand-in keeps the page it was last shown
    // next to itself.
    const fs::path browser = fs::path(home) / "browser";
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
};

TEST_F(SignInProgram, SignInFromTheWindowIsKeptForTheNextStartCarriesItsTokenAndSignOutEndsIt) {
    use_browser_stand_in();
    auto& env = rig.env();

    // First start, signed out: "Sign In" clicked, the browser does the rest.
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.shown("Test User")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("Sign In")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("Authenticating...")) << window.error().toStdString();  // the sign-in modal
    EXPECT_TRUE(browser_shows_success(browser)) << read_file((browser / "last-page.html").string());

    // The sign-in is kept for the user alone.
    const auto file = token_file(home);
    ASSERT_TRUE(file) << rig.err();
    struct stat st{};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto stored = token_storage::load_tokens(token_storage::TokenStorage{*file});
    ASSERT_TRUE(stored && *stored) << (stored ? "" : stored.error().report());
    const token_storage::StoredTokens tokens = **stored;
    EXPECT_FALSE(tokens.access_token.empty());
    EXPECT_TRUE(tokens.refresh_token);
    EXPECT_EQ(tokens.user_name, "Test User");
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();

    // Second start, in Russian: signed in at once, and a recording carries the stored token.
    rig.forget_log();
    env.insert("LANGUAGE", "ru");
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(window.shown("Вы вошли как Test User")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(rig.start_sink());
    ASSERT_TRUE(press("ctrl+F11"));
    auto& hub = rig.hub();
    ASSERT_TRUE(hub.wait([](const auto& c) { return !c.empty() && c[0].items >= 20; })) << rig.err();
    const QUrlQuery query(QUrl(QString::fromStdString(hub.connections()[0].url)));
    EXPECT_EQ(query.queryItemValue("access_token", QUrl::FullyDecoded).toStdString(), tokens.access_token)
        << hub.connections()[0].url;
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(rig.wait_typed("c1 last")) << rig.typed() << rig.err();

    // Sign-out from the settings page: the name goes, and so does the stored sign-in.
    ASSERT_TRUE(window.click("Настройки")) << window.error().toStdString();
    ASSERT_TRUE(window.press("Выход")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Вы вышли из системы")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Test User")) << window.error().toStdString();
    EXPECT_FALSE(token_file(home)) << token_file(home)->string();
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();

    // Third start: nothing to restore, the window asks for a sign-in.
    rig.forget_log();
    env.remove("LANGUAGE");
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(rig.wait_for_log("Token refresh background task started")) << rig.err();
    EXPECT_EQ(rig.err().find("Found stored tokens"), std::string::npos) << rig.err();
    EXPECT_TRUE(window.shown("Sign In")) << window.error().toStdString();
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
}

// Where no browser opens, the window says so, and "Open browser manually" fails the same way
// without changing it; the navigation beneath the modal still takes a click; the address copied from the window and pasted into a browser completes
// the sign-in.
TEST_F(SignInProgram, WithoutABrowserTheAddressCopiedFromTheWindowCompletesTheSignIn) {
    use_broken_opener();
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Could not open browser")) << window.error().toStdString() << rig.err();

    // The modal takes the pointer on its controls alone: a click on its backdrop reaches the
    // navigation beneath, and the modal stays.
    ASSERT_TRUE(window.click("Settings")) << window.error().toStdString();
    ASSERT_TRUE(window.shown("Audio settings")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.shown("Could not open browser")) << window.error().toStdString();
    ASSERT_TRUE(window.click("Dashboard")) << window.error().toStdString();
    ASSERT_TRUE(window.gone("Audio settings")) << window.error().toStdString();

    ASSERT_TRUE(window.press("Open browser manually")) << window.error().toStdString();
    ASSERT_TRUE(rig.wait_for_log("ERROR zyq_desk_v2::app: Failed to open browser")) << rig.err();
    EXPECT_TRUE(window.shown("Could not open browser")) << window.error().toStdString();
    // The button logs its own two lines alone, not the sign-in's lines about the browser.
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = rig.err().find(line); at != std::string::npos; at = rig.err().find(line, at + 1)) ++n;
        return n;
    };
    for (const char* line : {"zyq_desk_v2::services::auth: Opening browser for login",
                             "zyq_desk_v2::services::auth: Failed to open browser",
                             "zyq_desk_v2::app: Login modal: opening browser manually",
                             "zyq_desk_v2::app: Failed to open browser"})
        EXPECT_EQ(count(line), 1u) << line << "\n" << rig.err();

    ASSERT_TRUE(window.press("Copy URL to clipboard")) << window.error().toStdString();
    ASSERT_TRUE(window.shown("URL copied to clipboard")) << window.error().toStdString() << rig.err();
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    ASSERT_TRUE(xclip.waitForFinished(10000) && xclip.exitCode() == 0);
    const QString address = QString::fromUtf8(xclip.readAllStandardOutput());
    EXPECT_TRUE(address.startsWith(QString::fromStdString(provider.origin() + "/connect/authorize?")))
        << address.toStdString();

    // Pasted into a browser of the user's own.
    const fs::path pasted = fs::path(home) / "pasted";
    fs::create_directories(pasted);
    fs::copy_file(browser_stand_in(), pasted / "xdg-open");
    ASSERT_EQ(QProcess::execute(QString::fromStdString((pasted / "xdg-open").string()), {address}), 0);
    ASSERT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Could not open browser")) << window.error().toStdString();
    EXPECT_TRUE(browser_shows_success(pasted)) << read_file((pasted / "last-page.html").string());
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
}

// "Sign In" clicked again while an attempt waits for the browser (the modal lets the pointer
// through) is refused at once, and the modal goes; an attempt cancelled with the modal's
// "Cancel" still signs the user in when its browser comes back.
TEST_F(SignInProgram, ASecondSignInIsRefusedAndACancelledAttemptStillSignsIn) {
    use_recording_opener();
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Authenticating...")) << window.error().toStdString() << rig.err();
    const std::string first = opened(1);
    ASSERT_FALSE(first.empty()) << rig.err();

    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString();
    ASSERT_TRUE(window.shown("Login error: Login already in progress")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Authenticating...")) << window.error().toStdString();
    ASSERT_TRUE(load_in_browser(first, "first"));
    ASSERT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();

    // Signed out, in again, and cancelled before the browser comes back.
    ASSERT_TRUE(window.click("Settings")) << window.error().toStdString();
    ASSERT_TRUE(window.press("Logout")) << window.error().toStdString();
    ASSERT_TRUE(window.shown("Logged out")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.click("Dashboard")) << window.error().toStdString();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(window.shown("Authenticating...")) << window.error().toStdString() << rig.err();
    const std::string second = opened(2);
    ASSERT_FALSE(second.empty()) << rig.err();
    ASSERT_TRUE(window.click("Cancel")) << window.error().toStdString();
    ASSERT_TRUE(window.gone("Authenticating...")) << window.error().toStdString();
    EXPECT_TRUE(window.shown("Opening browser for login...")) << window.error().toStdString();
    ASSERT_TRUE(load_in_browser(second, "second"));
    ASSERT_TRUE(window.shown("Logged in as Test User")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Sign In")) << window.error().toStdString();
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
}

// The program's output read through a pipe, as a terminal's pager or a service manager reads
// it: the browser that Sign In started still runs when the program has ended, and neither its
// lines come with the program's output nor does it hold back that output's end.
TEST_F(SignInProgram, ABrowserLeftRunningHoldsNeitherTheProgramsOutputNorItsEnd) {
    use_lingering_browser();
    const std::string pid_file = (browser / "browser.pid").string();
    // The browser is in a session of its own, which nothing else here ends.
    struct EndBrowser {
        const std::string& pid_file;
        ~EndBrowser() {
            if (const pid_t pid = pid_t(std::atoi(read_file(pid_file).c_str())); pid > 0) ::kill(pid, SIGKILL);
        }
    } end_browser{pid_file};

    // The pipe's reader ends once the whole output has reached it; the script ends with the
    // program's exit status.
    ASSERT_TRUE(rig.start_program("bash", {"-c", "set -o pipefail; \"$0\" 2>&1 | cat >&2", binary_dir() + "/zyq"}))
        << rig.err();
    ASSERT_TRUE(window.click("Sign In")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(wait_until([&] { return !read_file(pid_file).empty(); }, 30000)) << rig.err();
    ASSERT_TRUE(window.shown("Authenticating...")) << window.error().toStdString() << rig.err();

    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
    rig.read_stderr();  // what came so far, should the output not have ended
    EXPECT_NE(rig.err().find("Zyq Desk v2 shutting down"), std::string::npos) << rig.err();
    for (const char* line : {"browser output line", "browser error line"})
        EXPECT_EQ(rig.err().find(line), std::string::npos) << rig.err();
    EXPECT_EQ(::kill(pid_t(std::atoi(read_file(pid_file).c_str())), 0), 0) << "the browser has ended";
}

}  // namespace
}  // namespace zyq::testing
