/*
 * Registers global key combinations as passive key grabs on the root window of an X connection
 * owned by the manager, and turns the matching key events into Pressed and Released events on one
 * channel shared by the whole process. create connects, picks the root of the display's screen,
 * reads the keyboard map and the Num Lock modifier bit, asks for detectable key repeat, makes a
 * small wake window and starts the event thread. register_hotkey and the event thread share the
 * list of grabs and their pressed flags, always under the Impl's mutex. The destructor ungrabs,
 * wakes the blocked thread with a message to that window, joins it and only then frees the
 * keyboard map and closes the connection.
 */
#include "services/hotkey/x11_hotkeys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "x11/display_connection.h"

namespace zyq::hotkey {

namespace {

// Looked up in the keyboard map to find the key whose modifier bit is Num Lock.
constexpr uint32_t kNumLockKeysym = 0xFF7F;
// An event's state is cut down to these four bits before it is compared with a grab's mask, so
// Caps Lock, Num Lock or any other state bit never keeps a press from matching.
constexpr uint16_t kCombinationMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The single sender and receiver pair: each Impl starts its sender from this one, and events()
// hands out this receiver.
struct Queue {
    Sender<GlobalHotKeyEvent> tx;
    Receiver<GlobalHotKeyEvent> rx;
};

// Never destroyed: no exit-time destructor can race a sender or listener that is still ending.
Queue& process_queue() {
    // A function-local static is initialised once, even when several threads call this first at
    // the same time.
    static Queue* queue = [] {
        auto [tx, rx] = channel<GlobalHotKeyEvent>();
        return new Queue{std::move(tx), std::move(rx)};
    }();
    return *queue;
}

// Alt becomes Mod1 and Super becomes Mod4, the same bits kCombinationMask keeps, so a grab's mask
// can equal a masked event state; Control+Alt gives CONTROL|MOD_1.
uint16_t x_mask(Modifiers m) {
    uint16_t mask = 0;
    if (has(m, Modifiers::Shift)) mask |= XCB_MOD_MASK_SHIFT;
    if (has(m, Modifiers::Control)) mask |= XCB_MOD_MASK_CONTROL;
    if (has(m, Modifiers::Alt)) mask |= XCB_MOD_MASK_1;
    if (has(m, Modifiers::Super)) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The first keycode that produces the keysym, or 0 when none does, which callers treat as no key;
// the array xcb returns is released here.
xcb_keycode_t keycode_of(xcb_key_symbols_t* symbols, uint32_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

// The modifier bit that Num Lock sets, from the server's modifier map; 0 when none does.
uint16_t num_lock_mask(xcb_connection_t* conn, xcb_key_symbols_t* symbols) {
    // No Num Lock key in the map means no Num Lock variants are grabbed.
    xcb_keycode_t num_lock = keycode_of(symbols, kNumLockKeysym);
    if (!num_lock) return 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!reply) return 0;
    uint16_t mask = 0;
    // The reply holds eight rows (Shift, Lock, Control, Mod1 to Mod5) of keycodes_per_modifier
    // keycodes each; the row index is the bit number, so Num Lock in row 4 gives 1 << 4 = 0x10.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    // The loop ends after the first row that holds the Num Lock key.
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int i = 0; i < per; ++i)
            if (codes[mod * per + i] == num_lock) mask = uint16_t(1u << mod);
    std::free(reply);
    return mask;
}

// Asks the server not to send the release half of key repeat to this client, so a held key
// shows as repeated presses without releases in between.
bool enable_detectable_repeat(xcb_connection_t* conn) {
    // XKB requires UseExtension on the connection before any other XKB request.
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) return false;
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // Change and value both carry only this flag, so only it is set; the reply's value tells
    // whether the server kept it.
    xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
        conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr);
    const bool granted = flags && (flags->value & flag);
    std::free(flags);
    return granted;
}

}  // namespace

// The connection state used by both the event thread and the manager's methods; grabs and every
// pressed flag are read and written only with mutex held.
struct GlobalHotKeyManager::Impl {
    // keycode and mask are the base combination as registered, without the lock variants.
    struct Grab {
        HotKey hotkey;
        xcb_keycode_t keycode;
        uint16_t mask;
        // True from a sent Pressed until the matching Released, so key repeat sends no second
        // Pressed.
        bool pressed = false;
    };

    xcb_connection_t* conn = nullptr;
    xcb_key_symbols_t* symbols = nullptr;
    xcb_window_t root = 0;
    // An input-only window of this client; a client message to it ends run.
    xcb_window_t wake = 0;
    uint16_t num_lock = 0;
    std::mutex mutex;
    std::vector<Grab> grabs;
    // Each manager's own sender into the process-wide queue.
    Sender<GlobalHotKeyEvent> tx = process_queue().tx;
    std::thread thread;

    // The combination's mask with every mix of Caps Lock and Num Lock.
    std::vector<uint16_t> variants(uint16_t mask) const {
        // X matches a passive grab on the exact modifier state, so without these the combination
        // would not fire while Caps Lock or Num Lock is on; Control with Num Lock on bit 0x10
        // gives 0x04, 0x06, 0x14 and 0x16, and without a Num Lock bit just the first two.
        std::vector<uint16_t> out{mask, uint16_t(mask | XCB_MOD_MASK_LOCK)};
        if (num_lock) {
            out.push_back(uint16_t(mask | num_lock));
            out.push_back(uint16_t(mask | num_lock | XCB_MOD_MASK_LOCK));
        }
        return out;
    }

    // Sends the ungrab for every variant without waiting for the server's answer.
    void ungrab(xcb_keycode_t keycode, uint16_t mask) {
        for (uint16_t m : variants(mask)) xcb_ungrab_key(conn, keycode, root, m);
    }

    void run() {
        // xcb_wait_for_event returns null once the connection fails, which also ends the thread.
        while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
            // The high bit marks events that came through SendEvent, as the wake message does, so
            // it is cleared before the type is compared.
            const uint8_t type = ev->response_type & 0x7F;
            if (type == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(ev)->window == wake) {
                std::free(ev);
                return;
            }
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
                // detail is the keycode; the state is cut to the combination bits so it can equal
                // a grab's mask.
                if (type == XCB_KEY_PRESS)
                    on_press(key->detail, key->state & kCombinationMask);
                else
                    on_release(key->detail);
            }
            // Every other event, such as an error for an unchecked request, is freed and skipped.
            std::free(ev);
        }
    }

    void on_press(xcb_keycode_t keycode, uint16_t mask) {
        std::lock_guard lock(mutex);
        // Only the first grab with this keycode and exact mask is considered.
        for (Grab& g : grabs) {
            if (g.keycode != keycode || g.mask != mask) continue;
            // A press while the key is down is key repeat.
            if (!g.pressed) {
                g.pressed = true;
                tx.send({g.hotkey.id(), HotKeyState::Pressed});
            }
            return;
        }
    }

    // By key alone: the modifiers may already be up when the key is released.
    void on_release(xcb_keycode_t keycode) {
        std::lock_guard lock(mutex);
        for (Grab& g : grabs) {
            // Every pressed grab on this key is released: Control+K released after Control has no
            // Control in its state but still matches here.
            if (g.keycode != keycode || !g.pressed) continue;
            g.pressed = false;
            tx.send({g.hotkey.id(), HotKeyState::Released});
        }
    }
};

// Only create builds a manager, after the Impl and its thread are set up.
GlobalHotKeyManager::GlobalHotKeyManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GlobalHotKeyManager>> GlobalHotKeyManager::create() {
    int screen_number = 0;
    // screen_number receives the screen named by the display, which picks the root window below.
    auto connected = x11::connect_display(&screen_number);
    if (!connected) return std::move(connected).error();
    xcb_connection_t* conn = *connected;
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps the screen iterator to the display's screen.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    impl->root = it.data->root;
    impl->symbols = xcb_key_symbols_alloc(conn);
    // No manager owns the connection yet, so it is closed here before failing.
    if (!impl->symbols) {
        xcb_disconnect(conn);
        return Error("Cannot read the keyboard map");
    }
    impl->num_lock = num_lock_mask(conn, impl->symbols);
    // Without detectable repeat a held key sends release and press pairs, each reported as
    // Released and Pressed.
    if (!enable_detectable_repeat(conn))
        ZYQ_WARN(kTarget, "Detectable key repeat is not available; a held hotkey may repeat");

    // A window of our own to wake the event thread with when the manager ends.
    impl->wake = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, impl->wake, impl->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Sends the queued requests before the thread starts waiting for events.
    xcb_flush(conn);
    // The thread gets a raw pointer: the Impl keeps its address when the unique_ptr moves into the
    // manager, and the destructor joins the thread before the Impl is freed.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<GlobalHotKeyManager>(new GlobalHotKeyManager(std::move(impl)));
}

GlobalHotKeyManager::~GlobalHotKeyManager() {
    {
        // Grabs end under the lock, so the event thread never matches an event against a grab
        // being removed.
        std::lock_guard lock(impl_->mutex);
        for (const auto& g : impl_->grabs) impl_->ungrab(g.keycode, g.mask);
        impl_->grabs.clear();
    }
    xcb_client_message_event_t wake;
    std::memset(&wake, 0, sizeof wake);
    wake.response_type = XCB_CLIENT_MESSAGE;
    // A client message needs a format; 32 is one of the formats the protocol allows.
    wake.format = 32;
    wake.window = impl_->wake;
    // With an empty event mask X delivers a sent event to the client that created the window,
    // which is this connection, so run sees it.
    xcb_send_event(impl_->conn, 0, impl_->wake, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&wake));
    xcb_flush(impl_->conn);
    // The join comes before the keyboard map is freed and the connection closed, because the
    // thread still reads from that connection until it returns.
    impl_->thread.join();
    xcb_key_symbols_free(impl_->symbols);
    xcb_disconnect(impl_->conn);
}

Result<void> GlobalHotKeyManager::register_hotkey(const HotKey& hotkey) {
    Impl& d = *impl_;
    // The lock stays held across the grab round trips, so the event thread waits to match events
    // until the grab list is settled.
    std::lock_guard lock(d.mutex);
    // A hotkey equal to one already held is refused before anything is sent to the server.
    for (const auto& g : d.grabs)
        if (g.hotkey == hotkey) return Error("The key combination is already registered");
    if (xcb_connection_has_error(d.conn)) return Error("The X display connection was lost");
    const uint32_t keysym = code_keysym(hotkey.key);
    const xcb_keycode_t keycode = keycode_of(d.symbols, keysym);
    if (!keycode) return Error("No key of the keyboard map gives the hotkey's key");
    const uint16_t mask = x_mask(hotkey.modifiers);

    std::vector<xcb_void_cookie_t> cookies;
    // Every variant's checked grab is sent first and the errors are collected afterwards, one
    // round trip per cookie check.
    for (uint16_t m : d.variants(mask))
        cookies.push_back(xcb_grab_key_checked(d.conn, 0, d.root, m, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    uint8_t failed = 0;
    for (xcb_void_cookie_t c : cookies) {
        if (xcb_generic_error_t* e = xcb_request_check(d.conn, c)) {
            // Only the first error code is kept for the message.
            if (!failed) failed = e->error_code;
            std::free(e);
        }
    }
    if (failed) {
        // Any failed variant undoes them all, including those that succeeded; the ungrab is
        // unchecked, hence the flush.
        d.ungrab(keycode, mask);
        xcb_flush(d.conn);
        // BadAccess is the error X returns when another client already holds the same grab.
        if (failed == XCB_ACCESS)
            return Error("The key combination is already grabbed by another client (BadAccess)");
        return Error("The X server refused the key grab (X error " + std::to_string(failed) + ")");
    }
    // The combination is recorded only after every variant was granted.
    d.grabs.push_back({hotkey, keycode, mask});
    return {};
}

// The same receiver whichever manager is asked, so events of every manager arrive on it.
Receiver<GlobalHotKeyEvent>& GlobalHotKeyManager::events() { return process_queue().rx; }

}  // namespace zyq::hotkey
