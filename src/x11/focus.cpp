/*
 * Answers two questions over a connection the caller owns: whether any key is down, read from the
 * server's keymap, and which class the focused window has. The focused window comes from the
 * root's _NET_ACTIVE_WINDOW, or from the input focus when that property is missing or names no
 * window. The walk then climbs parents until one has an 8-bit WM_CLASS. Each answer is asked of
 * the server afresh.
 */
#include "x11/focus.h"

#include <string_view>

#include "utf8.h"
#include "x11/reply.h"

namespace zyq::x11 {

namespace {

// Client windows sit a few levels below the root at most.
constexpr int kMaxAncestors = 8;

std::optional<xcb_window_t> focused_window(xcb_connection_t* conn, xcb_window_t root) {
    if (xcb_atom_t active = intern(conn, "_NET_ACTIVE_WINDOW"); active != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
        // Only a single 32-bit window id counts; any other shape falls back to the input focus.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4) {
            xcb_window_t window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
            if (window != XCB_NONE) return window;
        }
    }
    // Without a window manager that publishes the active window.
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    // PointerRoot and the root itself mean that no client window holds the focus.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root)
        return std::nullopt;
    return focus->focus;
}

std::optional<std::string> read_class(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window) {
    // Ends at the root, at a parentless window, or after kMaxAncestors steps.
    for (int depth = 0; depth < kMaxAncestors && window != XCB_NONE && window != root; ++depth) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!reply) return std::nullopt;  // the window is gone
        // Any other format, such as 0 for a window without WM_CLASS, moves on to the parent.
        if (reply->format == 8) {
            // Two NUL-ended strings: the instance name, then the class.
            std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   size_t(xcb_get_property_value_length(reply.get())));
            size_t split = value.find('\0');
            if (split == std::string_view::npos) return std::nullopt;
            // For "xterm\0XTerm\0", split is 5 and the class is trimmed to "XTerm".
            std::string_view klass = value.substr(split + 1);
            klass = klass.substr(0, klass.find('\0'));
            if (klass.empty() || !is_valid_utf8(klass)) return std::nullopt;
            return std::string(klass);
        }
        // A child window of a client (the focus may sit on one): its class is its top's.
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr));
        if (!tree) return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

}  // namespace

bool any_key_down(xcb_connection_t* conn) {
    Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr));
    if (!keys) return false;
    // X keycodes start at 8; code 38 is bit 6 of byte 4.
    for (int code = 8; code < 256; ++code)
        if (keys->keys[code / 8] >> (code % 8) & 1) return true;
    return false;
}

std::optional<std::string> focused_window_class(xcb_connection_t* conn) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    std::optional<xcb_window_t> window = focused_window(conn, root);
    if (!window) return std::nullopt;
    return read_class(conn, root, *window);
}

}  // namespace zyq::x11
