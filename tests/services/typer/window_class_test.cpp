// What is logged of the focused window's class, and the terminal table's choice of paste keys.
// The class read from real X windows is tested in typer_x11_test.

#include <gmock/gmock.h>

#include "fakes.h"
#include "support/log_capture.h"
#include "services/typer/paste.h"

namespace zyq::typer {
namespace {

using ::testing::ElementsAre;
using zyq::testing::LogCapture;

TEST(DetectWindowClass, LogsWhatTheDisplaySays) {
    struct Case {
        std::optional<std::string> cls;
        const char* log;
    };
    const Case cases[] = {
        {"XTerm", "Got window class: XTerm (x11)"},
        {std::nullopt, "Could not detect window class"},
    };
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    auto& logs = LogCapture::install();
    for (const auto& c : cases) {
        logs.clear();
        synth.window_class = c.cls;
        EXPECT_EQ(detect_window_class(synth), c.cls);
        EXPECT_EQ(logs.count(c.log), 1u) << c.log;
    }
}

TEST(TerminalTable, MatchesLowerCasedSubstrings) {
    for (const char* cls : {"Alacritty", "WezTerm", "org.wezfurlong.wezterm", "Firstapp", "XTerm",
                            "st-256color", "Gnome-terminal", "KONSOLE", "ptyxis", "foot"})
        EXPECT_TRUE(is_terminal_class(cls)) << cls;
    for (const char* cls : {"Texteditor", "", "ZyqNotepad", "firefox", "Code"})
        EXPECT_FALSE(is_terminal_class(cls)) << cls;
}

TEST(PasteKeys, TerminalGetsCtrlShiftV) {
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    zyq::testing::FakeClipboard clipboard(ops);
    synth.window_class = "Alacritty";
    paste_text(synth, clipboard, "ls");
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press Shift",
                                         "press v", "release v", "release Shift",
                                         "release Control", "close"));
    synth.window_class = "Texteditor";
    paste_text(synth, clipboard, "ls");
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press v",
                                         "release v", "release Control", "set ls", "close"));
}

TEST(PasteKeys, FailedShiftPressReleasesControlAndStops) {
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    zyq::testing::FakeClipboard clipboard(ops);
    clipboard.content = "A";
    synth.fail("press Shift", 1);
    auto& logs = LogCapture::install();
    logs.clear();
    synth.window_class = "kitty";
    paste_text(synth, clipboard, "ls");
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press Shift (failed)",
                                         "release Control", "close"));
    EXPECT_EQ(clipboard.content, "ls");
    EXPECT_EQ(logs.count("Terminal detected, using Ctrl+Shift+V"), 1u);
    EXPECT_EQ(logs.count("Failed to press Shift: fake failure of press Shift"), 1u);
}

}  // namespace
}  // namespace zyq::typer
