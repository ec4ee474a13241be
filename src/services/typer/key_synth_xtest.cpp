/*
 * Fakes key events through XTEST on one xcb connection, which the synthesiser owns together with
 * its keysym table and frees in its destructor. Each press or release first drains pending events
 * so that keyboard-map changes refresh the table. It then looks up the keysym's first keycode and
 * sends a checked fake-input request, turning any X error into an Error. The same connection
 * answers the focused-window class and held-key queries. The factory releases the connection on
 * every failure after connecting.
 */
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "services/typer/key_synth.h"
#include "x11/display_connection.h"
#include "x11/focus.h"

namespace zyq::typer {

namespace {

// Formats in uppercase hexadecimal with a 0x prefix; kBackSpace, for example, prints as 0xFF08.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

class XTestSynthesizer final : public KeySynthesizer {
public:
    XTestSynthesizer(xcb_connection_t* conn, xcb_key_symbols_t* symbols)
        : conn_(conn), symbols_(symbols) {}
    ~XTestSynthesizer() override {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(conn_);
    }

    Result<void> press(Keysym key) override { return fake(XCB_KEY_PRESS, key); }
    Result<void> release(Keysym key) override { return fake(XCB_KEY_RELEASE, key); }

    std::optional<std::string> focused_window_class() override {
        if (xcb_connection_has_error(conn_)) return std::nullopt;
        return x11::focused_window_class(conn_);
    }

    void wait_for_keys_released(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Polls every 5 ms and stops as soon as the connection has failed, so a lost display
        // returns at once instead of waiting out the limit.
        while (!xcb_connection_has_error(conn_) && x11::any_key_down(conn_) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    Result<void> fake(uint8_t type, Keysym key) {
        if (xcb_connection_has_error(conn_)) return Error("The X display connection was lost");
        // Draining first lets a keyboard-map change that arrived since the last call take effect
        // before the lookup below.
        read_events();
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, key);
        // The returned list ends with 0, so an empty list also reads as 0. Only the first keycode
        // is used, and the list is freed here.
        xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        if (code == 0) return Error("No key of the keyboard map gives keysym " + hex(key));
        // Checked, so the event has reached the server before the next step runs.
        xcb_void_cookie_t cookie =
            xcb_test_fake_input_checked(conn_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
            std::string message = "The X server refused the key event (error " +
                                   std::to_string(e->error_code) + ")";
            std::free(e);
            return Error(message);
        }
        return {};
    }

    // The connection's events: keyboard-map changes.
    void read_events() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            // The top bit of response_type marks events sent by another client; masking it off
            // lets those mapping notices count as well.
            if ((ev->response_type & 0x7F) == XCB_MAPPING_NOTIFY)
                xcb_refresh_keyboard_mapping(symbols_,
                                             reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
            std::free(ev);
        }
    }

    xcb_connection_t* conn_;
    xcb_key_symbols_t* symbols_;
};

}  // namespace

Result<std::unique_ptr<KeySynthesizer>> create_xtest_synthesizer() {
    auto connected = x11::connect_display();
    if (!connected) return std::move(connected).error();
    xcb_connection_t* conn = *connected;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_test_id);
    // The extension must be present before any fake-input request can be sent; otherwise the
    // connection is closed and creation fails.
    if (!ext || !ext->present) {
        xcb_disconnect(conn);
        return Error("The X server has no XTEST extension");
    }
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn);
    if (!symbols) {
        xcb_disconnect(conn);
        return Error("Cannot read the keyboard map");
    }
    return std::unique_ptr<KeySynthesizer>(std::make_unique<XTestSynthesizer>(conn, symbols));
}

}  // namespace zyq::typer
