/*
 * Tests show_notification against a fake notify-send from FakeCommands, which records each call's
 * arguments. Warnings are read from LogCapture, filtered to the notification target. Before each
 * test the fixture clears the capture and adds a plain fake command. Single tests replace it with
 * shell scripts that fail, hang, flood both streams or are missing. The checks cover the argument
 * order for each urgency, body escaping, one warning per failure, and that a hung or noisy command
 * never holds the caller.
 */
#include "services/notification/notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "support/fake_commands.h"
#include "support/log_capture.h"

namespace zyq::notification {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using zyq::testing::FakeCommands;
using zyq::testing::LogCapture;

// Sent after "--hint" on every call, so it is argument index 7 in the lists below.
constexpr const char* kHint = "string:x-canonical-private-synchronous:zyq-recognition";

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.clear();
        fake_.add("notify-send");
    }

    LogCapture& log_ = LogCapture::install();
    FakeCommands fake_;
};

// Only events under the notification kTarget are kept, so log lines from other modules do not
// change the counts.
std::vector<zyq::testing::CapturedEvent> notification_events(const LogCapture& log) {
    std::vector<zyq::testing::CapturedEvent> out;
    for (const auto& e : log.events())
        if (e.target == kTarget) out.push_back(e);
    return out;
}

// Each urgency gets its word and an expire time in milliseconds: 3000, 5000 and 10000. A command
// that succeeds logs nothing.
TEST_F(NotificationTest, ArgumentListFollowsTheUrgencyTable) {
    for (auto urgency : {NotificationUrgency::Low, NotificationUrgency::Normal,
                         NotificationUrgency::Critical})
        show_notification(make_notifier(false), "ZYQ Запись", "Запись голоса начата.", urgency);
    auto calls = fake_.calls("notify-send");
    ASSERT_THAT(calls, SizeIs(3));
    const char* words[] = {"low", "normal", "critical"};
    const char* expires[] = {"3000", "5000", "10000"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(calls[i], ElementsAre("--app-name", "ZYQ", "--urgency", words[i], "--expire-time",
                                          expires[i], "--hint", kHint, "ZYQ Запись",
                                          "Запись голоса начата."));
    }
    EXPECT_THAT(notification_events(log_), SizeIs(0));
}

// Each call must have exactly ten arguments. Quotes, newlines, tabs, shell syntax and a leading
// dash therefore stay inside one argument, and none is split, expanded or read as an option.
TEST_F(NotificationTest, TextsArriveAsSingleArgumentsWithBodyMarkupEscaped) {
    struct Case {
        std::string summary, body, expected_body;
    };
    const Case cases[] = {
        {"two words", "say \"hi\" 'there'\nnext line\t$HOME `id`", "say \"hi\" 'there'\nnext line\t$HOME `id`"},
        {"Recognition", "", ""},
        {"a < b & c", "<b>bold</b> & a->b &amp;", "&lt;b&gt;bold&lt;/b&gt; &amp; a-&gt;b &amp;amp;"},
        {"--urgency", "-x", "-x"},
    };
    for (const auto& c : cases)
        show_notification("ZYQ", c.summary, c.body, NotificationUrgency::Low);
    auto calls = fake_.calls("notify-send");
    ASSERT_THAT(calls, SizeIs(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].summary);
        ASSERT_THAT(calls[i], SizeIs(10));
        // The title is plain text to the server: it stays as it is.
        EXPECT_EQ(calls[i][8], cases[i].summary);
        // Only the body has &, < and > turned into entities, so an existing "&amp;" becomes
        // "&amp;amp;".
        EXPECT_EQ(calls[i][9], cases[i].expected_body);
    }
}

// Each failure gives exactly one Warn event. A non-zero exit puts standard error in the message
// and the stderr field, while standard output is left out. Death by SIGKILL is a failure too, and
// a byte that is not valid UTF-8 becomes U+FFFD.
TEST_F(NotificationTest, FailingCommandIsOneWarningWithItsStandardError) {
    fake_.add("notify-send", "printf 'no bus\\nsecond line\\n' >&2; echo ignored; exit 1");
    show_notification("ZYQ", "s", "b", NotificationUrgency::Normal);
    fake_.add("notify-send", "printf 'bad \\377 byte' >&2; kill -9 $$");
    show_notification("ZYQ", "s", "b", NotificationUrgency::Normal);

    // A notification server that never answers: the command is ended after 10 s.
    const std::string pid_file = fake_.dir() + "/hung.pid";
    // The script writes its pid before exec replaces the shell with sleep, so the file names the
    // process that must be ended.
    fake_.add("notify-send", "echo $$ >'" + pid_file + "'; exec sleep 600");
    show_notification("ZYQ", "s", "b", NotificationUrgency::Normal);

    auto events = notification_events(log_);
    ASSERT_THAT(events, SizeIs(3));
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].message, "notify-send failed: no bus\nsecond line\n");
    EXPECT_EQ(events[0].field("stderr"), "no bus\nsecond line\n");
    // Killed by a signal counts as a failure; invalid UTF-8 is replaced, not dropped.
    EXPECT_EQ(events[1].message, "notify-send failed: bad \xEF\xBF\xBD byte");
    EXPECT_EQ(events[2].message, "notify-send failed: no answer within 10 s");
    pid_t hung = 0;
    ASSERT_TRUE(std::ifstream(pid_file) >> hung);
    // Signal 0 only tests whether the pid exists. The test needs kill to fail, which shows the
    // process was ended and reaped, not left as a zombie.
    EXPECT_NE(::kill(hung, 0), 0);  // ended and collected
}

TEST_F(NotificationTest, MissingOrUnusableCommandIsOneWarningPerNotification) {
    fake_.isolate();
    std::remove((fake_.dir() + "/notify-send").c_str());
    // Each notification tries to start the command again, so two calls with it missing give two
    // warnings. The system error text goes both into the message and into the field e.
    show_notification("ZYQ", "s", "b", NotificationUrgency::Normal);
    show_notification("ZYQ", "s", "b", NotificationUrgency::Critical);
    // Present but not executable.
    fake_.add("notify-send");
    ::chmod((fake_.dir() + "/notify-send").c_str(), 0644);
    show_notification("ZYQ", "s", "b", NotificationUrgency::Low);

    auto events = notification_events(log_);
    ASSERT_THAT(events, SizeIs(3));
    const std::string prefix = "Failed to run notify-send. Is libnotify installed? ";
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].message, prefix + "No such file or directory");
    EXPECT_EQ(events[0].field("e"), "No such file or directory");
    EXPECT_EQ(events[1].message, prefix + "No such file or directory");
    EXPECT_EQ(events[2].message, prefix + "Permission denied");
}

// Each stream gets 3000 lines of 65 bytes, 195000 bytes in all, more than a pipe holds. If a
// stream were left unread during the wait, the child would block writing and never exit. The
// stderr field must keep all 3000 * 65 bytes.
TEST_F(NotificationTest, LargeOutputOnBothStreamsDoesNotStallTheWait) {
    // Far more than a pipe holds, on both streams, before the command exits with a failure.
    fake_.add("notify-send",
              "i=0; while [ $i -lt 3000 ]; do echo "
              "'................................................................'; "
              "echo 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee' >&2; "
              "i=$((i+1)); done; exit 3");
    show_notification("ZYQ", "s", "b", NotificationUrgency::Normal);
    auto events = notification_events(log_);
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0].field("stderr").size(), 3000u * 65u);
}

}  // namespace
}  // namespace zyq::notification
