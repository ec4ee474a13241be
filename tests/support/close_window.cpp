// Asks a top-level X window, found by its title, to close (WM_DELETE_WINDOW), as a window
// manager's close button would. Usage: close_window "Title" [timeout seconds]
//
// With --minimise it plays a window manager's minimise button instead, for a display that has
// no window manager: the window becomes Iconic (WM_STATE) and is unmapped; once its program
// maps it again, it is marked Normal, as a window manager does when it restores a window.
// Ends when the window is back, or after the time limit.
// Usage: close_window --minimise "Title" [timeout seconds]
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, std::strlen(name), name);
    auto* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t net_wm_name, xcb_atom_t utf8) {
    using Pair = std::pair<xcb_atom_t, xcb_atom_t>;
    for (auto [prop, type] : {Pair{net_wm_name, utf8}, Pair{XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
        auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1024);
        auto* reply = xcb_get_property_reply(c, cookie, nullptr);
        if (!reply) continue;
        std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
        std::free(reply);
        if (!value.empty()) return value;
    }
    return {};
}

// Only a shown window: a close sent before it is mapped would be undone by the show.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    return mapped;
}

xcb_window_t find(xcb_connection_t* c, xcb_window_t root, const std::string& wanted) {
    xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    auto* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        if (title(c, children[i], net_wm_name, utf8) == wanted && viewable(c, children[i]))
            found = children[i];
    std::free(tree);
    return found;
}

// The window manager's part in a minimise and the restore that follows it. Ends 0 once the
// window is shown again.
template <class Deadline>
int minimise(xcb_connection_t* c, xcb_window_t w, Deadline deadline) {
    const xcb_atom_t wm_state = atom(c, "WM_STATE");
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    auto set_state = [&](uint32_t state) {
        const uint32_t value[2] = {state, XCB_WINDOW_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, value);
    };
    set_state(3);  // IconicState
    xcb_unmap_window(c, w);
    xcb_flush(c);
    bool unmapped = false;
    for (;;) {
        xcb_generic_event_t* ev = xcb_poll_for_event(c);
        if (!ev) {
            if (xcb_connection_has_error(c)) return 6;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 5;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
            continue;
        }
        const uint8_t type = ev->response_type & 0x7f;
        std::free(ev);
        if (type == XCB_UNMAP_NOTIFY) unmapped = true;
        if (type == XCB_MAP_NOTIFY && unmapped) {
            set_state(1);  // NormalState
            xcb_flush(c);
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool minimising = argc > 1 && std::strcmp(argv[1], "--minimise") == 0;
    if (minimising) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: close_window [--minimise] TITLE [TIMEOUT]\n");
        return 2;
    }
    double timeout = argc > 2 ? std::atof(argv[2]) : 10.0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 3;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    xcb_window_t w = XCB_WINDOW_NONE;
    while ((w = find(c, root, argv[1])) == XCB_WINDOW_NONE) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (minimising) {
        const int status = minimise(c, w, deadline);
        xcb_disconnect(c);
        return status;
    }
    // A close that lands while the window is still being set up can be lost: repeat it
    // until the window is gone.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    do {
        ev.window = w;
        xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
        for (int i = 0; i < 20 && viewable(c, w); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() > deadline) return 5;
    } while (viewable(c, w));
    xcb_disconnect(c);
    return 0;
}
