// The typer's text processing and job handling, with recording fakes and no window probes.

#include <gmock/gmock.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <thread>

#include "fakes.h"
#include "support/log_capture.h"
#include "services/typer/typer.h"

namespace zyq::typer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zyq::testing::FakeClipboard;
using zyq::testing::FakeSynth;
using zyq::testing::LogCapture;
using zyq::testing::OpLog;

struct ProcessCase {
    const char* text;
    TyperConfig config;
    const char* expected;
};

TEST(ProcessText, CapitalisesFirstCharacterAndAddsSpace) {
    const TyperConfig on{true, true};
    const ProcessCase cases[] = {
        {"hello world.", on, "Hello world. "},
        {"", on, " "},
        {"élan", on, "Élan "},
        {"ßa", on, "SSa "},        // full mapping, more than one character
        {"ǆemal", on, "Ǆemal "},   // upper case, not title case
        {"1st", on, "1st "},
        {"ends ", on, "Ends  "},
        {"\xF0\x90\x90\xA8x", on, "\xF0\x90\x90\x80x "},  // Deseret, outside the BMP
        {"hello", {false, false}, "hello"},
        {"hello", {true, false}, "hello "},
        {"hello", {false, true}, "Hello"},
        {"", {false, true}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_text(c.text, c.config), c.expected) << c.text;
}

TEST(StripControlCharacters, DropsControlsAndTurnsTabsAndLineBreaksIntoOneSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"ls\n", "ls "},  // a paste never ends with Enter
        {"a\tb", "a b"},
        {"a\r\nb", "a b"},
        {"a\rb\vc\fd", "a b c d"},
        {"a\u0085b\u2028c\u2029d", "a b c d"},  // NEL and the Unicode line separators
        {"x\x1b[201~y\x7f\x01z", "x[201~yz"},
        {"\x1b]0;title\x07\x1b[2J", "]0;title[2J"},
        {"a\u009b31mb\u0080", "a31mb"},  // C1, CSI among them
        {"привет мир", "привет мир"},
        {std::string("a\0b", 3), "ab"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_characters(in), out) << in;
}

class TyperWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // No window-class command can be found and there is no display to ask: every paste
        // is a plain Ctrl+V.
        ASSERT_TRUE(empty_path_.isValid());
        old_path_ = std::getenv("PATH");
        setenv("PATH", empty_path_.path().toUtf8().constData(), 1);
        unsetenv("DISPLAY");
        LogCapture::install().clear();
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    // Queues the jobs, closes the queue and runs the worker on this thread until it ends.
    void run(std::vector<TyperJob> jobs, TyperConfig config = {}, std::stop_token stop = {},
             std::shared_ptr<PastePace> pace = nullptr) {
        auto [tx, rx] = channel<TyperJob>();
        for (auto& j : jobs) ASSERT_TRUE(tx.send(std::move(j)));
        tx.reset();
        typer_worker(stop, std::move(rx), config, clipboard, [this] {
            if (synth_fails) return Result<std::unique_ptr<KeySynthesizer>>(Error("no display"));
            return Result<std::unique_ptr<KeySynthesizer>>(std::move(synth));
        }, std::move(pace));
    }

    // A worker owns its synthesiser; a second run needs a fresh one.
    void run_again_with_new_synth() {
        synth = std::make_unique<FakeSynth>(ops);
        synth_raw = synth.get();
    }

    std::vector<std::string> paste(const std::string& text) {
        return {"open", "set " + text, "press Control", "press v", "release v", "release Control"};
    }

    std::shared_ptr<OpLog> ops = std::make_shared<OpLog>();
    std::unique_ptr<FakeSynth> synth = std::make_unique<FakeSynth>(ops);
    FakeSynth* synth_raw = synth.get();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(ops);
    bool synth_fails = false;
    QTemporaryDir empty_path_;
    std::string old_path_;
};

TEST_F(TyperWorker, HandlesEveryKindOfJobInOrderAndDrainsTheQueue) {
    run({TypeText{"hello world."}, Configure{{false, false}}, TypeText{"hello"},
         Configure{{true, false}}, TypeText{"hello"}, TypeRaw{"raw text"}, Backspaces{0},
         Backspaces{2}, Replace{3, "abc"}});

    std::vector<std::string> expected = {"press Shift", "release Shift"};  // the probe
    auto add = [&](std::vector<std::string> v) {
        expected.insert(expected.end(), v.begin(), v.end());
    };
    add(paste("Hello world. "));
    add({"close"});
    add(paste("hello"));
    // From here on the clipboard's earlier text, the first paste's, comes back each time.
    const std::vector<std::string> restore = {"set Hello world. ", "close"};
    add(restore);
    add(paste("hello "));
    add(restore);
    add(paste("raw text"));
    add(restore);
    add({"press BackSpace", "release BackSpace", "press BackSpace", "release BackSpace"});
    add({"press BackSpace", "release BackSpace", "press BackSpace", "release BackSpace",
         "press BackSpace", "release BackSpace"});
    add(paste("abc"));
    add(restore);
    EXPECT_THAT(ops->take(), ElementsAreArray(expected));

    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Typing text: Hello world. "), 1u);
    EXPECT_EQ(logs.count("Typer configuration updated"), 2u);
    EXPECT_EQ(logs.count("Typing raw text: raw text"), 1u);
    EXPECT_EQ(logs.count("Sending backspaces: 0"), 1u);
    EXPECT_EQ(logs.count("Replacing chars: 3 backspaces, abc"), 1u);
    EXPECT_EQ(logs.messages().back(), "Typer worker: channel closed, exiting");
}

TEST_F(TyperWorker, PastesTextWithoutControlCharacters) {
    run({TypeText{"ls\n\x1b[201~rm\t-rf"}, TypeRaw{"a\r\nb"}, Replace{0, "c\x7f\n"}});
    auto done = ops->take();
    // A line break becomes a space: nothing ends the pasted line.
    EXPECT_THAT(done, ::testing::Contains("set Ls [201~rm -rf "));
    EXPECT_THAT(done, ::testing::Contains("set a b"));
    EXPECT_THAT(done, ::testing::Contains("set c "));
}

TEST_F(TyperWorker, ClipboardWithoutTextKeepsThePastedText) {
    clipboard->content.reset();
    run({TypeText{"one"}});
    EXPECT_EQ(clipboard->content, "One ");
    clipboard->content = "A";
    run_again_with_new_synth();
    run({TypeText{"two"}});
    EXPECT_EQ(clipboard->content, "A");
}

// A Copy (or another program) that lands while the paste waits for the window keeps its text.
TEST_F(TyperWorker, PreviousTextComesBackOnlyWhileTheClipboardHoldsThePastedText) {
    clipboard->content = "A";
    clipboard->while_waiting = [](FakeClipboard& c) { c.set_by_someone_else("copied"); };
    run({TypeText{"one"}});
    EXPECT_EQ(clipboard->content, "copied");
    EXPECT_THAT(ops->take(), ElementsAre("press Shift", "release Shift", "open", "set One ", "press Control",
                                         "press v", "release v", "release Control", "someone else sets copied",
                                         "close"));
}

// Texts of a recording that stopped more than 3 s ago are dropped, every run of them with one
// warning that counts it; the next recording's texts are pasted.
TEST_F(TyperWorker, TextsPastTheirDeadlineAreDroppedAndCounted) {
    auto running = std::make_shared<PasteDeadline>();
    auto stopped = std::make_shared<PasteDeadline>();
    stopped->set(std::chrono::steady_clock::now());
    running->set(std::chrono::steady_clock::now() + std::chrono::hours(1));
    run({TypeText{"a", running}, TypeText{"b", stopped}, TypeText{"c", stopped}, TypeText{"d"},
         TypeText{"e", stopped}, Backspaces{0}});
    std::vector<std::string> expected = {"press Shift", "release Shift"};
    auto add = [&](std::vector<std::string> v) { expected.insert(expected.end(), v.begin(), v.end()); };
    add(paste("A "));
    add({"close"});
    add(paste("D "));
    add({"set A ", "close"});  // the clipboard held the first paste's text
    EXPECT_EQ(ops->take(), expected);
    auto& log = LogCapture::install();
    EXPECT_EQ(log.count("Dropped 2 queued texts: the recording stopped more than 3 s ago"), 1u);
    EXPECT_EQ(log.count("Dropped 1 queued texts: the recording stopped more than 3 s ago"), 1u);
    EXPECT_EQ(log.count("Sending backspaces: 0"), 1u);
}

// A deadline that passes while the paste is being prepared: no keys, the clipboard put back,
// and the log says that the text taken for the paste was dropped, not a queued one.
TEST_F(TyperWorker, DeadlinePassingBeforeTheKeysStopsThePaste) {
    auto until = std::make_shared<PasteDeadline>();
    clipboard->content = "A";
    clipboard->after_set = [&](FakeClipboard&) { until->set(std::chrono::steady_clock::now()); };
    run({TypeText{"late", until}});
    EXPECT_EQ(ops->take(), (std::vector<std::string>{"press Shift", "release Shift", "open", "set Late ", "set A",
                                                     "close"}));
    EXPECT_EQ(clipboard->content, "A");
    auto& log = LogCapture::install();
    EXPECT_EQ(log.count("Dropped the text being pasted: the recording stopped more than 3 s ago while the paste "
                        "waited for the window's class or a held key, so no paste keys were sent"),
              1u);
    EXPECT_FALSE(log.mentions("queued texts"));
}

// Each paste is timed, the fetch wait of a slow window included, and every job is reported,
// pasted or dropped after its deadline: the pace's watcher hears of each, and a job counts as
// handled once its paste has ended, not while it runs. One slow paste (a second, far above a
// quick one even on a busy machine) among quick ones counts for its share of the mean.
TEST_F(TyperWorker, EveryJobIsReportedToThePace) {
    using namespace std::chrono_literals;
    auto pace = std::make_shared<PastePace>();
    std::vector<std::chrono::milliseconds> window_takes{0ms, 1000ms, 0ms, 0ms};
    size_t paste = 0;
    std::vector<uint64_t> handled_meanwhile;
    std::vector<PastePace::Recent> seen;
    clipboard->while_waiting = [&](FakeClipboard&) {
        handled_meanwhile.push_back(pace->handled());
        std::this_thread::sleep_for(window_takes.at(paste++));
    };
    pace->watch([&] { seen.push_back(pace->recent()); });
    auto passed = std::make_shared<PasteDeadline>();
    passed->set(std::chrono::steady_clock::now());
    std::vector<TyperJob> jobs;
    for (size_t i = 0; i < window_takes.size(); ++i) jobs.push_back(TypeText{"t" + std::to_string(i)});
    jobs.push_back(TypeText{"late", passed});
    jobs.push_back(Configure{});
    EXPECT_EQ(pace->recent().mean, PastePace::Duration::zero());
    run(std::move(jobs), {}, {}, pace);
    EXPECT_EQ(handled_meanwhile, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(pace->handled(), window_takes.size() + 2);
    ASSERT_EQ(seen.size(), window_takes.size() + 2);
    EXPECT_GE(seen[1].slowest, 1000ms);
    EXPECT_LT(seen[1].mean, seen[1].slowest) << "of two pastes, the mean";
    // One slow paste among four counts for its share, however long the quick ones take here:
    // neither for none nor for every paste.
    EXPECT_GE(seen[3].mean, seen[3].slowest / 4);
    EXPECT_LT(seen[3].mean, seen[3].slowest);
    EXPECT_EQ(seen[5].mean, seen[3].mean) << "jobs without a paste are not pastes";
}

// What the recent pastes took: the mean and the slowest of those that ended within a few
// seconds of the newest, so a slow or given-up paste further back no longer counts once others
// follow it, while a window that stays slow keeps a slow pace, also when no paste has come for
// a while.
TEST(PastePace, TheMeanAndTheSlowestOfThePastesOfTheLastFewSeconds) {
    using namespace std::chrono_literals;
    using Clock = PastePace::Clock;
    struct Paste {
        std::chrono::milliseconds at;  // when it ended
        std::chrono::milliseconds took;
    };
    struct Case {
        const char* name;
        std::vector<Paste> pastes;
        std::chrono::milliseconds mean;
        std::chrono::milliseconds slowest;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0ms, 0ms},
        {"one", {{0ms, 400ms}}, 400ms, 400ms},
        {"one slow among quick ones", {{0ms, 70ms}, {100ms, 740ms}, {900ms, 80ms}, {1000ms, 50ms}}, 235ms, 740ms},
        {"half of them slow", {{0ms, 70ms}, {100ms, 740ms}, {900ms, 700ms}, {1000ms, 50ms}}, 390ms, 740ms},
        {"a given-up paste, then quick ones seconds later", {{0ms, 3000ms}, {8000ms, 70ms}, {8100ms, 60ms}}, 65ms, 70ms},
        {"a window that stays slow", {{0ms, 450ms}, {500ms, 470ms}, {1000ms, 460ms}, {9000ms, 480ms}}, 480ms, 480ms},
        {"more than it keeps", [] {
             std::vector<Paste> v(40, Paste{0ms, 90ms});
             v[0].took = 5000ms;  // pushed out by the newer ones
             return v;
         }(), 90ms, 90ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PastePace pace;
        const auto start = Clock::now();
        for (const auto& p : c.pastes) pace.finished(p.took, start + p.at);
        EXPECT_EQ(pace.recent().mean, c.mean);
        EXPECT_EQ(pace.recent().slowest, c.slowest);
        EXPECT_EQ(pace.handled(), c.pastes.size());
    }
}

// Closing the program: the paste in progress ends as usual, the rest is dropped and counted.
TEST_F(TyperWorker, StopFinishesThePasteInProgressAndDropsTheQueue) {
    std::stop_source closing;
    clipboard->while_waiting = [&](FakeClipboard&) { closing.request_stop(); };
    clipboard->content = "A";
    run({TypeText{"one"}, TypeText{"two"}, TypeText{"three"}, Configure{}}, {}, closing.get_token());
    auto expected = std::vector<std::string>{"press Shift", "release Shift"};
    auto p = paste("One ");
    expected.insert(expected.end(), p.begin(), p.end());
    expected.insert(expected.end(), {"set A", "close"});
    EXPECT_EQ(ops->take(), expected);
    auto& log = LogCapture::install();
    EXPECT_EQ(log.count("Dropped 2 queued texts: the program is closing"), 1u);
    EXPECT_EQ(log.count("Typer worker: channel closed, exiting"), 1u);
}

TEST_F(TyperWorker, ClipboardFailuresSendNoKeys) {
    clipboard->open_fails = true;
    run({TypeText{"x"}});
    EXPECT_THAT(ops->take(), ElementsAre("press Shift", "release Shift"));
    EXPECT_EQ(LogCapture::install().count("Failed to access clipboard: no clipboard here"), 1u);

    clipboard->open_fails = false;
    clipboard->set_fails = true;
    run_again_with_new_synth();
    run({TypeText{"x"}});
    EXPECT_THAT(ops->take(), ElementsAre("press Shift", "release Shift", "open", "close"));
    EXPECT_EQ(LogCapture::install().count("Failed to set clipboard text: clipboard refused"), 1u);
}

TEST_F(TyperWorker, FailedBackspaceEndsTheClicks) {
    synth_raw->fail("press BackSpace", 2);
    run({Backspaces{5}});
    EXPECT_THAT(ops->take(), ElementsAre("press Shift", "release Shift", "press BackSpace",
                                         "release BackSpace", "press BackSpace (failed)"));
    EXPECT_EQ(LogCapture::install().count(
                  "Failed to send backspace: fake failure of press BackSpace"),
              1u);
}

TEST_F(TyperWorker, FailedControlPressLeavesThePastedTextOnTheClipboard) {
    clipboard->content = "A";
    synth_raw->fail("press Control", 1);
    run({TypeRaw{"pasted"}});
    EXPECT_THAT(ops->take(), ElementsAre("press Shift", "release Shift", "open", "set pasted",
                                         "press Control (failed)", "close"));
    EXPECT_EQ(clipboard->content, "pasted");
    EXPECT_EQ(LogCapture::install().count(
                  "Failed to press modifier: fake failure of press Control"),
              1u);
}

TEST_F(TyperWorker, FailedVClickStillReleasesAndRestores) {
    clipboard->content = "A";
    synth_raw->fail("press v", 1);
    run({TypeRaw{"pasted"}});
    EXPECT_THAT(ops->take(),
                ElementsAre("press Shift", "release Shift", "open", "set pasted", "press Control",
                            "press v (failed)", "release Control", "set A", "close"));
    EXPECT_EQ(LogCapture::install().count("Failed to press V: fake failure of press v"), 1u);
}

TEST_F(TyperWorker, FailedProbeKeepsTheWorkerRunning) {
    synth_raw->fail("press Shift", 1);
    run({TypeRaw{"x"}});
    auto done = ops->take();
    EXPECT_THAT(done, ::testing::Contains("set x"));
    EXPECT_THAT(done, ::testing::Contains("press v"));
    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Auto-typing will be unavailable (will retry on each transcription)"),
              1u);
}

TEST_F(TyperWorker, FailedSynthesiserEndsTheThreadAndLaterSendsFail) {
    auto [tx, rx] = channel<TyperJob>();
    std::thread worker(typer_worker, std::stop_token(), std::move(rx), TyperConfig{}, clipboard,
                       SynthesizerFactory([] {
                           return Result<std::unique_ptr<KeySynthesizer>>(Error("no display"));
                       }),
                       nullptr);
    worker.join();
    EXPECT_FALSE(tx.send(TypeText{"lost"}));
    EXPECT_TRUE(ops->take().empty());
    EXPECT_EQ(LogCapture::install().count("Failed to create input synthesizer: no display"), 1u);
}

TEST(QtClipboard, NeedsAGuiApplication) {
    auto made = create_qt_clipboard();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().full(), "The clipboard needs a running GUI application");
}

}  // namespace
}  // namespace zyq::typer
