// The window's own controls (navigation entries, tiles, chips, strips, the record, copy,
// language and sign-in buttons, the pause slider, the picker's rows, the template row's
// buttons, the banner's Download) are pointer only, on a private Xvfb display: Tab passes them
// by and stops only at the standard widgets, and the picker opens without taking the focus.
#include <gmock/gmock.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>

#include "window/app_window.h"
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
        w->on_language_selected([this](const QString& code) { fired << "language_selected " + code; });
    }

    // The dashboard with two recent languages, a last text and an update.
    void dashboard() {
        w->set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
        w->set_selected_language_name("Russian (Russia)");
        w->set_recent_languages(new StringListModel({"ru-RU", "en-US"}));
        w->set_last_text("Hello");
        w->set_update_available(true);
        w->set_update_version("9.9");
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
            const QString now = focused_name();
            if (!stops.isEmpty() && now == stops.front()) break;
            stops << now;
        }
        return stops;
    }
    void drop_focus() {
        if (QQuickItem* it = focused()) it->setFocus(false);
        frame();
    }

    QStringList fired;
};

TEST_F(Keyboard, TabStopsOnlyAtTheStandardWidgets) {
    struct Case {
        const char* what;
        std::function<void()> set_up;
        QStringList stops;
    };
    const Case cases[] = {
        {"signed out", [&] { dashboard(); }, {"last_text_area"}},
        {"signed in", [&] { dashboard(); w->set_is_logged_in(true); }, {"last_text_area"}},
        {"settings", [&] { w->set_is_logged_in(true); w->set_current_page("settings"); },
         {"microphone_choice", "logout_button", "notify_box", "stop_box"}},
        {"templates",
         [&] {
             w->set_templates(QList<TemplateItem>{{"ty", "thank you", false}});
             w->set_current_page("templates");
         },
         {"add_template_button"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set_up();
        EXPECT_EQ(tab_order().join(" | ").toStdString(), c.stops.join(" | ").toStdString());
        drop_focus();
    }
}

// Opening the picker leaves the focus where it was; in the search field, Tab reaches no row
// and Enter chooses none.
TEST_F(Keyboard, PickerTakesNoFocusAndNoKeyChoosesARow) {
    dashboard();
    frame();
    QQuickItem* before = focused();
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_list") != nullptr; }, 5000));
    frame();
    EXPECT_EQ(focused(), before) << focused_name().toStdString();

    click(item("language_search"));
    ASSERT_EQ(focused_name(), "language_search");
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        EXPECT_NE(focused_name().toStdString(), "language_row");
        key(Qt::Key_Return);
        key(Qt::Key_Space);
    }
    EXPECT_TRUE(fired.isEmpty()) << fired.join(" | ").toStdString();
}

}  // namespace
