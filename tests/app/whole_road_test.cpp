// The whole road with the real program: a private X display and session bus, a microphone fed
// with speech in real time, the test hub on 127.0.0.1 and another program's text window that
// has the focus. Hotkeys by xdotool start a recording, end a sentence and stop; every final
// text of the hub must arrive in that window, in order.
//
// The hotkeys are pressed between pastes: xdotool and the typer share one synthetic keyboard,
// so a paste in the middle of a press would release the press's Ctrl.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "program_rig.h"

namespace zyq::testing {
namespace {

size_t line_of(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
}

TEST(WholeRoad, HotkeysRecordEndASentenceAndStopWithEveryTextInTheFocusedWindow) {
    ProgramRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_TRUE(rig.start_sink());
    auto& hub = rig.hub();
    auto say = [&](const std::string& text) {
        hub.send_final(text);
        return rig.wait_typed(text);
    };

    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(hub.wait([](const auto& c) { return !c.empty() && c[0].items >= 20; })) << rig.err();
    ASSERT_TRUE(say("first sentence")) << rig.typed() << rig.err();
    ASSERT_TRUE(say("second sentence")) << rig.typed();

    // End the sentence: a new stream with the same language; the old one's last text kept.
    ASSERT_TRUE(press("ctrl+F10"));
    ASSERT_TRUE(hub.wait([](const auto& c) { return c.size() >= 2 && c[1].items >= 20; })) << rig.err();
    ASSERT_TRUE(rig.wait_typed("c1 last")) << rig.typed() << rig.err();
    auto conns = hub.connections();
    EXPECT_EQ(conns[1].language, conns[0].language);
    EXPECT_TRUE(conns[0].completed);
    ASSERT_TRUE(say("third sentence")) << rig.typed();

    // Stop: the stream completes and its last text still arrives.
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(rig.wait_typed("c2 last")) << rig.typed() << rig.err();

    std::string expected;
    for (const auto& f : hub.finals_sent()) expected += as_typed(f);
    EXPECT_EQ(rig.typed(), expected) << rig.err();
    EXPECT_EQ(hub.connections().size(), 2u);

    // Closing the window ends the process cleanly: workers and the hotkey listener first, then
    // the shut-down line.
    ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
    const auto lines = rig.program_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Zyq Desk v2 shutting down"), std::string::npos) << lines.back();
    const size_t end = line_of(lines, "Zyq Desk v2 shutting down");
    EXPECT_LT(line_of(lines, "Recording worker: channel closed, exiting"), end);
    EXPECT_LT(line_of(lines, "Typer worker: channel closed, exiting"), end);
    EXPECT_LT(line_of(lines, "Hotkey listener stopped"), end);
}

// A hub that answers the end of a sentence's stream at once but leaves the connection open, or
// never answers it: a Stop or a close a second after Ctrl+F10 still pastes every final text that
// reached the program, in the order spoken.
TEST(WholeRoad, AStopOrACloseSoonAfterEndingASentenceCostsNoText) {
    const struct {
        const char* name;
        bool answers;
        bool close;
    } rows[] = {{"a stop, the hub answering at once", true, false}, {"a close, the hub never answering", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRig rig(HubScript{.interim_every = 10, .close_after_last = false, .hold_completion = !row.answers});
        ASSERT_TRUE(rig.ready());
        ASSERT_TRUE(rig.start_program()) << rig.err();
        ASSERT_TRUE(rig.start_sink());
        auto& hub = rig.hub();
        ASSERT_TRUE(press("ctrl+F11"));
        ASSERT_TRUE(hub.wait([](const auto& c) { return !c.empty() && c[0].items >= 20; })) << rig.err();
        hub.send_final("first sentence");
        ASSERT_TRUE(rig.wait_typed("first sentence")) << rig.typed() << rig.err();

        ASSERT_TRUE(press("ctrl+F10"));
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(hub.wait([](const auto& c) { return c.size() >= 2 && c[1].items >= 5; })) << rig.err();
        // On the next sentence's connection: more than one paste's worth.
        for (const char* text : {"second sentence", "third sentence", "fourth sentence"}) hub.send_final(text);
        std::this_thread::sleep_until(ended + std::chrono::seconds(1));
        if (row.close) {
            ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
        } else {
            ASSERT_TRUE(press("ctrl+F11"));
            ASSERT_TRUE(rig.wait_typed("c2 last")) << rig.typed() << rig.err();
            ASSERT_EQ(rig.close_and_wait(), 0) << rig.err();
        }
        std::string expected;
        for (const auto& f : hub.finals_sent())
            if (f.starts_with("c1 ") || f == "first sentence") expected += as_typed(f);
        for (const auto& f : hub.finals_sent())
            if (!(f.starts_with("c1 ") || f == "first sentence")) expected += as_typed(f);
        EXPECT_EQ(rig.typed(), expected) << rig.err();
        EXPECT_EQ(texts_dropped(rig.err()), 0u) << rig.err();
    }
}

}  // namespace
}  // namespace zyq::testing
