#pragma once
// What the typer asks the X display before a paste, over the connection it already holds.

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace zyq::x11 {

// Whether any key of the keyboard is down now.
bool any_key_down(xcb_connection_t* conn);

// The class (second part of WM_CLASS) of the window that has the keyboard focus: the window the
// root's _NET_ACTIVE_WINDOW names, or else the input focus, or the nearest ancestor with a class.
// Read afresh on every call. Nothing when no window has the focus or its class is not UTF-8.
std::optional<std::string> focused_window_class(xcb_connection_t* conn);

}  // namespace zyq::x11
