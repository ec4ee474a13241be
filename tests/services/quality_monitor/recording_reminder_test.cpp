/*
 * Tests RecordingReminder by driving it with a ManualClock, firing it through a notifier whose
 * notify-send runs are recorded by FakeCommands, and reading the captured log. Each test builds a
 * reminder from an interval in minutes plus the clock's start and time function, moves the clock
 * in seconds, and checks due(), next_reminder() and time_until_due(). It then calls fire() and
 * inspects the command arguments and log events.
 */
#include "services/quality_monitor/recording_reminder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "support/fake_commands.h"
#include "support/log_capture.h"
#include "services/quality_monitor/manual_clock.h"

namespace zyq::quality_monitor {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using std::chrono::minutes;
using std::chrono::seconds;
using zyq::testing::FakeCommands;
using zyq::testing::LogCapture;

// Expected value after "--hint" in every notify-send call.
constexpr const char* kHint = "string:x-canonical-private-synchronous:zyq-recognition";

class ReminderTest : public ::testing::Test {
protected:
    // Clearing the shared log capture keeps one test's events out of the next test's counts, and
    // registering notify-send makes its runs visible to fake_.calls().
    void SetUp() override {
        log_.clear();
        fake_.add("notify-send");
    }
    LogCapture& log_ = LogCapture::install();
    FakeCommands fake_;
    ManualClock clock_;
};

// An interval of 0 disables the reminder: every optional is empty, and it is not due even 1e7
// seconds later.
TEST_F(ReminderTest, ZeroIntervalMeansNoReminder) {
    RecordingReminder reminder(0, clock_.now, clock_.fn());
    EXPECT_FALSE(reminder.period().has_value());
    EXPECT_FALSE(reminder.next_reminder().has_value());
    EXPECT_FALSE(reminder.time_until_due().has_value());
    clock_.at(1e7);
    EXPECT_FALSE(reminder.due());
}

// With 5 minutes the first deadline is 300 s. At 299 s one second is left. Firing at 300 s moves
// it to 600 s. Firing late at 659.5 s reports 10 whole elapsed minutes and sets the next deadline
// 5 minutes from then.
TEST_F(ReminderTest, FiresOnePeriodAfterStartThenOnePeriodAfterEachHandling) {
    RecordingReminder reminder(5, clock_.now, clock_.fn());
    EXPECT_EQ(reminder.next_reminder(), clock_.start + minutes(5));

    clock_.at(299);
    EXPECT_FALSE(reminder.due());
    EXPECT_EQ(reminder.time_until_due(), Clock::duration(seconds(1)));
    clock_.at(300);
    EXPECT_TRUE(reminder.due());
    EXPECT_EQ(reminder.time_until_due(), Clock::duration::zero());
    reminder.fire(notification::make_notifier(true));
    EXPECT_EQ(reminder.next_reminder(), clock_.start + minutes(10));
    EXPECT_FALSE(reminder.due());

    // Handled late: the minutes are those actually elapsed and the next one counts from now.
    clock_.at(659.5);
    reminder.fire(notification::make_notifier(true));
    EXPECT_EQ(reminder.next_reminder(), clock_.now + minutes(5));

    auto calls = fake_.calls("notify-send");
    ASSERT_THAT(calls, SizeIs(2));
    EXPECT_THAT(calls[0], ElementsAre("--app-name", "ZYQ", "--urgency", "normal", "--expire-time", "5000",
                                      "--hint", kHint, "ZYQ Recording Active",
                                      "Recording for 5 min. Press Ctrl+F11 to stop."));
    // Index 9 is the body, after the six option arguments, the hint pair and the title.
    EXPECT_EQ(calls[1][9], "Recording for 10 min. Press Ctrl+F11 to stop.");

    std::vector<zyq::testing::CapturedEvent> app;
    for (const auto& e : log_.events())
        if (e.target == kTarget) app.push_back(e);
    ASSERT_THAT(app, SizeIs(2));
    EXPECT_EQ(app[0].level, log::Level::Debug);
    EXPECT_EQ(app[0].message, "Recording reminder sent: 5min");
    EXPECT_EQ(app[0].field("total_minutes"), "5");
    EXPECT_EQ(app[1].message, "Recording reminder sent: 10min");
}

// make_notifier(false) selects the Russian title and body, at the same argument positions as the
// English ones.
TEST_F(ReminderTest, RussianTexts) {
    RecordingReminder reminder(1, clock_.now, clock_.fn());
    clock_.at(60);
    reminder.fire(notification::make_notifier(false));
    auto calls = fake_.calls("notify-send");
    ASSERT_THAT(calls, SizeIs(1));
    EXPECT_EQ(calls[0][8], "ZYQ Запись активна");
    EXPECT_EQ(calls[0][9], "Запись длится 1 мин. Нажмите Ctrl+F11 чтобы остановить.");
}

// 59.9 s rounds down to 0 whole minutes, so nothing is shown or logged, yet the deadline still
// moves a full period on.
TEST_F(ReminderTest, UnderAMinuteShowsNothingButMovesTheDeadline) {
    RecordingReminder reminder(1, clock_.now, clock_.fn());
    clock_.at(59.9);
    reminder.fire(notification::make_notifier(true));
    EXPECT_EQ(reminder.next_reminder(), clock_.now + minutes(1));
    EXPECT_THAT(fake_.calls("notify-send"), SizeIs(0));
    EXPECT_THAT(log_.events(), SizeIs(0));
}

// Removing the command from the isolated directory makes the run fail. The failure is logged, and
// the reminder is still logged as sent and rescheduled.
TEST_F(ReminderTest, MissingNotifySendStillMovesTheDeadline) {
    fake_.isolate();
    std::remove((fake_.dir() + "/notify-send").c_str());
    RecordingReminder reminder(2, clock_.now, clock_.fn());
    clock_.at(120);
    reminder.fire(notification::make_notifier(true));
    EXPECT_EQ(reminder.next_reminder(), clock_.now + minutes(2));
    EXPECT_THAT(log_.messages(),
                ElementsAre("Failed to run notify-send. Is libnotify installed? No such file or directory",
                            "Recording reminder sent: 2min"));
}

// These intervals reach or exceed the minutes Clock::duration can hold. The deadline must saturate
// rather than wrap, so it lands beyond 200 years and is not due even at 3.2e9 s.
TEST_F(ReminderTest, HugeIntervalsSaturateAndNeverComeDue) {
    const auto max_minutes =
        uint64_t(std::chrono::duration_cast<minutes>(Clock::duration::max()).count());
    for (uint64_t interval : {max_minutes - 1, max_minutes, max_minutes + 1,
                              uint64_t(std::numeric_limits<int64_t>::max()),
                              std::numeric_limits<uint64_t>::max()}) {
        SCOPED_TRACE(interval);
        clock_.at(0);
        RecordingReminder reminder(interval, clock_.now, clock_.fn());
        ASSERT_TRUE(reminder.next_reminder().has_value());
        EXPECT_GT(*reminder.next_reminder(), clock_.now + std::chrono::hours(24 * 365 * 200));
        EXPECT_FALSE(reminder.due());
        EXPECT_GT(*reminder.time_until_due(), Clock::duration::zero());

        // Handled anyway (say a session left running for a century): nothing wraps around.
        clock_.at(3.2e9);
        EXPECT_FALSE(reminder.due());
        reminder.fire(notification::make_notifier(true));
        EXPECT_GT(*reminder.next_reminder(), clock_.now);
        EXPECT_FALSE(reminder.due());
    }
    // Each of the five reminders fires once past a whole minute, so each sends exactly one
    // notification.
    EXPECT_THAT(fake_.calls("notify-send"), SizeIs(5));
}

}  // namespace
}  // namespace zyq::quality_monitor
