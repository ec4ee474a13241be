// The window worked with the keyboard alone on a private Xvfb display: Tab reaches every
// control in reading order, Space and Enter do what a click does, the arrow keys step the
// pause slider, and the control with the focus wears a ring in the theme's accent colour.
#include <gmock/gmock.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>

#include "window/app_window.h"
#include "window/theme.h"
#include "ui/window_fixture.h"

using namespace zyq::app;
using namespace zyq::app::test;

namespace {

class Keyboard : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        win->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win));
        w->on_toggle_recording([this] { fired << "toggle_recording"; });
        w->on_copy_text([this] { fired << "copy_text"; });
        w->on_login_clicked([this] { fired << "login_clicked"; });
        w->on_language_selected([this](const QString& code) { fired << "language_selected " + code; });
        w->on_navigate([this](const QString& page) { fired << "navigate " + page; });
        w->on_toggle_template([this](int i) { fired << QString("toggle_template %1").arg(i); });
        w->on_remove_template([this](int i) { fired << QString("remove_template %1").arg(i); });
        w->on_silence_timeout_changed([this](int ms) { fired << QString("silence_timeout_changed %1").arg(ms); });
        w->on_update_download([this] { fired << "update_download"; });
    }

    // The dashboard of someone signed out, with two recent languages and an update.
    void signed_out() {
        w->set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
        w->set_selected_language_name("Russian (Russia)");
        w->set_recent_languages(new StringListModel({"ru-RU", "en-US"}));
        w->set_update_available(true);
        w->set_update_version("9.9");
    }
    void signed_in() {
        signed_out();
        w->set_update_available(false);
        w->set_is_logged_in(true);
        w->set_user_name("Ann");
        w->set_last_text("Hello");
    }

    // What a screen reader says of the focused item: its name, or for an unnamed one its
    // object name.
    QString focused() {
        QQuickItem* it = win->activeFocusItem();
        if (!it || it == win->contentItem()) return {};
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(it);
        const QString name = iface ? iface->text(QAccessible::Name) : QString();
        return name.isEmpty() ? it->objectName() : name;
    }
    void key(Qt::Key k) {
        QTest::keyClick(win, k);
        frame();
    }
    // Every stop of Tab from the start until it comes round to the first again.
    QStringList tab_order() {
        frame();
        QStringList stops;
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab);
            const QString now = focused();
            if (!stops.isEmpty() && now == stops.front()) break;
            stops << now;
        }
        return stops;
    }
    // Nothing has the keyboard focus, as after the window first shows.
    void drop_focus() {
        if (QQuickItem* it = win->activeFocusItem(); it && it != win->contentItem()) it->setFocus(false);
        frame();
    }
    // Tab until the item named `name` has the focus.
    bool tab_to(const QString& name) {
        frame();
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab);
            if (focused() == name) return true;
        }
        return false;
    }

    QStringList fired;
};

TEST_F(Keyboard, TabReachesEveryControlInReadingOrder) {
    const QStringList nav{"Dashboard", "Settings", "Help"};
    struct Case {
        const char* what;
        std::function<void()> set_up;
        QStringList stops;
    };
    const Case cases[] = {
        {"signed out", [&] { signed_out(); },
         nav + QStringList{"Download", "ru-RU", "en-US", "Russian (Russia)", "Sign In", "last_text_area"}},
        {"signed in", [&] { signed_in(); },
         nav + QStringList{"ru-RU", "en-US", "Russian (Russia)", "Press to record", "📋", "last_text_area"}},
        {"settings", [&] { w->set_is_logged_in(true); w->set_current_page("settings"); },
         nav + QStringList{"Default Microphone", "Pause tolerance:", "System", "Light", "Dark", "Auto",
                           "Русский", "English", "Logout", "notify_box", "stop_box"}},
        {"templates", [&] { w->set_templates(QList<TemplateItem>{{"ty", "thank you", false}}); w->set_current_page("templates"); },
         nav + QStringList{"+ Add template", "○", "×"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_up();
        EXPECT_EQ(tab_order().join(" | ").toStdString(), c.stops.join(" | ").toStdString());
        drop_focus();
    }
}

// Space, Return and keypad Enter on a focused control do what its click does, once.
TEST_F(Keyboard, SpaceAndEnterActivate) {
    struct Case {
        std::function<void()> set_up;
        const char* control;
        Qt::Key key;
        const char* fired;
    };
    const auto templates = [&] {
        w->set_templates(QList<TemplateItem>{{"ty", "thank you", false}});
        w->set_current_page("templates");
    };
    const Case cases[] = {
        {[&] { signed_out(); }, "Sign In", Qt::Key_Return, "login_clicked"},
        {[&] { signed_out(); }, "en-US", Qt::Key_Space, "language_selected en-US"},
        {[&] { signed_out(); }, "Download", Qt::Key_Enter, "update_download"},
        {[&] { signed_out(); }, "Help", Qt::Key_Space, "navigate help"},
        {[&] { signed_in(); }, "Press to record", Qt::Key_Space, "toggle_recording"},
        {[&] { signed_in(); }, "📋", Qt::Key_Return, "copy_text"},
        {templates, "○", Qt::Key_Space, "toggle_template 0"},
        {templates, "×", Qt::Key_Return, "remove_template 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        w->set_current_page("dashboard");
        c.set_up();
        fired.clear();
        ASSERT_TRUE(tab_to(QString::fromUtf8(c.control)));
        key(c.key);
        EXPECT_THAT(fired, testing::ElementsAre(c.fired));
        drop_focus();
    }

    // A theme tile chooses its theme.
    w->set_current_page("settings");
    ASSERT_TRUE(tab_to("Dark"));
    key(Qt::Key_Space);
    EXPECT_EQ(w->theme().theme_choice(), int(ThemeChoice::Dark));
}

// The picker from the keyboard: Space opens it with the focus in the search field, Tab goes
// on to the rows, Enter chooses one and the focus comes back to the button.
TEST_F(Keyboard, PickerChoosesARowByKeys) {
    signed_out();
    ASSERT_TRUE(tab_to("Russian (Russia)"));
    key(Qt::Key_Space);
    ASSERT_NE(item("language_list"), nullptr);
    EXPECT_EQ(win->activeFocusItem()->objectName(), "language_search");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused().toStdString(), "English (US)");
    key(Qt::Key_Return);
    EXPECT_THAT(fired, testing::Contains("language_selected en-US"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_list") == nullptr; }, 5000));
    EXPECT_EQ(win->activeFocusItem()->objectName(), "language_button");
    EXPECT_EQ(focused().toStdString(), "English (US)");  // the button, now showing the choice
}

// Arrow keys step the slider by 0.1 s and commit each step, as a release does.
TEST_F(Keyboard, ArrowsStepThePauseSlider) {
    w->set_current_page("settings");
    ASSERT_TRUE(tab_to("Pause tolerance:"));
    key(Qt::Key_Right);
    key(Qt::Key_Up);
    key(Qt::Key_Left);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_THAT(fired, testing::ElementsAre("silence_timeout_changed 600", "silence_timeout_changed 700",
                                            "silence_timeout_changed 600", "silence_timeout_changed 500",
                                            "silence_timeout_changed 400"));
    EXPECT_EQ(item("pause_value")->property("text").toString(), "0.4 sec");
}

// The focused control wears a 2 px ring in the accent colour just outside its left edge, in
// both themes; the same place shows no accent without the focus.
TEST_F(Keyboard, FocusRingInBothThemes) {
    struct Case {
        bool dark;
        std::function<void()> set_up;
        const char* control;
        const char* edge;  // the item whose left edge the ring follows
    };
    const Case cases[] = {
        {false, [&] { signed_out(); }, "Sign In", "sign_in_button"},
        {true, [&] { signed_out(); }, "Sign In", "sign_in_button"},
        {true, [&] { signed_out(); }, "Help", "nav_help"},
        {false, [&] { signed_in(); }, "Press to record", "record_circle"},
        {true, [&] { signed_in(); }, "Russian (Russia)", "language_button"},
        {false, [&] { w->set_current_page("settings"); }, "Dark", "theme_option_2"},
        {true, [&] { w->set_current_page("settings"); }, "Pause tolerance:", "pause_slider"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << (c.dark ? " dark" : " light"));
        w->theme().set_theme_choice(int(c.dark ? ThemeChoice::Dark : ThemeChoice::Light));
        w->set_current_page("dashboard");
        c.set_up();
        drop_focus();
        ASSERT_TRUE(tab_to(QString::fromUtf8(c.control)));
        const QRectF r = scene_rect(item(c.edge));
        const QPoint at(int(r.left()) - 2, int(r.center().y()));
        const QColor accent = w->theme().theme_color_primary();
        auto near_accent = [&](QColor p) {
            return std::abs(p.red() - accent.red()) <= 24 && std::abs(p.green() - accent.green()) <= 24 &&
                   std::abs(p.blue() - accent.blue()) <= 24;
        };
        // Colours animate; the ring itself does not.
        QColor seen;
        EXPECT_TRUE(QTest::qWaitFor([&] { return near_accent(seen = frame().pixelColor(at)); }, 3000))
            << seen.name().toStdString() << " not " << accent.name().toStdString();
        drop_focus();
        EXPECT_FALSE(near_accent(seen = frame().pixelColor(at))) << seen.name().toStdString();
    }
}

}  // namespace
