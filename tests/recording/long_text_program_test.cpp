// The real program while the hub sends texts longer than a hub message may be: each one closes
// its connection with 1009 and one log line, the recording goes on on a new connection, and a
// text of the largest size still reaches the window (read over AT-SPI, as a screen reader
// reads it) and another program's focused window. Memory stays near where it was before,
// recording after recording. A text with line breaks and control characters is shown in the
// window as the hub sent it, while its paste goes without them. A flood of long texts without a
// blank leaves the window answering and every text pasted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "program_rig.h"
#include "support/process_memory.h"
#include "services/signalr/hub_client.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// The log's last lines, each cut short: its lines quote texts of 64 KiB.
std::string log_tail(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 300));
    std::string out;
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

// Words up to the largest text whose Recognized message (as the test hub writes it) fits.
std::string largest_text(const std::string& tag) {
    const size_t overhead =
        nlohmann::json({{"type", 1}, {"target", "Recognized"}, {"arguments", {""}}}).dump().size() + 1;
    std::string s = tag;
    while (s.size() < signalr::kMaxHubMessageBytes - overhead) s += " words";
    s.resize(signalr::kMaxHubMessageBytes - overhead);
    return s;
}

// The real program with the accessibility bus on, so the window is read as a screen reader
// reads it, and the log sink started.
class ProgramOverReader : public ::testing::Test {
protected:
    void SetUp() override {
        rig.env().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        a11y.emplace(rig.env());
        ASSERT_TRUE(rig.ready() && a11y->ok());
        ASSERT_TRUE(rig.start_program()) << log_tail(rig.err());
        ASSERT_TRUE(rig.start_sink());
    }
    // Ctrl+F11 ends the recording; the ended stream's last text is pasted before the next press
    // shares the keyboard with it.
    void stop_and_wait_for_last_text() {
        const size_t stops = count_of(rig.err(), "Stopping recording session");
        ASSERT_TRUE(press("ctrl+F11"));
        ASSERT_TRUE(wait_until([&] {
            rig.read_stderr();
            return count_of(rig.err(), "Stopping recording session") > stops;
        }));
        ASSERT_TRUE(rig.wait_typed("c" + std::to_string(rig.hub().connections().size()) + " last"))
            << log_tail(rig.err());
    }
    ProgramRig rig{HubScript{}};
    std::optional<AccessibilityBus> a11y;
};

// No interim texts: the window keeps the last final text until the next one.
TEST_F(ProgramOverReader, LongHubTextsOverTheLimitAreDroppedTheLargestIsShownAndTypedAndMemoryStays) {
    const qint64 pid = rig.program().processId();
    auto& hub = rig.hub();
    ASSERT_EQ(shown_text(rig.env()), "Start recording to see recognized text here...");
    const double idle = resident_mb(pid);

    const std::string closed_line = "Hub connection closed with code 1009";
    const std::string huge(1 << 20, 'x');
    std::vector<double> after;
    for (int r = 1; r <= 3; ++r) {
        const size_t before = hub.connections().size();
        ASSERT_TRUE(press("ctrl+F11"));
        ASSERT_TRUE(hub.wait([&](const auto& c) { return c.size() > before && c.back().items >= 10; })) << log_tail(rig.err());
        for (int k = 0; k < 3; ++k) {
            const size_t conns = hub.connections().size();
            const size_t closes = count_of(rig.err(), closed_line);
            hub.send_final(huge);
            ASSERT_TRUE(wait_until([&] {
                rig.read_stderr();
                return count_of(rig.err(), closed_line) > closes;
            }, 30000)) << "no close for a message over the limit";
            // The recording goes on, as after any close: a new connection, audio on it.
            ASSERT_TRUE(hub.wait([&](const auto& c) { return c.size() > conns && c.back().items >= 1; })) << log_tail(rig.err());
        }
        const std::string largest = largest_text("largest " + std::to_string(r));
        hub.send_final(largest);
        ASSERT_TRUE(rig.wait_typed(largest)) << log_tail(rig.err());
        const std::string shown = shown_text(rig.env());
        EXPECT_TRUE(shown == largest) << shown.size() << " bytes shown: " << shown.substr(0, 200);

        ASSERT_NO_FATAL_FAILURE(stop_and_wait_for_last_text());
        after.push_back(resident_mb(pid));
    }
    rig.read_stderr();
    EXPECT_EQ(count_of(rig.err(), closed_line), 9u);
    EXPECT_EQ(count_of(rig.err(), "app: Reconnecting to SignalR (same language)"), 9u);
    EXPECT_EQ(rig.typed().find("xxxx"), std::string::npos);
    // Generous bounds: the window holds one text of the largest size, nothing more.
    EXPECT_LT(after[0], idle * 1.5) << "idle " << idle;
    EXPECT_LT(after[2], after[0] + 40) << "after the first recording " << after[0];
    EXPECT_EQ(rig.close_and_wait(), 0) << log_tail(rig.err());
}

// The window shows the final text as the hub sent it, line breaks and all, as plain text; the
// paste into the focused window goes without control characters, its line breaks as spaces.
TEST_F(ProgramOverReader, HubTextsAreShownAsSentAndPastedWithoutControlCharacters) {
    auto& hub = rig.hub();
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(hub.wait([&](const auto& c) { return !c.empty() && c.back().items >= 1; })) << log_tail(rig.err());
    const std::string sent = "first <b>line</b>\nsecond\tline \x1b[2Jend";
    hub.send_final(sent);
    ASSERT_TRUE(rig.wait_typed("first <b>line</b> second line [2Jend")) << log_tail(rig.err());
    // The text field hands screen readers a line break as Qt's paragraph separator.
    const QString shown = QString::fromStdString(shown_text(rig.env())).replace(QChar(0x2029), '\n');
    EXPECT_EQ(shown.toStdString(), sent);
    ASSERT_NO_FATAL_FAILURE(stop_and_wait_for_last_text());
    EXPECT_EQ(rig.close_and_wait(), 0) << log_tail(rig.err());
}

// "F<k>" (four digits), then letters without a blank or ideographs up to `bytes`: a text the
// window can wrap only between characters, each laid out whole when shown.
std::string unbroken_text(bool ideographs, int k, size_t bytes) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "F%04d", k);
    std::string s = tag;
    for (char32_t c = 0x4E00; s.size() + 3 <= bytes; ++c)
        s += ideographs ? QString::fromUcs4(&c, 1).toStdString() : std::string(1, char('a' + c % 26));
    return s;
}

// The hub sends a flood of texts without a blank, as letters and as ideographs (the benchmark
// floods with texts as large as a hub message may be). The window keeps answering a screen
// reader while they arrive (it was frozen for half a minute and more, and the pastes failed
// meanwhile), every text is pasted in order, also the one whose paste waits while the window
// lays out the first ideographs (seconds on a busy machine), the window ends on the last one,
// and closing is quick.
TEST_F(ProgramOverReader, AFloodOfLongUnbrokenTextsLeavesTheWindowAnsweringAndIsPastedInOrder) {
    using Clock = std::chrono::steady_clock;
    auto& hub = rig.hub();
    struct Case {
        bool ideographs;
        size_t bytes;
    };
    int first = 0;
    for (const Case& c : {Case{false, 12288}, Case{true, 12000}}) {
        SCOPED_TRACE(c.ideographs ? "ideographs" : "letters");
        // Sixty such texts, applied one by one, held the window for seconds at a time.
        constexpr int kTexts = 60;
        const size_t before = hub.connections().size();
        ASSERT_TRUE(press("ctrl+F11"));
        ASSERT_TRUE(hub.wait([&](const auto& v) { return v.size() > before && v.back().items >= 10; }))
            << log_tail(rig.err());
        for (int k = first; k < first + kTexts; ++k) hub.send_final(unbroken_text(c.ideographs, k, c.bytes));
        const auto asked = Clock::now();
        shown_text(rig.env());
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15)) << "the window did not answer";

        const std::string last = unbroken_text(c.ideographs, first + kTexts - 1, c.bytes);
        ASSERT_TRUE(wait_until([&] {
            rig.read_stderr();
            return rig.typed().find(last) != std::string::npos;
        }, 200000, 250)) << log_tail(rig.err());
        const std::string typed = rig.typed();
        size_t at = 0;
        for (int k = first; k < first + kTexts; ++k) {
            const size_t p = typed.find(unbroken_text(c.ideographs, k, c.bytes), at);
            ASSERT_NE(p, std::string::npos) << "text " << k << " missing or out of order\n" << log_tail(rig.err());
            at = p + 1;
        }
        // The window paces long texts (each holds the next back a while), so the last one may
        // reach it some ticks after its paste.
        std::string shown;
        EXPECT_TRUE(wait_until([&] {
            rig.read_stderr();
            return (shown = shown_text(rig.env())) == last;
        }, 60000, 250))
            << "shown: " << shown.substr(0, 5);
        ASSERT_NO_FATAL_FAILURE(stop_and_wait_for_last_text());
        first += kTexts;
    }
    const auto closing = Clock::now();
    EXPECT_EQ(rig.close_and_wait(), 0) << log_tail(rig.err());
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zyq::testing
