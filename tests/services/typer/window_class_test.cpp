// The focused window's class: the four commands asked in order (stand-ins on PATH), the two
// searches over their answers, the display asked last, and the terminal table's choice of paste
// keys. The class read from real X windows is tested in typer_x11_test and tests/x11.

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "fakes.h"
#include "services/typer/paste.h"
#include "support/fake_commands.h"
#include "support/log_capture.h"

namespace zyq::typer {
namespace {

using ::testing::ElementsAre;
using zyq::testing::FakeCommands;
using zyq::testing::LogCapture;
using namespace std::chrono_literals;

// The probes' share a test gives when it needs their answers: shell stand-ins that start in
// milliseconds may take seconds on a busy machine, and a probe that runs past the share is no
// answer. A test of the share itself gives a shorter one and a probe that never answers.
constexpr std::chrono::milliseconds kAnswerLimit = 20s;

const std::map<std::string, std::vector<std::string>> kProbeArguments = {
    {"xdotool", {"getactivewindow", "getwindowclassname"}},
    {"kdotool", {"getactivewindow", "getwindowclassname"}},
    {"swaymsg", {"-t", "get_tree"}},
    {"hyprctl", {"activewindow", "-j"}},
};

TEST(DetectWindowClass, AsksTheCommandsInOrderThenTheDisplay) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> commands;  // stand-in: what it does after recording
        std::optional<std::string> display;           // what the display says, asked last
        std::optional<std::string> expected;
        const char* log;
        std::vector<std::string> asked;
        std::chrono::milliseconds limit = kAnswerLimit;
    };
    const Case cases[] = {
        {"none installed", {}, std::nullopt, std::nullopt, "Could not detect window class", {}},
        {"xdotool, trimmed",
         {{"xdotool", "printf '  Alacritty \\n'"}, {"kdotool", "echo konsole"}},
         "XTerm", "Alacritty", "Got window class: Alacritty (xdotool)", {"xdotool"}},
        {"xdotool prints only white space",
         {{"xdotool", "printf ' \\n\\t'"}, {"kdotool", "echo org.kde.konsole"}},
         std::nullopt, "org.kde.konsole", "Got window class: org.kde.konsole (kdotool)", {"xdotool", "kdotool"}},
        {"xdotool fails",
         {{"xdotool", "echo kitty; exit 1"}, {"kdotool", "echo konsole"}},
         std::nullopt, "konsole", "Got window class: konsole (kdotool)", {"xdotool", "kdotool"}},
        {"output that is not UTF-8",
         {{"xdotool", "printf '\\377kitty'"}, {"swaymsg", R"(echo '{"app_id":"foot","focused":true}')"}},
         std::nullopt, "foot", "Got window class: foot (sway)", {"xdotool", "swaymsg"}},
        {"focused marker with a blank after the colon",
         {{"swaymsg", R"(echo '{"app_id":"foot","focused": true}')"}, {"hyprctl", R"(echo '{"class":"kitty"}')"}},
         std::nullopt, "kitty", "Got window class: kitty (hyprland)", {"swaymsg", "hyprctl"}},
        {"empty Hyprland class ends the search",
         {{"hyprctl", R"(echo '{"class":"","title":""}')"}},
         "XTerm", "", "Got window class:  (hyprland)", {"hyprctl"}},
        {"no command tells, the display does",
         {{"xdotool", "exit 1"}, {"hyprctl", "echo '{}'"}},
         "XTerm", "XTerm", "Got window class: XTerm (x11)", {"xdotool", "hyprctl"}},
        // The probes share their time: a hung one is killed at its end, and the rest not asked.
        {"hung probe uses up the probes' time",
         {{"xdotool", "exec /bin/sleep 60"}, {"kdotool", "echo Code"}},
         "XTerm", "XTerm", "Got window class: XTerm (x11)", {"xdotool"}, 3s},
    };
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    auto& logs = LogCapture::install();
    for (const auto& c : cases) {
        FakeCommands fakes;
        fakes.isolate();
        for (const auto& [name, then] : c.commands) fakes.add(name, then);
        synth.window_class = c.display;
        logs.clear();

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(detect_window_class(synth, c.limit), c.expected) << c.what;
        // The hung probe would take its whole minute.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit * 3) << c.what;
        EXPECT_EQ(logs.messages(), std::vector<std::string>{c.log}) << c.what;
        for (const auto& [name, args] : kProbeArguments) {
            const bool asked = std::find(c.asked.begin(), c.asked.end(), name) != c.asked.end();
            using Calls = std::vector<std::vector<std::string>>;
            EXPECT_EQ(fakes.calls(name), asked ? Calls{args} : Calls{})
                << c.what << ": " << name;
        }
    }
}

// Processes other than this one that run with the stand-ins' PATH: every stand-in and whatever
// it started, wherever it was reparented to.
std::vector<pid_t> processes_on_path(const std::string& dir) {
    const QByteArray needle = QByteArray("PATH=") + QByteArray::fromStdString(dir) + '\0';
    std::vector<pid_t> found;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number || pid == ::getpid()) continue;
        QFile environ("/proc/" + name + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(needle)) found.push_back(pid);
    }
    return found;
}

// Waits (a while, for SIGKILLs in flight) until none is left; gives how many were.
size_t processes_left(const std::string& dir) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processes_on_path(dir).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto left = processes_on_path(dir);
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    return left.size();
}

// Probes that hang, leave children behind, print a huge class or look at what they inherited:
// every paste still takes at most the probes' share, leaves no process behind and logs a few
// hundred bytes, not the class. The children run past the longest share.
TEST(DetectWindowClass, MisbehavingProbesAreBoundedAndLeaveNothing) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> commands;
        std::optional<std::string> expected;
        std::chrono::milliseconds limit = kAnswerLimit;
    };
    const std::string hang = "exec /bin/sleep 60";
    const Case cases[] = {
        // Each probe given its own share would take four.
        {"four probes that never exit",
         {{"xdotool", hang}, {"kdotool", hang}, {"swaymsg", hang}, {"hyprctl", hang}}, std::nullopt, 3s},
        {"a child holds the probe's output", {{"xdotool", "/bin/sleep 60 & echo Code"}}, "Code"},
        {"a child of a hung probe", {{"xdotool", "/bin/sleep 60 & /bin/sleep 60"}}, std::nullopt, 3s},
        {"a 1 MB class", {{"xdotool", "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' x"},
                          {"kdotool", "echo Code"}},
         "Code"},
        // ls lists what it inherited through the stand-in, and the folder it reads.
        {"a probe that lists its descriptors", {{"xdotool", "/bin/ls -l /proc/self/fd >\"$0.fds\"; echo Code"}},
         "Code"},
    };
    // A descriptor open without close-on-exec, as some libraries leave them.
    const int leaky = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 3);
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    zyq::testing::FakeClipboard clipboard(ops);
    auto& logs = LogCapture::install();
    for (const auto& c : cases) {
        FakeCommands fakes;
        fakes.isolate();
        for (const auto& [name, then] : c.commands) fakes.add(name, then);
        logs.clear();
        constexpr int kPastes = 2;
        for (int i = 0; i < kPastes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            paste_text(synth, clipboard, "hello", nullptr, c.limit);
            EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit * 3) << c.what;
        }
        EXPECT_EQ(logs.count("Got window class: Code (xdotool)") + logs.count("Got window class: Code (kdotool)"),
                  c.expected ? size_t(kPastes) : 0u)
            << c.what;
        EXPECT_LT(logs.everything().size(), size_t(kPastes) * 1000) << c.what;
        EXPECT_EQ(processes_left(fakes.dir()), 0u) << c.what;
        if (std::ifstream listed(fakes.dir() + "/xdotool.fds"); listed) {
            std::set<std::string> inherited;
            for (std::string line; std::getline(listed, line);) {
                const size_t arrow = line.find(" -> ");
                if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0) continue;
                inherited.insert(line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1));
            }
            EXPECT_EQ(inherited, (std::set<std::string>{"0", "1", "2"})) << c.what;
        }
        ops->take();
    }
    ::close(leaky);
}

TEST(TreeSearch, ReadsTheTextAroundTheFirstFocusedMarker) {
    const std::string before_400(400, '.'), before_600(600, '.');
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"app_id":"null","window_properties":{"class":"Firefox"},"focused":true})", "Firefox"},
        {R"({"app_id":null,"window_properties":{"class":"Firefox"},"focused":true})", "Firefox"},
        {R"({"app_id":"","window_properties":{"class":"XTerm"},"focused":true})", "XTerm"},
        // An app id up to 500 bytes before the marker is found first.
        {R"({"app_id":"foot",)" + before_400 + R"("focused":true,"class":"late"})", "foot"},
        {R"({"app_id":"far",)" + before_600 + R"("focused":true,"class":"near"})", "near"},
        // A marker near the end: the window ends with the text.
        {R"({"focused":true,"class":"end"})", "end"},
        // The app id's closing quote lies past the window's end, 100 bytes after the marker.
        {R"({"class":"kept","focused":true,)" + std::string(60, ' ') + R"("app_id":")" + std::string(40, 'x') + "\"}",
         "kept"},
        {R"({"class":"","focused":true})", ""},
        {R"({"app_id":"a\"b","focused":true})", "a\\"},  // no escape is decoded
        {R"({"app_id":"foot","focused": true})", std::nullopt},
        {R"({"focused":true,"app_id":"null"})", std::nullopt},
        {R"({"focused":false})", std::nullopt},
    };
    for (const auto& [tree, expected] : cases) EXPECT_EQ(sway_focused_class(tree), expected) << tree;
}

TEST(ActiveWindowSearch, TakesTheFirstClassValue) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"address":"0x1","class":"kitty","title":"~","initialClass":"x"})", "kitty"},
        {R"({"class":"","title":""})", ""},
        {R"({"class": "kitty"})", std::nullopt},
        {R"({"class":"unterminated)", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(hyprland_active_class(answer), expected) << answer;
}

TEST(TerminalTable, MatchesLowerCasedSubstrings) {
    for (const char* cls : {"Alacritty", "WezTerm", "org.wezfurlong.wezterm", "Firstapp", "XTerm",
                            "st-256color", "Gnome-terminal", "KONSOLE", "ptyxis", "foot"})
        EXPECT_TRUE(is_terminal_class(cls)) << cls;
    for (const char* cls : {"Texteditor", "", "ZyqNotepad", "firefox", "Code"})
        EXPECT_FALSE(is_terminal_class(cls)) << cls;
}

// Each paste asks afresh: the same command answering otherwise changes the keys.
TEST(PasteKeys, ClassAskedForEveryPasteChoosesTheKeys) {
    FakeCommands fakes;
    fakes.isolate();
    const std::string answer = fakes.dir() + "/answer";
    fakes.add("xdotool", "/bin/cat '" + answer + "'");
    auto ops = std::make_shared<zyq::testing::OpLog>();
    zyq::testing::FakeSynth synth(ops);
    zyq::testing::FakeClipboard clipboard(ops);
    const auto answer_with = [&](const char* cls) { std::ofstream(answer) << cls << "\n"; };

    answer_with("Alacritty");
    paste_text(synth, clipboard, "ls", nullptr, kAnswerLimit);
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press Shift",
                                         "press v", "release v", "release Shift",
                                         "release Control", "close"));
    answer_with("Texteditor");
    paste_text(synth, clipboard, "ls", nullptr, kAnswerLimit);
    EXPECT_THAT(ops->take(), ElementsAre("open", "set ls", "press Control", "press v",
                                         "release v", "release Control", "set ls", "close"));
    EXPECT_EQ(fakes.calls("xdotool").size(), 2u);
}

TEST(PasteKeys, FailedShiftPressReleasesControlAndStops) {
    FakeCommands fakes;
    fakes.isolate();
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
