// Finding the focused window's class through fake desktop commands on PATH, the searches of
// their answers, and the terminal table's choice of paste keys.

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "fakes.h"
#include "support/log_capture.h"
#include "services/typer/paste.h"

namespace zyq::typer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zyq::testing::LogCapture;

struct FakeCommand {
    std::string name;
    std::string output;
    int status = 0;
};

// A directory of fake probe commands, the only one on PATH while it lives. Each command
// notes its arguments in "calls" and prints its canned output.
class FakeDesktop {
public:
    explicit FakeDesktop(const std::vector<FakeCommand>& commands) {
        EXPECT_TRUE(dir_.isValid());
        for (const auto& c : commands) {
            write(c.name + ".out", c.output);
            write(c.name, "#!/bin/sh\necho \"" + c.name + " $*\" >> '" + path("calls") +
                              "'\n/bin/cat '" + path(c.name + ".out") + "'\nexit " +
                              std::to_string(c.status) + "\n");
            QFile::setPermissions(QString::fromStdString(path(c.name)),
                                  QFile::ReadOwner | QFile::ExeOwner);
        }
        old_path_ = std::getenv("PATH");
        setenv("PATH", dir_.path().toUtf8().constData(), 1);
        // No X display either: the last probe, which asks the display itself, finds nothing.
        if (const char* display = std::getenv("DISPLAY")) old_display_ = display;
        unsetenv("DISPLAY");
    }
    ~FakeDesktop() {
        setenv("PATH", old_path_.c_str(), 1);
        if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
    }

    std::vector<std::string> calls() const {
        QFile f(QString::fromStdString(path("calls")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        std::vector<std::string> out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(line.toStdString());
        return out;
    }

private:
    std::string path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    void write(const std::string& name, const std::string& text) {
        QFile f(QString::fromStdString(path(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
    }

    QTemporaryDir dir_;
    std::string old_path_;
    std::optional<std::string> old_display_;
};

const char* kXdotoolCall = "xdotool getactivewindow getwindowclassname";
const char* kKdotoolCall = "kdotool getactivewindow getwindowclassname";
const char* kSwayCall = "swaymsg -t get_tree";
const char* kHyprCall = "hyprctl activewindow -j";

struct ProbeCase {
    const char* name;
    std::vector<FakeCommand> commands;
    std::optional<std::string> expected;
    std::vector<std::string> calls;
    const char* log;
};

TEST(DetectWindowClass, TriesTheProbesInOrder) {
    const std::string sway_tree =
        R"({"nodes":[{"id":5,"app_id":"foot","name":"~","focused":true},)"
        R"({"id":4,"focused":false,"app_id":"other"}]})";
    const ProbeCase cases[] = {
        {"xdotool answers", {{"xdotool", "  XTerm \n"}, {"kdotool", "konsole"}},
         "XTerm", {kXdotoolCall}, "Got window class: XTerm (xdotool)"},
        {"blank xdotool, kdotool answers", {{"xdotool", " \n\t"}, {"kdotool", "konsole\n"}},
         "konsole", {kXdotoolCall, kKdotoolCall}, "Got window class: konsole (kdotool)"},
        {"failing xdotool, no kdotool, sway",
         {{"xdotool", "Firefox", 1}, {"swaymsg", sway_tree}},
         "foot", {kXdotoolCall, kSwayCall}, "Got window class: foot (sway)"},
        {"xdotool not UTF-8, sway finds nothing, hyprland",
         {{"xdotool", "\xff\xfe"}, {"swaymsg", R"({"focused": true,"app_id":"x"})"},
          {"hyprctl", R"({"address":"0x1","class":"kitty","title":"t"})"}},
         "kitty", {kXdotoolCall, kSwayCall, kHyprCall}, "Got window class: kitty (hyprland)"},
        {"hyprland with an empty class", {{"hyprctl", R"({"class":"","title":""})"}},
         "", {kHyprCall}, "Got window class:  (hyprland)"},
        {"nothing installed", {}, std::nullopt, {}, "Could not detect window class"},
        {"every probe fails",
         {{"xdotool", "", 1}, {"kdotool", "", 1}, {"swaymsg", "", 1}, {"hyprctl", "{}"}},
         std::nullopt, {kXdotoolCall, kKdotoolCall, kSwayCall, kHyprCall},
         "Could not detect window class"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& logs = LogCapture::install();
        logs.clear();
        FakeDesktop desktop(c.commands);
        EXPECT_EQ(detect_window_class(), c.expected);
        EXPECT_THAT(desktop.calls(), ElementsAreArray(c.calls));
        EXPECT_EQ(logs.count(c.log), 1u);
    }
}

TEST(SwayTreeSearch, ReadsTheWindowAroundTheFocusedMarker) {
    const std::string pad(600, ' ');
    struct Case {
        const char* name;
        std::string tree;
        std::optional<std::string> expected;
    } cases[] = {
        {"null app id falls back to the class",
         R"({"app_id":"null","window_properties":{"class":"XTerm"},"focused":true})", "XTerm"},
        {"app id before the marker, within 500 bytes",
         R"({"app_id":"foot",)" + std::string(400, ' ') + R"("focused":true})", "foot"},
        {"app id more than 500 bytes before the marker is out of reach",
         R"({"app_id":"foot",)" + pad + R"("focused":true,"class":"Late"})", "Late"},
        {"an earlier app id in the window wins",
         R"({"app_id":"first"},{"focused":true,"app_id":"second"})", "first"},
        {"marker in the last 100 bytes: the window ends with the text",
         pad + R"({"focused":true,"app_id":"foot"})", "foot"},
        {"app id without its closing quote, then no class",
         pad + R"({"focused":true,"app_id":"foo)", std::nullopt},
        {"empty app id falls back to the class, which may be empty",
         R"({"focused":true,"app_id":"","class":""})", ""},
        {"a blank after the colon is not the marker",
         R"({"focused": true,"app_id":"foot"})", std::nullopt},
        {"no marker at all", R"({"app_id":"foot"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sway_focused_class(c.tree), c.expected) << c.name;
}

TEST(HyprlandSearch, TakesTheFirstClassValue) {
    EXPECT_EQ(hyprland_active_class(R"({"class":"Alacritty","initialClass":"x"})"), "Alacritty");
    EXPECT_EQ(hyprland_active_class(R"({"class":""})"), "");
    EXPECT_EQ(hyprland_active_class(R"({"class":"open)"), std::nullopt);
    EXPECT_EQ(hyprland_active_class("{}"), std::nullopt);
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
    {
        FakeDesktop desktop(std::vector<FakeCommand>{{"xdotool", "Alacritty\n"}});
        paste_text(synth, clipboard, "ls");
    }
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press Shift",
                                         "press v", "release v", "release Shift",
                                         "release Control", "close"));
    {
        FakeDesktop desktop(std::vector<FakeCommand>{{"xdotool", "Texteditor\n"}});
        paste_text(synth, clipboard, "ls");
    }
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
    {
        FakeDesktop desktop(std::vector<FakeCommand>{{"xdotool", "kitty"}});
        paste_text(synth, clipboard, "ls");
    }
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press Shift (failed)",
                                         "release Control", "close"));
    EXPECT_EQ(clipboard.content, "ls");
    EXPECT_EQ(logs.count("Terminal detected, using Ctrl+Shift+V"), 1u);
    EXPECT_EQ(logs.count("Failed to press Shift: fake failure of press Shift"), 1u);
}

}  // namespace
}  // namespace zyq::typer
