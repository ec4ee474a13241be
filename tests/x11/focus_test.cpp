// The focused window's class as a paste reads it when no command tells it: over a connection of
// its own, with the windows of another client on a private Xvfb display and no window manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "x11/display_connection.h"
#include "x11/focus.h"

namespace zyq::x11 {
namespace {

// Another application: makes windows, names their class and moves the focus.
class OtherClient {
public:
    OtherClient() : conn_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(conn_); }

    // A mapped window under `parent` (the root by default), with WM_CLASS "instance\0class\0"
    // when `wm_class` is given.
    xcb_window_t window(std::optional<std::string> wm_class, xcb_window_t parent = 0) {
        xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent ? parent : root_, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (wm_class) set_class(w, *wm_class);
        xcb_map_window(conn_, w);
        return w;
    }
    void set_class(xcb_window_t w, const std::string& wm_class) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wm_class.size()), wm_class.data());
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    void focus(xcb_window_t w) {
        xcb_generic_error_t* e = xcb_request_check(
            conn_, xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME));
        EXPECT_EQ(e, nullptr);
        std::free(e);
    }
    void destroy(xcb_window_t w) {
        xcb_generic_error_t* e = xcb_request_check(conn_, xcb_destroy_window_checked(conn_, w));
        EXPECT_EQ(e, nullptr);
        std::free(e);
    }
    // What a window manager publishes as the active window.
    void set_active(xcb_window_t w) {
        const char name[] = "_NET_ACTIVE_WINDOW";
        auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
        ASSERT_NE(reply, nullptr);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, reply->atom, XCB_ATOM_WINDOW, 32, 1, &w);
        std::free(reply);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t root_;
};

std::string wm_class(const char* instance, const char* cls) {
    return std::string(instance) + '\0' + cls + '\0';
}

TEST(FocusedClass, FollowsTheFocusAndReadsEachTimeAfresh) {
    auto connected = connect_display();
    ASSERT_TRUE(connected.ok()) << connected.error().full();
    xcb_connection_t* conn = *connected;
    OtherClient other;
    EXPECT_EQ(focused_window_class(conn), std::nullopt);  // nothing has the focus

    const xcb_window_t term = other.window(wm_class("st", "st-256color"));
    other.focus(term);
    EXPECT_EQ(focused_window_class(conn), "st-256color");
    // The focus on a child window without a class of its own: its top window's class.
    const xcb_window_t child = other.window(std::nullopt, term);
    other.focus(child);
    EXPECT_EQ(focused_window_class(conn), "st-256color");

    // The same window with another class now: nothing of the earlier answer is kept.
    other.set_class(term, wm_class("notes", "Notes"));
    EXPECT_EQ(focused_window_class(conn), "Notes");
    other.destroy(term);
    EXPECT_EQ(focused_window_class(conn), std::nullopt);

    // A class that is not UTF-8 is no class.
    const xcb_window_t odd = other.window(wm_class("odd", "\xff\xfe"));
    other.focus(odd);
    EXPECT_EQ(focused_window_class(conn), std::nullopt);

    // A window manager's active window wins over the input focus.
    const xcb_window_t active = other.window(wm_class("kitty", "kitty"));
    other.set_active(active);
    EXPECT_EQ(focused_window_class(conn), "kitty");
    xcb_disconnect(conn);
}

}  // namespace
}  // namespace zyq::x11
