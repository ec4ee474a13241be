/*
 * Tests the monitor that scores recognized texts and decides when a recording looks forgotten.
 * ManualClock drives time, so each sample and check happens at an exact second after the start.
 * score_text is checked against a table and against a whole-number formula. QualityMonitor is then
 * fed samples at set times and asked check_forgotten, whose warning state lasts until
 * reset_warning and a cooldown. The last group runs app::run_monitor_tick with a UI message
 * channel and FakeCommands in place of paplay and printf, and checks the log line, the countdown
 * message and the sound commands.
 */
#include "services/quality_monitor/quality_monitor.h"

#include "recording/forgotten_warning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_commands.h"
#include "support/log_capture.h"
#include "services/quality_monitor/manual_clock.h"

namespace zyq::quality_monitor {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using zyq::testing::FakeCommands;
using zyq::testing::LogCapture;

// Keeps only messages logged under the monitor's kTarget, so the tick's warning, which goes to the
// app target, is not counted here.
std::vector<std::string> app_messages(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& e : log.events())
        if (e.target == kTarget) out.push_back(e.message);
    return out;
}

// A text of exactly `words` words and `bytes` bytes (bytes >= 2 * words - 1), no punctuation.
std::string text_of(size_t words, size_t bytes) {
    std::string s;
    // Words are single "a" letters joined by spaces, which takes 2*words-1 bytes, and the padding
    // lengthens the last word: for 3 words and 8 bytes the result is "a a aaaa".
    for (size_t w = 0; w < words; ++w) s += w ? " a" : "a";
    s.append(bytes - s.size(), 'a');
    return s;
}

// The expected scores match bytes capped at 200 divided by 5, plus words capped at 20 times 3
// halved, plus 30 for a text ending in a full stop, question mark or exclamation mark. For
// example, "why?" gives 0 + 1 + 30 = 31, and long_sentence (226 bytes, 45 words) gives 40 + 30 +
// 30 = 100.
TEST(ScoreText, Table) {
    std::string long_sentence;
    for (int i = 0; i < 45; ++i) long_sentence += "word ";
    long_sentence += ".";
    // 19 words in 199 bytes: the cut-off just below both caps.
    std::string just_below = text_of(19, 199);

    struct Case {
        std::string text;
        unsigned score;
    };
    const Case cases[] = {
        {"", 0},
        {"Hello world.", 35},                 // 12 bytes, 2 words, full stop: 2 + 3 + 30
        {"Hello world", 5},
        {"why?", 31},
        {"stop!", 32},
        {"   \t\n ", 1},                      // 6 bytes, no words
        {long_sentence, 100},
        {just_below, 67},                     // 39 + 28
        {"Привет мир.", 37},                  // 20 bytes in UTF-8, 2 words
        {"a\u00A0b\u3000c\u2003d", 8},        // Unicode spaces split words: 12 bytes, 4 words
        {"\xff\xfe", 1},                       // not UTF-8: 2 bytes, 1 word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(score_text(c.text), c.score);
    }
}

TEST(ScoreText, FloatPartsEqualWholeNumberFormulaEverywhere) {
    for (size_t words = 1; words <= 25; ++words)
        for (size_t bytes = 2 * words - 1; bytes <= 210; ++bytes) {
            unsigned expected = unsigned(std::min<size_t>(bytes, 200) / 5 + std::min<size_t>(words, 20) * 3 / 2);
            ASSERT_EQ(score_text(text_of(words, bytes)), expected) << words << " words, " << bytes << " bytes";
        }
}

// The cases rely on these values: the 300 s minimum session is the earliest possible warning, the
// 45 s countdown reappears in ShowForgottenWarning{45}, and the 300 s cooldown decides when a
// reset monitor may warn again.
settings::AutoStopConfig base_config() {
    settings::AutoStopConfig c;
    c.enabled = true;
    c.silence_threshold_secs = 300;
    c.window_duration_secs = 600;
    c.min_session_duration_secs = 300;
    c.warning_countdown_secs = 45;
    c.warning_cooldown_secs = 300;
    c.play_sound = false;
    c.quality_threshold = 30;
    return c;
}

// Scores used below: "ok" 1, "aa bb cc dd." 38, "aaa bbb ccc ddd." 39, "aaaa bbbb cccc ddddd." 40,
// "Hello world." 35.
TEST(CheckForgotten, Table) {
    std::string long_sentence;  // scores 100
    for (int i = 0; i < 45; ++i) long_sentence += "word ";
    long_sentence += ".";
    struct Sample {
        double at;
        std::string text;
    };
    struct Case {
        const char* name;
        void (*tweak)(settings::AutoStopConfig&);
        std::vector<Sample> samples;
        double check_at;
        bool warns;
    };
    auto none = [](settings::AutoStopConfig&) {};
    auto disabled = [](settings::AutoStopConfig& c) { c.enabled = false; };
    auto silence0 = [](settings::AutoStopConfig& c) { c.silence_threshold_secs = 0; };
    auto silence1 = [](settings::AutoStopConfig& c) { c.silence_threshold_secs = 1; };
    auto silence100_q40 = [](settings::AutoStopConfig& c) {
        c.silence_threshold_secs = 100;
        c.quality_threshold = 40;
    };
    // Read together, the cases show the rules. A window without texts warns. Texts at or after now
    // minus the window count, so at 700 the cutoff is 100. The silence span is the sum of the gaps
    // between kept samples, each cut to whole seconds: 149 + 150 = 299 stays below 300, but 150 +
    // 150 reaches it. The average score is also a whole number, and it must fall below
    // quality_threshold.
    const Case cases[] = {
        {"disabled never warns", disabled, {}, 10000, false},
        {"disabled ignores poor texts", disabled, {{400, "ok"}, {800, "ok"}}, 900, false},
        {"shorter than the minimum", none, {}, 299.99, false},
        {"minimum reached without any text", none, {}, 300, true},
        {"texts only before the window", none, {{10, "Hello world."}}, 700, true},
        {"text exactly at the cutoff counts", silence0, {{100, "Hello world."}}, 700, false},
        {"one poor text, threshold 0", silence0, {{400, "ok"}}, 500, true},
        {"one poor text, threshold 1", silence1, {{400, "ok"}}, 500, false},
        {"gaps under a second count 0", silence1, {{400.9, "ok"}, {401.8, "ok"}, {402.7, "ok"}}, 500, false},
        {"each gap is truncated", none, {{300.5, "ok"}, {450, "ok"}, {600.9, "ok"}}, 700, false},
        {"span reaches the threshold", none, {{300, "ok"}, {450, "ok"}, {600, "ok"}}, 700, true},
        {"good texts keep it quiet", none, {{300, "Hello world."}, {600, "Hello world."}}, 700, false},
        {"average 40 is not below 40", silence100_q40,
         {{400, "aaaa bbbb cccc ddddd."}, {500, "aaaa bbbb cccc ddddd."}}, 600, false},
        {"average 39 is below 40", silence100_q40,
         {{400, "aaaa bbbb cccc ddddd."}, {500, "aa bb cc dd."}}, 600, true},
        {"average 39.5 drops the remainder", silence100_q40,
         {{400, "aaaa bbbb cccc ddddd."}, {500, "aaa bbb ccc ddd."}}, 600, true},
        {"scores outside the window are not averaged", none,
         {{50, long_sentence}, {300, "ok"}, {650, "ok"}}, 700, true},
    };
    // Each case gets a fresh clock and monitor, so no warning state carries over. A warning must
    // also set warning_active and record last_warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = base_config();
        c.tweak(config);
        ManualClock clock;
        QualityMonitor monitor(config, clock.fn());
        for (const auto& s : c.samples) {
            clock.at(s.at);
            monitor.add_sample(s.text);
        }
        clock.at(c.check_at);
        EXPECT_EQ(monitor.check_forgotten(), c.warns);
        EXPECT_EQ(monitor.warning_active(), c.warns);
        EXPECT_EQ(monitor.last_warning().has_value(), c.warns);
    }
}

// After a warning, check_forgotten stays false however much time passes until reset_warning is
// called.
TEST(CheckForgotten, WarnedStaysQuietUntilContinueAndCooldown) {
    auto& log = LogCapture::install();
    log.clear();
    ManualClock clock;
    QualityMonitor monitor(base_config(), clock.fn());

    clock.at(300);
    ASSERT_TRUE(monitor.check_forgotten());
    // Without Continue it never warns again.
    for (double t = 315; t < 5000; t += 15) {
        clock.at(t);
        ASSERT_FALSE(monitor.check_forgotten()) << t;
    }
    EXPECT_THAT(app_messages(log), SizeIs(0));

    ManualClock clock2;
    QualityMonitor monitor2(base_config(), clock2.fn());
    clock2.at(300);
    ASSERT_TRUE(monitor2.check_forgotten());
    clock2.at(400);
    ASSERT_FALSE(monitor2.check_forgotten());
    monitor2.reset_warning();
    monitor2.reset_warning();  // nothing active any more: no second line
    EXPECT_THAT(app_messages(log), ElementsAre("Quality monitor warning reset"));
    EXPECT_EQ(log.events().back().level, log::Level::Info);
    EXPECT_FALSE(monitor2.warning_active());

    // The cooldown counts from the warning at 300, not from the reset.
    clock2.at(599.9);
    EXPECT_FALSE(monitor2.check_forgotten());
    clock2.at(600);
    EXPECT_TRUE(monitor2.check_forgotten());
}

// reset_warning logs only when a warning is active, so a disabled monitor and one that never
// warned both stay silent. A disabled monitor still scores and keeps its samples.
TEST(CheckForgotten, ContinueWhenDisabledOrIdleLogsNothing) {
    auto& log = LogCapture::install();
    log.clear();
    ManualClock clock;
    auto config = base_config();
    config.enabled = false;
    QualityMonitor disabled(config, clock.fn());
    QualityMonitor idle(base_config(), clock.fn());
    disabled.add_sample("Hello world.");  // still scored and kept
    EXPECT_THAT(disabled.samples(), SizeIs(1));
    EXPECT_EQ(disabled.samples().front().score, 35);
    disabled.reset_warning();
    idle.reset_warning();
    EXPECT_THAT(app_messages(log), SizeIs(0));
}

// add_sample drops samples more than 900 s older than the new text, whatever window_duration_secs
// says (5000 here). The bound is inclusive: at 1000, "second" from 100 is exactly 900 s old and
// stays while "first" goes, and at 1000.001 "second" is dropped as well.
TEST(AddSample, DropsSamplesOlderThan900SecondsAtTheNextText) {
    ManualClock clock;
    auto config = base_config();
    config.window_duration_secs = 5000;
    QualityMonitor monitor(config, clock.fn());
    clock.at(0);
    monitor.add_sample("first");
    clock.at(100);
    monitor.add_sample("second");
    clock.at(1000);
    EXPECT_THAT(monitor.samples(), SizeIs(2));  // only a new text trims
    monitor.add_sample("third");                // exactly 900 s after "second": kept
    ASSERT_THAT(monitor.samples(), SizeIs(2));
    EXPECT_EQ(monitor.samples().front().time, clock.start + std::chrono::seconds(100));
    clock.at(1000.001);
    monitor.add_sample("fourth");
    EXPECT_THAT(monitor.samples(), SizeIs(2));
}

// Recording fakes stand in for paplay and printf, so a sound request can be seen without playing
// audio.
class MonitorTickTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.clear();
        fake_.add("paplay");
        fake_.add("printf");
    }
    LogCapture& log_ = LogCapture::install();
    FakeCommands fake_;
};

// A tick returns true only when it raises the warning. It then logs under the app target, sends
// exactly one ShowForgottenWarning with the 45 s countdown, and starts paplay with the warning
// sound and printf with a bell. The fakes are awaited because their calls may land after the tick
// returns.
TEST_F(MonitorTickTest, DueWarningLogsSendsCountdownAndPlaysSound) {
    auto [tx, rx] = app::ui_message_channel();
    ManualClock clock;
    auto config = base_config();
    config.play_sound = true;
    QualityMonitor monitor(config, clock.fn());

    clock.at(299);
    EXPECT_FALSE(app::run_monitor_tick(monitor, tx));
    EXPECT_FALSE(rx.try_recv().has_value());

    clock.at(300);
    EXPECT_TRUE(app::run_monitor_tick(monitor, tx));
    auto message = rx.try_recv();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, app::UiMessage(app::msg::ShowForgottenWarning{45}));
    EXPECT_FALSE(rx.try_recv().has_value());

    auto events = log_.events();
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "zyq_desk_v2::app");
    EXPECT_EQ(events[0].message, "Forgotten recording pattern detected, showing warning");

    ASSERT_TRUE(fake_.wait_for_calls("paplay", 1));
    ASSERT_TRUE(fake_.wait_for_calls("printf", 1));
    EXPECT_THAT(fake_.calls("paplay"),
                ElementsAre(ElementsAre("/usr/share/sounds/freedesktop/stereo/dialog-warning.oga")));
    EXPECT_THAT(fake_.calls("printf"), ElementsAre(ElementsAre("\a")));

    // Already warned: the next tick does nothing.
    clock.at(315);
    EXPECT_FALSE(app::run_monitor_tick(monitor, tx));
    EXPECT_FALSE(rx.try_recv().has_value());
}

// The quiet monitor must start no sound. The test waits for the loud monitor's sounds and for all
// children, then expects one call of each command, which can only come from the loud monitor.
TEST_F(MonitorTickTest, WithoutSoundOnlyLogAndMessage) {
    auto [tx, rx] = app::ui_message_channel();
    ManualClock clock;
    QualityMonitor quiet(base_config(), clock.fn());
    auto loud_config = base_config();
    loud_config.play_sound = true;
    QualityMonitor loud(loud_config, clock.fn());

    clock.at(300);
    EXPECT_TRUE(app::run_monitor_tick(quiet, tx));
    EXPECT_EQ(rx.try_recv(), std::optional<app::UiMessage>(app::msg::ShowForgottenWarning{45}));
    // The loud monitor's sound marks the moment any sound of the quiet one would have arrived.
    EXPECT_TRUE(app::run_monitor_tick(loud, tx));
    ASSERT_TRUE(fake_.wait_for_calls("paplay", 1));
    ASSERT_TRUE(fake_.wait_for_calls("printf", 1));
    ASSERT_TRUE(FakeCommands::wait_for_children());
    EXPECT_THAT(fake_.calls("paplay"), SizeIs(1));
    EXPECT_THAT(fake_.calls("printf"), SizeIs(1));
}

// Missing sound commands add no log line of their own, so the warning is the only message.
TEST_F(MonitorTickTest, MissingSoundCommandsLeaveTheWarningSilent) {
    fake_.isolate();
    std::remove((fake_.dir() + "/paplay").c_str());
    std::remove((fake_.dir() + "/printf").c_str());
    auto [tx, rx] = app::ui_message_channel();
    ManualClock clock;
    auto config = base_config();
    config.play_sound = true;
    QualityMonitor monitor(config, clock.fn());
    clock.at(300);
    EXPECT_TRUE(app::run_monitor_tick(monitor, tx));
    EXPECT_EQ(rx.try_recv(), std::optional<app::UiMessage>(app::msg::ShowForgottenWarning{45}));
    EXPECT_THAT(log_.messages(), ElementsAre("Forgotten recording pattern detected, showing warning"));

    // The window's side gone: the warning is still logged and the tick goes on.
    rx.close();
    QualityMonitor again(config, clock.fn());
    clock.at(600);
    EXPECT_TRUE(app::run_monitor_tick(again, tx));
}

}  // namespace
}  // namespace zyq::quality_monitor
