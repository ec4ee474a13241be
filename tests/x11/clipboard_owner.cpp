// Another program that owns the CLIPBOARD selection and answers requests for it as a test asks:
//
//   zyq_clipboard_owner silent        never answers
//   zyq_clipboard_owner incr-stall    announces a transfer in parts, then sends no part
//   zyq_clipboard_owner dies          ends on the first request, without an answer
//   zyq_clipboard_owner incr N        N bytes of text ("abc...z" repeated) in parts of 64 KiB
//   zyq_clipboard_owner latin1        "café" as STRING (Latin-1) only
//
// Prints "owner" once it holds the selection; ends when it loses it or is killed.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t kPart = 64 * 1024;

xcb_connection_t* conn;

xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

void notify(const xcb_selection_request_event_t& req, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = property;
    xcb_send_event(conn, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(conn);
}

void put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint8_t format, std::string_view value) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        uint32_t(value.size() / (format / 8)), value.data());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), incr = atom("INCR");

    std::string text;
    if (mode == "incr" && argc > 2) {
        text.resize(std::strtoul(argv[2], nullptr, 10));
        for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    }

    const xcb_window_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(conn, window, clipboard, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, clipboard), nullptr);
    if (!owner || owner->owner != window) return 1;
    std::free(owner);
    std::printf("owner\n");
    std::fflush(stdout);

    // The transfer in parts under way: where its text goes and how much has gone.
    xcb_window_t to = XCB_NONE;
    xcb_atom_t to_property = XCB_ATOM_NONE;
    size_t sent = 0;
    bool finished = false;

    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
        const uint8_t type = ev->response_type & 0x7F;
        if (type == XCB_SELECTION_CLEAR) return 0;
        if (type == XCB_SELECTION_REQUEST) {
            const auto& req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
            if (mode == "dies") return 0;
            if (mode == "latin1") {
                if (req.target == XCB_ATOM_STRING) {
                    put(req.requestor, req.property, XCB_ATOM_STRING, 8, "caf\xe9");
                    notify(req, req.property);
                } else {
                    notify(req, XCB_ATOM_NONE);
                }
            } else if (mode == "incr-stall" || (mode == "incr" && req.target == utf8)) {
                // Told of the requestor's deletions, each of which asks for the next part.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(conn, req.requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t size = uint32_t(text.size());
                put(req.requestor, req.property, incr, 32,
                    std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
                notify(req, req.property);
                to = mode == "incr" ? req.requestor : XCB_NONE;
                to_property = req.property;
                sent = 0;
                finished = false;
            } else if (mode == "incr") {
                notify(req, XCB_ATOM_NONE);
            }
            // silent: no answer at all
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& p = *reinterpret_cast<xcb_property_notify_event_t*>(ev);
            if (p.window == to && p.atom == to_property && p.state == XCB_PROPERTY_DELETE && !finished) {
                const size_t n = std::min(kPart, text.size() - sent);
                put(to, to_property, utf8, 8, std::string_view(text).substr(sent, n));
                sent += n;
                finished = n == 0;  // the empty part ends it
                xcb_flush(conn);
            }
        }
        std::free(ev);
    }
    return 0;
}
