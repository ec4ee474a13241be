// The real program's end: a long queue of texts after Stop and at Quit, and the hotkeys of a
// program whose identity server has stalled. The tray (through a tray host on the program's
// session bus) starts, stops and quits, so no synthetic key press mixes with the pastes.
#include <gtest/gtest.h>

#include "program_rig.h"
#include "stalled_identity.h"
#include "support/sni_host.h"

namespace zyq::testing {
namespace {

constexpr int kTexts = 300;
const QString kToggle = "Toggle Recording (Ctrl+F11)";

std::string queued(int k) { return "queued " + std::to_string(k); }

class LongQueue : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.set_env("ZYQ_LOG", "info,zyq_desk_v2::app=debug");
        ASSERT_TRUE(rig_.ready());
        ASSERT_TRUE(host_.ok());
        ASSERT_TRUE(rig_.start_program()) << rig_.err();
        ASSERT_FALSE(host_.wait_for_item().isEmpty()) << rig_.err();
        ASSERT_TRUE(rig_.start_sink());
        toggle_ = host_.id_of(kToggle);
        ASSERT_GT(toggle_, 0);
        host_.click(toggle_);
        ASSERT_TRUE(spin_until([&] {
            const auto c = rig_.hub().connections();
            return !c.empty() && c[0].items >= 10;
        }, 40000, 50)) << rig_.err();
        // Far more than can be pasted before anything below happens.
        for (int k = 1; k <= kTexts; ++k) rig_.hub().send_final(queued(k));
        ASSERT_TRUE(rig_.wait_typed(queued(1))) << rig_.typed() << rig_.err();
    }

    // What the window got is the start of the hub's texts, each once and in order, and with
    // the dropped ones it makes them all.
    void expect_typed_then_dropped() {
        rig_.read_stderr();
        const size_t gone = texts_dropped(rig_.err());
        // The hub's own answer to the end of the stream is one of them.
        const auto sent = rig_.hub().finals_sent();
        ASSERT_GE(sent.size(), size_t(kTexts));
        ASSERT_LE(gone, sent.size());
        const size_t typed = sent.size() - gone;
        std::string expected;
        for (size_t k = 0; k < typed; ++k) expected += as_typed(sent[k]);
        ASSERT_TRUE(wait_until([&] { return rig_.typed() == expected; }, 20000))
            << gone << " dropped; typed: " << rig_.typed().substr(0, 2000);
        EXPECT_GT(gone, 0u);
        EXPECT_GT(typed, 0u);
        // Dropped texts stay in the log.
        for (int k : {1, kTexts}) EXPECT_NE(rig_.err().find("Recognized: " + queued(k) + " "), std::string::npos);
    }

    bool logged(const std::string& text, int ms = 40000) {
        return spin_until([&] {
            rig_.read_stderr();
            return rig_.err().find(text) != std::string::npos;
        }, ms, 50);
    }

    ProgramRig rig_;
    SniHost host_{rig_.bus_address()};
    int toggle_ = -1;
};

// Stop: what came before is pasted for 3 s more, then the rest is dropped with one warning.
TEST_F(LongQueue, StopEndsThePastesThreeSecondsLater) {
    host_.click(toggle_);
    ASSERT_TRUE(logged("Tray: toggle recording: true")) << rig_.err();
    ASSERT_TRUE(logged("queued texts: the recording stopped more than 3 s ago")) << rig_.err();
    // The program goes on; closed, it ends at once.
    EXPECT_EQ(rig_.program().state(), QProcess::Running);
    ASSERT_EQ(rig_.close_and_wait(), 0) << rig_.err();
    expect_typed_then_dropped();
}

// Quit: the paste in progress finishes, the queue is dropped, the process ends.
TEST_F(LongQueue, QuitEndsTheProcessWithoutWorkingThroughTheQueue) {
    host_.click(host_.id_of("Quit"));
    ASSERT_TRUE(rig_.program().waitForFinished(30000)) << rig_.err();
    EXPECT_EQ(rig_.program().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rig_.program().exitCode(), 0);
    rig_.read_stderr();
    EXPECT_NE(rig_.err().find("queued texts: the program is closing"), std::string::npos) << rig_.err();
    expect_typed_then_dropped();
}

// An identity server that takes the start-up's token refresh and never answers: closing the
// window frees Ctrl+F11 and Ctrl+F10 at once, so a second start gets them.
TEST(StalledIdentityServer, ClosingFreesTheHotkeysForTheNextStart) {
    SilentServer stalled;
    ASSERT_TRUE(stalled.ok());
    ProgramRig first;
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(stall_identity_server(first, stalled));
    ASSERT_TRUE(first.start_program()) << first.err();
    ASSERT_TRUE(first.wait_for_log(kRefreshAttempt)) << first.err();

    ASSERT_EQ(QProcess::execute(binary_dir() + "/close_window", {kProgramTitle, "20"}), 0);
    // The refresh is still waiting for the server (its own limit is 30 s).
    ASSERT_TRUE(first.wait_for_log("Global hotkeys released", 20000)) << first.err();

    ProgramRig second;
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(second.launch());
    ASSERT_TRUE(wait_until([&] {
        return second.wait_for_log("Global hotkey service started", 50) ||
               second.err().find("Failed to initialize global hotkey") != std::string::npos;
    })) << second.err();
    EXPECT_EQ(second.err().find("Failed to initialize global hotkey"), std::string::npos) << second.err();
    ASSERT_TRUE(press("ctrl+F11"));
    EXPECT_TRUE(second.wait_for_log("Global hotkey triggered")) << second.err();
    EXPECT_EQ(second.close_and_wait(), 0) << second.err();
}

}  // namespace
}  // namespace zyq::testing
