#include "x11/focus.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "utf8.h"

namespace zyq::x11 {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Far more windows than a desktop shows at once; past it the memory starts afresh.
constexpr size_t kMaxRemembered = 1024;
// Client windows sit a few levels below the root at most.
constexpr int kMaxAncestors = 8;

// Made when missing: a window manager that starts later uses the same atom.
xcb_atom_t intern(xcb_connection_t* conn, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

bool any_key_down(xcb_connection_t* conn) {
    Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr));
    if (!keys) return false;
    for (int code = 8; code < 256; ++code)
        if (keys->keys[code / 8] >> (code % 8) & 1) return true;
    return false;
}

FocusedWindowClass::FocusedWindowClass(xcb_connection_t* conn, std::function<void()> read_events)
    : conn_(conn),
      read_events_(std::move(read_events)),
      root_(xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root),
      active_window_(intern(conn, "_NET_ACTIVE_WINDOW")) {}

std::optional<xcb_window_t> FocusedWindowClass::focused_window() {
    if (active_window_ != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root_, active_window_, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4) {
            xcb_window_t window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
            if (window != XCB_NONE) return window;
        }
    }
    // Without a window manager that publishes the active window.
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_)
        return std::nullopt;
    return focus->focus;
}

std::optional<std::string> FocusedWindowClass::read_class(xcb_window_t window) {
    for (int depth = 0; depth < kMaxAncestors && window != XCB_NONE && window != root_; ++depth) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!reply) return std::nullopt;  // the window is gone
        if (reply->format == 8) {
            // Two NUL-ended strings: the instance name, then the class.
            std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   size_t(xcb_get_property_value_length(reply.get())));
            size_t split = value.find('\0');
            if (split == std::string_view::npos) return std::nullopt;
            std::string_view klass = value.substr(split + 1);
            klass = klass.substr(0, klass.find('\0'));
            if (klass.empty() || !is_valid_utf8(klass)) return std::nullopt;
            return std::string(klass);
        }
        // A child window of a client (the focus may sit on one): its class is its top's.
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
        if (!tree) return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

std::optional<std::string> FocusedWindowClass::get() {
    std::optional<xcb_window_t> window = focused_window();
    // A destroyed window's id may now name the focused one: forget it first.
    read_events_();
    if (!window) return std::nullopt;
    if (auto known = classes_.find(*window); known != classes_.end()) return known->second;
    if (classes_.size() >= kMaxRemembered) classes_.clear();
    // Told of its end before the class is read, so no destruction goes unnoticed; a window
    // that is already gone is not remembered.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t* e = xcb_request_check(
            conn_, xcb_change_window_attributes_checked(conn_, *window, XCB_CW_EVENT_MASK, &mask))) {
        std::free(e);
        return std::nullopt;
    }
    std::optional<std::string> cls = read_class(*window);
    classes_.emplace(*window, cls);
    return cls;
}

void FocusedWindowClass::handle_event(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return;
    classes_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
}

}  // namespace zyq::x11
