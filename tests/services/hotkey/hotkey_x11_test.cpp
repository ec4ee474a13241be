// Global hotkeys on a private Xvfb display, pressed with xdotool.

#include <gmock/gmock.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <future>

#include "config/config.h"
#include "services/hotkey/hotkey.h"
#include "support/log_capture.h"

namespace zyq::hotkey {
namespace {

using zyq::testing::LogCapture;

// QProcess::execute runs xdotool synchronously; a nonzero exit fails the test with the joined
// arguments shown, but the fatal assertion returns only from this helper, not from the calling
// test.
void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

// Another X client, for grabs that are not ours and for the server's keyboard settings.
class OtherClient {
public:
    // Connects to the display named by DISPLAY and keeps the first screen's root window and a key
    // symbol table, both used by grab to turn a keysym into a keycode.
    OtherClient() : conn_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        symbols_ = xcb_key_symbols_alloc(conn_);
    }
    ~OtherClient() {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(conn_);
    }
    // The checked grab plus xcb_request_check makes the server's answer arrive before returning,
    // so a grab already held elsewhere shows up as an error here; the pointer is only compared
    // after free, never read.
    bool grab(uint32_t keysym, uint16_t mods) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        xcb_keycode_t code = codes ? codes[0] : 0;
        free(codes);
        xcb_generic_error_t* e = xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 0, root_, mods, code, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
        free(e);
        return e == nullptr;
    }
    // A failed query gives a null reply, which counts as auto-repeat off.
    bool auto_repeat_on() {
        auto* r = xcb_get_keyboard_control_reply(conn_, xcb_get_keyboard_control(conn_), nullptr);
        bool on = r && r->global_auto_repeat;
        free(r);
        return on;
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_key_symbols_t* symbols_;
};

// X keysym handed to OtherClient::grab, which maps it to a keycode through the symbol table.
constexpr uint32_t kF11 = 0xFFC8;

class Hotkeys : public ::testing::Test {
protected:
    // Clears the process-wide log capture so every count and wait in the test sees only this
    // test's lines.
    void SetUp() override { LogCapture::install().clear(); }

    // The service's own listener forwards into rx_; dropping the service stops and joins it.
    void listen(HotkeyService& service) {
        // Each call makes a fresh channel and replaces rx_; waiting for the start line, with the
        // end-sentence id written as Some(n) or None, keeps keys pressed afterwards from racing
        // the listener's start.
        auto [tx, rx] = channel<HotkeyPress>();
        rx_ = std::move(rx);
        service.listen(std::move(tx));
        ASSERT_TRUE(LogCapture::install().wait_for(
            "Hotkey listener started: toggle_id=" + std::to_string(service.toggle_id) +
            ", end_sentence_id=" +
            (service.end_sentence_id ? "Some(" + std::to_string(*service.end_sentence_id) + ")"
                                     : std::string("None"))));
    }

    // Presses and waits until the listener has seen the release of combination `id`: every
    // event of the keystroke has been forwarded by then.
    std::vector<HotkeyEvent> keystroke(const QStringList& xdotool_args, uint32_t id) {
        // Counting the release lines before pressing makes the wait target this keystroke's
        // release, e.g. 2 earlier lines means waiting for a third; then rx_ is drained without
        // blocking.
        auto& logs = LogCapture::install();
        const std::string released =
            "Hotkey event received: " + std::to_string(id) + ", Released";
        const size_t before = logs.count(released);
        xdotool(xdotool_args);
        EXPECT_TRUE(logs.wait_for(released, before + 1));
        std::vector<HotkeyEvent> out;
        while (auto ev = rx_.try_recv()) out.push_back(ev->event);
        return out;
    }

    // Xvfb resets when its last client goes, and refuses connections meanwhile: this one
    // stays for the whole process.
    OtherClient& server_keeper_ = [] () -> OtherClient& {
        // Created once on first use and never deleted, so its connection outlives every fixture;
        // each fixture only takes a reference to it.
        static auto* client = new OtherClient;
        return *client;
    }();
    Receiver<HotkeyPress> rx_;
};

using Events = std::vector<HotkeyEvent>;
const auto kToggle = HotkeyEvent::ToggleRecording;
const auto kEnd = HotkeyEvent::EndSentence;

// With the configured hotkeys, Control+F11 and Control+F10 are each registered once, and a single
// Pressed line shows one press per keystroke.
TEST_F(Hotkeys, BuiltInCombinationsGiveOneEventPerKeystroke) {
    auto service = register_hotkeys(config::get_config().hotkey);
    ASSERT_TRUE(service.ok()) << service.error().full();
    ASSERT_TRUE(service->end_sentence_id);
    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Registered toggle hotkey: [\"Control\"]+F11 (id=" +
                         std::to_string(service->toggle_id) + ")"),
              1u);
    EXPECT_EQ(logs.count("Registered end sentence hotkey: [\"Control\"]+F10 (id=" +
                         std::to_string(*service->end_sentence_id) + ")"),
              1u);
    listen(*service);

    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});
    EXPECT_EQ(keystroke({"key", "ctrl+F10"}, *service->end_sentence_id), Events{kEnd});
    EXPECT_EQ(logs.count("Toggle hotkey triggered: " + std::to_string(service->toggle_id)), 1u);
    EXPECT_EQ(logs.count("Hotkey event received: " + std::to_string(service->toggle_id) +
                         ", Pressed"),
              1u);
}

// With auto-repeat on, holding Control+F11 for 1.5 s yields repeated key events from the server,
// yet exactly one toggle must come out.
TEST_F(Hotkeys, HeldKeyWithAutorepeatGivesOneToggle) {
    ASSERT_TRUE(server_keeper_.auto_repeat_on());
    auto service = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_TRUE(service.ok()) << service.error().full();
    listen(*service);
    // Held well past the server's repeat delay.
    EXPECT_EQ(keystroke({"keydown", "ctrl+F11", "sleep", "1.5", "keyup", "F11", "keyup", "ctrl"},
                        service->toggle_id),
              Events{kToggle});
}

// Caps Lock and Num Lock are each pressed twice, so both end as they began; the combination is
// checked with Caps on, both on, and Num on.
TEST_F(Hotkeys, CapsLockAndNumLockDoNotHideTheCombination) {
    auto service = register_hotkeys("F11", {"Control"}, "", {});
    ASSERT_TRUE(service.ok()) << service.error().full();
    listen(*service);
    xdotool({"key", "Caps_Lock"});
    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});
    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});
    xdotool({"key", "Caps_Lock"});
    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});
    xdotool({"key", "Num_Lock"});
}

// Another client holds Control+F11 first, so registration fails as a whole and no Registered line
// carries that combination's id.
TEST_F(Hotkeys, ToggleHeldByAnotherClientFailsTheRegistration) {
    OtherClient other;
    ASSERT_TRUE(other.grab(kF11, XCB_MOD_MASK_CONTROL));
    auto service = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_FALSE(service.ok());
    EXPECT_EQ(service.error().message(), "Failed to register toggle hotkey");
    EXPECT_THAT(service.error().full(), ::testing::HasSubstr("already grabbed by another client"));
    EXPECT_EQ(LogCapture::install().count("Registered toggle hotkey: [\"Control\"]+F11 (id=" +
                                          std::to_string(HotKey{Modifiers::Control, Code::F11}.id()) +
                                          ")"),
              0u);
}

// Only the end-sentence grab is taken elsewhere: registration still succeeds, with no end-sentence
// id and one logged BadAccess line, and the toggle still fires.
TEST_F(Hotkeys, EndSentenceHeldByAnotherClientLeavesTheToggle) {
    OtherClient other;
    ASSERT_TRUE(other.grab(0xFFC7 /* F10 */, XCB_MOD_MASK_CONTROL));
    auto service = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_TRUE(service.ok()) << service.error().full();
    EXPECT_FALSE(service->end_sentence_id);
    EXPECT_EQ(LogCapture::install().count(
                  "Failed to register end sentence hotkey: The key combination is already "
                  "grabbed by another client (BadAccess)"),
              1u);
    listen(*service);
    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});
}

// "Ctrl+F11" is rejected as a key name; since the whole registration fails, both combinations must
// be free for another client afterwards.
TEST_F(Hotkeys, UnknownToggleKeyRegistersNothing) {
    auto service = register_hotkeys("Ctrl+F11", {"Control"}, "F10", {"Control"});
    ASSERT_FALSE(service.ok());
    EXPECT_EQ(service.error().full(), "Unknown key: Ctrl+F11");
    // The manager is gone with its grabs: another client can take both combinations.
    OtherClient other;
    EXPECT_TRUE(other.grab(kF11, XCB_MOD_MASK_CONTROL));
    EXPECT_TRUE(other.grab(0xFFC7, XCB_MOD_MASK_CONTROL));
}

// The unknown modifier is logged and the toggle then fires on bare F11 despite the "Hyper" in the
// registered line, and the unknown end key leaves no end-sentence id; lowercase f11 is accepted as
// the toggle key.
TEST_F(Hotkeys, UnknownEndKeyAndModifierLeaveABareToggle) {
    auto service = register_hotkeys("f11", {"Hyper"}, "F13", {"Control"});
    ASSERT_TRUE(service.ok()) << service.error().full();
    EXPECT_FALSE(service->end_sentence_id);
    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Unknown modifier: Hyper"), 1u);
    EXPECT_EQ(logs.count("Unknown end sentence key: F13"), 1u);
    EXPECT_EQ(logs.count("Registered toggle hotkey: [\"Hyper\"]+f11 (id=" +
                         std::to_string(service->toggle_id) + ")"),
              1u);
    listen(*service);
    EXPECT_EQ(keystroke({"key", "F11"}, service->toggle_id), Events{kToggle});
}

// A second manager's Control+F9 lands in the same queue; the listener logs it as unknown and
// forwards nothing, then Control+F10 and Control+F11 come through in press order, waiting on the
// toggle's release as the last event.
TEST_F(Hotkeys, ListenerIgnoresOtherCombinations) {
    auto service = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_TRUE(service.ok()) << service.error().full();
    // Another registration in this process reaches the same event queue.
    auto other = GlobalHotKeyManager::create();
    ASSERT_TRUE(other.ok());
    const HotKey ctrl_f9{Modifiers::Control, Code::F9};
    ASSERT_TRUE((*other)->register_hotkey(ctrl_f9).ok());
    listen(*service);

    EXPECT_EQ(keystroke({"key", "ctrl+F9"}, ctrl_f9.id()), Events{});
    EXPECT_EQ(LogCapture::install().count(
                  "Unknown hotkey: " + std::to_string(ctrl_f9.id()) + " (expected toggle=" +
                  std::to_string(service->toggle_id) + ", end_sentence=Some(" +
                  std::to_string(*service->end_sentence_id) + "))"),
              1u);
    EXPECT_EQ(keystroke({"key", "ctrl+F10", "ctrl+F11"}, service->toggle_id),
              (Events{kEnd, kToggle}));
}

// The reset runs on another thread so a listener that never joins fails after 20 s instead of
// hanging the test; afterwards the sender is gone and Control+F11 can be grabbed again.
TEST_F(Hotkeys, DroppingTheServiceEndsTheWaitingListener) {
    auto service = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_TRUE(service.ok()) << service.error().full();
    listen(*service);
    EXPECT_EQ(keystroke({"key", "ctrl+F11"}, service->toggle_id), Events{kToggle});

    // No key is pressed: only the owner's stop request can end the listener's wait.
    auto owner = std::make_unique<HotkeyService>(std::move(*service));
    auto dropped = std::async(std::launch::async, [&owner] { owner.reset(); });
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "dropping the hotkey service did not join its listener";
    auto& logs = LogCapture::install();
    EXPECT_EQ(logs.count("Hotkey listener stopped"), 1u);
    EXPECT_TRUE(rx_.senders_gone());
    // The combinations are free again.
    OtherClient other;
    EXPECT_TRUE(other.grab(kF11, XCB_MOD_MASK_CONTROL));
}

// With the receiver closed, the next press makes the listener exit through the receiver-dropped
// path, which logs no "stopped" line; it is joined here, and replacing the service drops its grabs
// before the keys are released.
TEST_F(Hotkeys, ListenerEndsAtAPressOnceItsReceiverIsGone) {
    auto service = register_hotkeys("F11", {"Control"}, "", {});
    ASSERT_TRUE(service.ok()) << service.error().full();
    listen(*service);
    rx_.close();
    xdotool({"keydown", "ctrl+F11"});
    EXPECT_TRUE(LogCapture::install().wait_for("Hotkey receiver dropped, stopping listener"));
    service->listener.join();
    // Released after the grab is gone, so no stray release waits in the process-wide queue.
    *service = HotkeyService();
    xdotool({"keyup", "F11", "keyup", "ctrl"});
    EXPECT_EQ(LogCapture::install().count("Hotkey listener stopped"), 0u);
}

}  // namespace
}  // namespace zyq::hotkey
