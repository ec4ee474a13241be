/*
 * Opens an xcb connection to the default display; on failure it frees the connection and returns
 * an Error naming DISPLAY and the xcb code.
 */
#include "x11/display_connection.h"

#include <cstdlib>
#include <string>

namespace zyq::x11 {

Result<xcb_connection_t*> connect_display(int* screen_number) {
    xcb_connection_t* conn = xcb_connect(nullptr, screen_number);
    if (int code = xcb_connection_has_error(conn)) {
        // A connection in its error state still has to be freed.
        xcb_disconnect(conn);
        const char* display = std::getenv("DISPLAY");
        return Error("Cannot open the X display " +
                     std::string(display && *display ? display : "(DISPLAY is not set)") +
                     " (xcb error " + std::to_string(code) + ")");
    }
    return conn;
}

}  // namespace zyq::x11
