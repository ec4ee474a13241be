// The focused window's class as a paste reads it: over a connection of its own, with the
// windows of another client on a private Xvfb display and no window manager.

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
    // when `wm_class` is given; `id` reuses a freed id of this client.
    xcb_window_t window(std::optional<std::string> wm_class, xcb_window_t parent = 0,
                        xcb_window_t id = 0) {
        xcb_window_t w = id ? id : xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent ? parent : root_, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (wm_class)
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                8, uint32_t(wm_class->size()), wm_class->data());
        xcb_map_window(conn_, w);
        return w;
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

class FocusedClass : public ::testing::Test {
protected:
    void SetUp() override {
        auto connected = connect_display();
        ASSERT_TRUE(connected.ok()) << connected.error().full();
        conn_ = *connected;
        classes_.emplace(conn_, [this] {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                classes_->handle_event(ev);
                std::free(ev);
            }
        });
    }
    void TearDown() override {
        classes_.reset();
        if (conn_) xcb_disconnect(conn_);
    }

    xcb_connection_t* conn_ = nullptr;
    std::optional<FocusedWindowClass> classes_;
    OtherClient other_;
};

TEST_F(FocusedClass, FollowsTheFocusAndRemembersEachWindowUntilItIsDestroyed) {
    EXPECT_EQ(classes_->get(), std::nullopt);  // nothing has the focus

    const xcb_window_t term = other_.window(wm_class("st", "st-256color"));
    other_.focus(term);
    EXPECT_EQ(classes_->get(), "st-256color");
    // The focus on a child window without a class of its own: its top window's class.
    const xcb_window_t child = other_.window(std::nullopt, term);
    other_.focus(child);
    EXPECT_EQ(classes_->get(), "st-256color");
    EXPECT_EQ(classes_->remembered(), 2u);

    // The window goes and a new one gets its id: the class is read afresh.
    other_.destroy(term);
    EXPECT_EQ(classes_->get(), std::nullopt);
    EXPECT_EQ(classes_->remembered(), 0u);
    const xcb_window_t editor = other_.window(wm_class("notes", "Notes"), 0, term);
    ASSERT_EQ(editor, term);
    other_.focus(editor);
    EXPECT_EQ(classes_->get(), "Notes");

    // A class that is not UTF-8 is no class.
    const xcb_window_t odd = other_.window(wm_class("odd", "\xff\xfe"));
    other_.focus(odd);
    EXPECT_EQ(classes_->get(), std::nullopt);

    // A window manager's active window wins over the input focus.
    const xcb_window_t active = other_.window(wm_class("kitty", "kitty"));
    other_.set_active(active);
    EXPECT_EQ(classes_->get(), "kitty");
}

}  // namespace
}  // namespace zyq::x11
