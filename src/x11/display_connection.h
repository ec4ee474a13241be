#pragma once
// A connection of our own to the X display named by DISPLAY.

#include <xcb/xcb.h>

#include "error.h"

namespace zyq::x11 {

// Fails with "Cannot open the X display <name> (xcb error N)"; screen_number, when given,
// receives the default screen.
Result<xcb_connection_t*> connect_display(int* screen_number = nullptr);

}  // namespace zyq::x11
