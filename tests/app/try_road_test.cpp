// scripts/try as a newcomer runs it, on a private X display and session bus with the speech
// microphone, a browser stand-in as xdg-open and another program's text window: signed out, the
// hotkey records and a canned sentence of the try hub arrives in the focused window, and so do
// the words shown when Ctrl+F10 ends a sentence and when the recording stops; Sign In
// completes against the identity server the script started and the record button shows; the
// language list comes from the try hub. Closing the window ends the script and everything it
// started; the next try starts signed in. The script runs from a copy of the tree whose install
// and build steps are stand-ins, so the test installs and builds nothing; the window is read
// over AT-SPI as a screen reader reads it.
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

// The final texts the program logged, in order.
std::vector<std::string> logged_finals(ProgramRig& rig) {
    static const QRegularExpression final_line(R"(zyq_desk_v2::app: Recognized: (.*) text=\1 message_template\.text=)");
    std::vector<std::string> out;
    for (const auto& line : rig.program_lines()) {
        const auto m = final_line.match(QString::fromStdString(line));
        if (m.hasMatch()) out.push_back(m.captured(1).toStdString());
    }
    return out;
}

// The try hub's sentences, in the order it speaks them.
const std::vector<std::string> kSentences = {"hello from the test hub", "this text was pasted by voice",
                                             "one more sentence for you",
                                             "the quick brown fox jumps over the lazy dog"};

// `text` is the first words of `sentence`: at least one, whole words only.
bool first_words_of(const std::string& text, const std::string& sentence) {
    return !text.empty() && sentence.starts_with(text) &&
           (text.size() == sentence.size() || sentence[text.size()] == ' ');
}

// A copy of the tree with one script, whose install and build steps are stand-ins, the build
// and the tests' folders being the real ones.
void make_tree(const fs::path& tree, const char* script) {
    fs::create_directories(tree / "scripts");
    fs::copy_file(source_dir() / script, tree / script);
    fs::copy_file(source_dir() / "scripts/steps.bash", tree / "scripts/steps.bash");
    for (const char* stand_in : {"scripts/install-deps", "scripts/build"}) {
        std::ofstream(tree / stand_in) << "#!/bin/sh\nexit 0\n";
        fs::permissions(tree / stand_in, fs::perms::owner_all);
    }
    fs::create_directory_symlink(binary_dir().toStdString(), tree / "build");
    fs::create_directory_symlink(source_dir() / "tests", tree / "tests");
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

        make_tree(tree, "scripts/try");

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
    // Once the next sentence's first word shows, Ctrl+F10 ends the sentence there: its words
    // so far are pasted, and the next stream speaks the next sentence.
    ASSERT_TRUE(window.gone("Recognized")) << window.error().toStdString() << rig.err();
    ASSERT_TRUE(press("ctrl+F10"));
    ASSERT_TRUE(rig.wait_for_log("End sentence signal received")) << rig.err();
    ASSERT_TRUE(wait_until([&] { return logged_finals(rig).size() >= 2; })) << rig.err();
    // Once a word of the new stream's sentence shows, Ctrl+F11 stops: its words so far are
    // pasted too. The hub has words of that sentence from then on, so a final text follows:
    // the words said by the stop, or the whole sentence if the hub finishes it first.
    ASSERT_TRUE(wait_until([&] {
        rig.read_stderr();
        return rig.err().find("SignalR stream started") != rig.err().rfind("SignalR stream started");
    })) << rig.err();
    size_t before_stop = 0;
    ASSERT_TRUE(wait_until([&] {
        before_stop = logged_finals(rig).size();
        return first_words_of(shown_text(rig.env()), kSentences[before_stop % kSentences.size()]);
    }, 120000)) << shown_text(rig.env()) << rig.err();
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(rig.wait_for_log("Stopping recording session")) << rig.err();
    ASSERT_TRUE(wait_until([&] { return logged_finals(rig).size() > before_stop; })) << rig.err();

    // Every final text is the first words of the next sentence, and is pasted.
    const std::vector<std::string> finals = logged_finals(rig);
    std::string pasted;
    for (size_t i = 0; i < finals.size(); ++i) {
        EXPECT_TRUE(first_words_of(finals[i], kSentences[i % kSentences.size()])) << finals[i];
        pasted += as_typed(finals[i]);
    }
    ASSERT_TRUE(wait_until([&] { return rig.typed() == pasted; })) << rig.typed() << "\n" << pasted;
    EXPECT_EQ(rig.err().find("may have been lost"), std::string::npos) << rig.err();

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

// scripts/run as a newcomer's first command: the program against loopback origins, its log
// export taken by a sink on 127.0.0.1 that the script started, so no export fails, at exit
// either; the sink ends with the program, however it ends.
class RunRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        const fs::path tree = fs::path(rig.home()) / "tree";
        make_tree(tree, "scripts/run");
        rig.env().remove("ZYQ_CONFIG");
        ASSERT_TRUE(rig.start_program("bash", {QString::fromStdString((tree / "scripts/run").string())})) << rig.err();
        sink = logged_port(rig.err(), "Seq logging enabled: ");
        ASSERT_NE(sink, 0) << rig.err();
        EXPECT_NE(sink, 9) << rig.err();
    }

    ProgramRig rig;
    uint16_t sink = 0;
};

TEST_F(RunRoad, TheLogExportReachesTheScriptsOwnSinkAndNoExportFails) {
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();

    const std::string& log = rig.err();
    EXPECT_NE(log.find("Configuration loaded: Production, http://127.0.0.1:9 "), std::string::npos) << log;
    EXPECT_EQ(log.find("otlp_export"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error flushing logger provider"), std::string::npos) << log;
    EXPECT_FALSE(loopback_port_accepts(sink));
}

// A SIGTERM to the script takes the program's own shut-down, and the script ends with its status.
TEST_F(RunRoad, SigtermToTheScriptEndsItWithTheProgramsShutDownAndStatusZero) {
    ASSERT_EQ(rig.signal_and_wait(SIGTERM), 0) << rig.err();
    EXPECT_NE(rig.err().find("Zyq Desk v2 shutting down"), std::string::npos) << rig.err();
    EXPECT_FALSE(loopback_port_accepts(sink));
}

}  // namespace
}  // namespace zyq::testing
