#pragma once
// What the typer asks the X display before a paste, over the connection it already holds: no
// process and no connection of its own per paste.

#include <xcb/xcb.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace zyq::x11 {

// Whether any key of the keyboard is down now.
bool any_key_down(xcb_connection_t* conn);

// The class (second part of WM_CLASS) of the window that has the keyboard focus: the window the
// root's _NET_ACTIVE_WINDOW names, or else the input focus, or the nearest ancestor with a class.
// Answers are remembered per window id; a window's entry is forgotten when it is destroyed, so a
// new window that gets a reused id is read afresh. Used by one thread at a time. The
// connection's owner reads its events: `read_events` must pass every queued event to
// `handle_event`; it is called once the focused window is known, when every event the server
// sent before that answer is queued.
class FocusedWindowClass {
public:
    FocusedWindowClass(xcb_connection_t* conn, std::function<void()> read_events);

    // Nothing when no window has the focus or the window has no class that is UTF-8.
    std::optional<std::string> get();
    // Forgets destroyed windows; other events are ignored.
    void handle_event(const xcb_generic_event_t* event);
    size_t remembered() const { return classes_.size(); }

private:
    std::optional<xcb_window_t> focused_window();
    std::optional<std::string> read_class(xcb_window_t window);

    xcb_connection_t* conn_;
    std::function<void()> read_events_;
    xcb_window_t root_;
    xcb_atom_t active_window_;
    std::unordered_map<xcb_window_t, std::optional<std::string>> classes_;
};

}  // namespace zyq::x11
