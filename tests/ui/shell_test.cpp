// The window's QML shell, offscreen: geometry, navigation, layers and their stacking, the
// overlays' actions by mouse, keyboard and accessible action, translations and the pixels
// of grabbed images in light and dark.
#include <gmock/gmock.h>

#include <QAccessible>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"
#include "ui/pixels.h"
#include "ui/window_fixture.h"

using namespace zyq::app;

using namespace zyq::app::test;

namespace {

// Adds helpers over WindowTest for the tests below: reading the instance a loader-backed layer
// holds, collecting the texts under an item, and pressing an item through its accessible action.
// The tests compare `layer(...)` with nullptr to tell whether a conditional layer is present.
class Shell : public WindowTest {
protected:
    // The instance a conditional layer holds, or null.
    QQuickItem* layer(const char* name) {
        QQuickItem* loader = item(name);
        // Yields null both for a name the lookup does not find and for a loader that currently
        // holds nothing, so either case reads as "layer absent".
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // Returns the texts `collect_texts` finds under `root` in a fresh list. Most tests only search
    // it with `contains`; the badge test also depends on the order it yields.
    QStringList texts(QQuickItem* root) {
        QStringList out;
        collect_texts(root, out);
        return out;
    }
    // Fatal gtest assertions in a helper only return from the helper, so a failure here is
    // recorded but the calling test keeps running its later steps.
    static void press_action(QQuickItem* it) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(it);
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        // Requires the press action to be offered before invoking it, so a control without it
        // fails here instead of doing nothing silently.
        ASSERT_TRUE(iface->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
};

// At the minimum size of 580x600 the bars stack as header 52, navigation 56, content and status
// 36. That gives content 600 - 52 - 56 - 36 = 456. A 44 px banner moves content down to 108 + 44 =
// 152 and shrinks it to 412, while the status bar stays at 564.
TEST_F(Shell, WindowFrameGeometry) {
    EXPECT_EQ(win->title(), "ZYQ - Voice To Text");
    EXPECT_EQ(win->size(), QSize(580, 700));
    EXPECT_EQ(win->minimumSize(), QSize(580, 600));
    // Layout is checked at the minimum height, not at the default 700, so the numbers in `rows`
    // are for 600.
    win->resize(580, 600);
    frame();
    struct Row {
        const char* name;
        // One expected scene rectangle per item for each banner state; items the banner does not
        // affect have the same rectangle in both.
        QRectF hidden, shown;  // banner hidden, banner shown
    };
    const Row rows[] = {
        {"header", {0, 0, 580, 52}, {0, 0, 580, 52}},
        {"navigation_bar", {0, 52, 580, 56}, {0, 52, 580, 56}},
        {"content_area", {0, 108, 580, 456}, {0, 152, 580, 412}},
        {"status_bar", {0, 564, 580, 36}, {0, 564, 580, 36}},
        {"logo_plate", {20, 6, 100, 40}, {20, 6, 100, 40}},
        {"logo", {30, 14, 80, 24}, {30, 14, 80, 24}},
    };
    for (const auto& r : rows) EXPECT_EQ(scene_rect(item(r.name)), r.hidden) << r.name;
    // With no update the banner's loader holds nothing.
    EXPECT_EQ(layer("update_banner_layer"), nullptr);

    w->set_update_available(true);
    frame();
    for (const auto& r : rows) EXPECT_EQ(scene_rect(item(r.name)), r.shown) << r.name;
    ASSERT_NE(layer("update_banner_layer"), nullptr);
    EXPECT_EQ(scene_rect(layer("update_banner_layer")), QRectF(0, 108, 580, 44));
    // x = 580 - 116 = 464, so the 100 px button ends at 564 with 16 px to spare. y = 108 + 6
    // leaves 6 px above and 6 below the 32 px button in the 44 px banner.
    EXPECT_EQ(scene_rect(item("download_button")), QRectF(580 - 116, 114, 100, 32));
    // Showing the banner squeezes the content area instead of growing the window.
    EXPECT_EQ(win->size(), QSize(580, 600));

    // The page fills the content area.
    EXPECT_EQ(scene_rect(layer("dashboard_layer")), QRectF(0, 152, 580, 412));

    // Entries line up from x 16 with 8 between them, each its label's width plus 32.
    double x = 16;
    // Each entry's x is where the previous one ended plus 8. For example, with a first entry 90
    // wide the second starts at 16 + 90 + 8 = 114. All entries sit at y 60 with height 40 inside
    // the navigation bar that starts at 52.
    for (const char* name : {"nav_dashboard", "nav_settings", "nav_help"}) {
        QQuickItem* entry = item(name);
        QQuickItem* label = entry->childItems().value(0);
        EXPECT_DOUBLE_EQ(scene_rect(entry).x(), x) << name;
        EXPECT_DOUBLE_EQ(scene_rect(entry).y(), 60) << name;
        EXPECT_DOUBLE_EQ(entry->height(), 40);
        EXPECT_DOUBLE_EQ(entry->width(), label->implicitWidth() + 32);
        x += entry->width() + 8;
    }
}

// The badge's right edge is 20 px from the window edge and it is centred on half the 52 px header.
// The indicator ends 16 px from the edge and is as tall as the 36 px status bar.
TEST_F(Shell, BadgeAndIndicatorSitAtTheRightOfTheirBars) {
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    w->set_is_recording(true);
    frame();
    QRectF badge = scene_rect(layer("user_badge_layer"));
    EXPECT_DOUBLE_EQ(badge.right(), 580 - 20);
    EXPECT_NEAR(badge.center().y(), 26, 0.5);
    QRectF indicator = scene_rect(layer("recording_indicator_layer"));
    EXPECT_DOUBLE_EQ(indicator.right(), 580 - 16);
    EXPECT_DOUBLE_EQ(indicator.height(), 36);
    // At the default 700 px height the status bar starts at 664. The 10 px dot sits 13 px down,
    // leaving 13 above and 13 below in 36, and 4 px in from the indicator's left.
    EXPECT_EQ(scene_rect(item("recording_dot")), QRectF(indicator.x() + 4, 700 - 36 + 13, 10, 10));
    // Expects a fixed "U" followed by the name, in this order.
    EXPECT_THAT(texts(layer("user_badge_layer")), testing::ElementsAre("U", "Ann"));

    // A long name is never shortened: at its natural width it reaches left over the header,
    // past the 20 px beside the logo plate, and is drawn there.
    const QString long_name = "Maximilian Alexander Konstantinopolsky-Wolkenstein Mecklenburg";
    // Guards the string's length so the case keeps testing a name far wider than the space beside
    // the plate.
    ASSERT_EQ(long_name.size(), 62);
    w->set_user_name(long_name);
    const QImage img = frame();
    badge = scene_rect(layer("user_badge_layer"));
    QQuickItem* name = item("user_name");
    const QRectF name_rect = scene_rect(name);
    const QRectF plate = scene_rect(item("logo_plate"));
    EXPECT_DOUBLE_EQ(badge.right(), 580 - 20);
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_GE(name_rect.width(), name->implicitWidth());
    EXPECT_DOUBLE_EQ(name_rect.right(), 580 - 20);
    // The name must start left of the strip's right end, plate.right() + 20. Otherwise the strip
    // checked below would have no width.
    ASSERT_LT(name_rect.left(), plate.right() + 20);
    // Starts the checked strip just right of the plate, so ink from the plate itself is never
    // counted. For example, with the plate ending at 120 and the name starting at 60, the strip
    // runs from 121 and is 19 px wide.
    const double from = std::max(name_rect.left(), plate.right() + 1);
    // Expects `ink_bounds` to find something in that strip against the header's primary colour,
    // that is, the name is drawn beside the plate and not clipped.
    EXPECT_FALSE(ink_bounds(img, QRectF(from, name_rect.top(), plate.right() + 20 - from, name_rect.height()),
                            w->theme().theme_color_primary())
                     .isNull());

    // Clearing both flags must remove both loader instances, not just hide them.
    w->set_is_logged_in(false);
    w->set_is_recording(false);
    frame();
    EXPECT_EQ(layer("user_badge_layer"), nullptr);
    EXPECT_EQ(layer("recording_indicator_layer"), nullptr);
}

TEST_F(Shell, NavigationClickSwitchesPageThenInvokesNavigate) {
    // Records the current page as seen inside the callback, which proves the page had already
    // switched when navigate fired.
    std::vector<std::pair<QString, QString>> navigated;  // argument, current_page seen
    w->on_navigate([&](const QString& page) { navigated.emplace_back(page, w->get_current_page()); });
    // A QPointer becomes null when the instance is deleted, which is how the test sees that
    // leaving a page destroys it.
    QPointer<QQuickItem> dashboard = layer("dashboard_layer");
    ASSERT_FALSE(dashboard.isNull());

    click(item("nav_settings"));
    frame();
    EXPECT_EQ(w->get_current_page(), "settings");
    ASSERT_EQ(navigated.size(), 1u);
    EXPECT_EQ(navigated[0], std::make_pair(QString("settings"), QString("settings")));
    EXPECT_TRUE(dashboard.isNull());
    EXPECT_NE(layer("settings_layer"), nullptr);

    click(item("nav_dashboard"));
    frame();
    QPointer<QQuickItem> second = layer("dashboard_layer");
    // The count reaches 3 here: settings, dashboard, then dashboard again.
    click(item("nav_dashboard"));  // already shown: same instance, navigate still invoked
    frame();
    EXPECT_EQ(layer("dashboard_layer"), second.data());
    EXPECT_EQ(navigated.size(), 3u);
    EXPECT_EQ(navigated.back().first, "dashboard");

    // The controller's own change shows the page but is not a navigation.
    w->set_current_page("help");
    frame();
    EXPECT_NE(layer("help_layer"), nullptr);
    EXPECT_EQ(navigated.size(), 3u);
}

// Matching is exact. "Settings" with a capital letter, and the empty string, show no page and
// select no entry. The templates page has a layer but no navigation entry, so nothing is selected
// for it.
TEST_F(Shell, PagesAndSelectedEntryByCurrentPage) {
    struct Case {
        const char* page;
        const char* layer;    // null: no page
        const char* selected;  // null: no entry selected
    };
    const Case cases[] = {{"dashboard", "dashboard_layer", "nav_dashboard"},
                          {"settings", "settings_layer", "nav_settings"},
                          {"help", "help_layer", "nav_help"},
                          {"templates", "templates_layer", nullptr},
                          {"Settings", nullptr, nullptr},
                          {"", nullptr, nullptr}};
    const char* layers[] = {"dashboard_layer", "templates_layer", "settings_layer", "help_layer"};
    const char* entries[] = {"nav_dashboard", "nav_settings", "nav_help"};
    for (bool dark : {false, true}) {
        // This test takes 2 as dark and 1 as light. The expected colours are read from the theme
        // after the switch.
        w->theme().set_theme_choice(dark ? 2 : 1);
        Theme& t = w->theme();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.page << (dark ? " dark" : " light"));
            w->set_current_page(c.page);
            QImage img = frame();
            // Each of the four layers must be present exactly when it is the case's layer, so
            // stale pages are caught too.
            for (const char* l : layers)
                EXPECT_EQ(layer(l) != nullptr, c.layer && std::string(c.layer) == l) << l;
            for (const char* e : entries) {
                bool selected = c.selected && std::string(c.selected) == e;
                QQuickItem* entry = item(e);
                QQuickItem* label = entry->childItems().value(0);
                EXPECT_EQ(entry->property("selected").toBool(), selected) << e;
                QColor bg = selected ? t.theme_color_blue_inverse() : t.theme_color_panel();
                QColor fg = selected ? t.theme_color_blue() : t.theme_color_grey();
                EXPECT_EQ(label->property("color").value<QColor>(), fg) << e;
                EXPECT_EQ(label->property("font").value<QFont>().weight(),
                          selected ? QFont::DemiBold : QFont::Normal)
                    << e;
                // Samples 4 px in from the left edge, halfway down the 40 px entry, where the test
                // expects the entry's background rather than its label.
                QPoint corner = scene_rect(entry).topLeft().toPoint() + QPoint(4, 20);
                EXPECT_EQ(img.pixelColor(corner), bg) << e;
            }
        }
    }
}

// Hovering an unselected entry gives it the surface colour and leaves its label grey. Moving away
// returns it to a fully transparent background. The selected entry keeps its blue background while
// hovered.
TEST_F(Shell, HoverLookOnlyOnEntriesNotSelected) {
    Theme& t = w->theme();
    QQuickItem* settings = item("nav_settings");
    QQuickItem* dashboard = item("nav_dashboard");
    // Renders once first so the entries have their geometry before `centre` reads it.
    frame();
    QTest::mouseMove(win, centre(settings));
    frame();
    EXPECT_EQ(settings->property("color").value<QColor>(), t.theme_color_surface());
    EXPECT_EQ(settings->childItems()[0]->property("color").value<QColor>(), t.theme_color_grey());
    QTest::mouseMove(win, centre(dashboard));  // the selected entry keeps its look
    frame();
    EXPECT_EQ(settings->property("color").value<QColor>().alpha(), 0);
    EXPECT_EQ(dashboard->property("color").value<QColor>(), t.theme_color_blue_inverse());
}

// For each layer, in order: absent at start, created on true, kept as the same instance when true
// is set again, destroyed on false, and created anew on the next true. The final false leaves the
// next case starting from nothing. The login layer is driven by state 1 versus 0.
TEST_F(Shell, LayersComeAndGoWithTheirProperties) {
    using Setter = std::function<void(bool)>;
    struct Case {
        const char* layer;
        Setter set;
    };
    const Case cases[] = {
        {"user_badge_layer", [&](bool on) { w->set_is_logged_in(on); }},
        {"update_banner_layer", [&](bool on) { w->set_update_available(on); }},
        {"recording_indicator_layer", [&](bool on) { w->set_is_recording(on); }},
        {"warning_layer", [&](bool on) { w->set_show_forgotten_warning(on); }},
        {"login_layer", [&](bool on) { w->set_login_state(on ? 1 : 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(layer(c.layer), nullptr);
        c.set(true);
        frame();
        QPointer<QQuickItem> first = layer(c.layer);
        ASSERT_FALSE(first.isNull());
        c.set(true);
        frame();
        EXPECT_EQ(layer(c.layer), first.data());
        c.set(false);
        frame();
        // Only a real deletion nulls the QPointer, so merely hiding the layer would fail this
        // check.
        EXPECT_TRUE(first.isNull());
        c.set(true);
        frame();
        EXPECT_NE(layer(c.layer), nullptr);
        c.set(false);
        frame();
    }
}

// The modal keeps one instance through states 1, 2 and 7 and is destroyed only at 0. Only its
// inner slots load and unload with the state.
TEST_F(Shell, LoginModalKeepsItsInstanceFromWaitingToFailedAndFitsItsCard) {
    win->resize(580, 600);
    w->set_login_state(1);
    frame();
    QPointer<QQuickItem> modal = layer("login_layer");
    ASSERT_FALSE(modal.isNull());
    QPointer<QQuickItem> waiting = layer("login_waiting_slot");
    ASSERT_FALSE(waiting.isNull());
    EXPECT_EQ(layer("browser_failed_slot"), nullptr);
    // The open-browser button is highlighted only in state 2.
    EXPECT_FALSE(item("open_browser_button")->property("highlighted").toBool());
    QRectF card = scene_rect(item("card"));
    // The waiting card grows to hold its rows: the Cancel strip lies inside it.
    EXPECT_GE(card.height(), 280);
    EXPECT_TRUE(card.contains(scene_rect(item("cancel_strip"))));
    // The 420 px card is centred at (290, 300) in the 580x600 window. The 356 px button is 64 px
    // narrower than the card.
    EXPECT_DOUBLE_EQ(card.width(), 420);
    EXPECT_NEAR(card.center().x(), 290, 0.5);
    EXPECT_NEAR(card.center().y(), 300, 0.5);
    EXPECT_EQ(scene_rect(item("open_browser_button")).width(), 356);

    w->set_login_state(2);
    frame();
    EXPECT_EQ(layer("login_layer"), modal.data());
    EXPECT_TRUE(waiting.isNull());
    EXPECT_NE(layer("browser_failed_slot"), nullptr);
    EXPECT_TRUE(item("open_browser_button")->property("highlighted").toBool());
    card = scene_rect(item("card"));
    EXPECT_GE(card.height(), 340);
    // The taller state-2 card must still fit inside the minimum-size window.
    EXPECT_TRUE(QRectF(0, 0, 580, 600).contains(card));
    EXPECT_TRUE(card.contains(scene_rect(item("cancel_strip"))));
    EXPECT_NEAR(card.center().y(), 300, 0.5);

    // Any other state: the plain card, no status block, no accent.
    w->set_login_state(7);
    frame();
    EXPECT_EQ(layer("login_layer"), modal.data());
    EXPECT_EQ(layer("browser_failed_slot"), nullptr);
    EXPECT_EQ(layer("login_waiting_slot"), nullptr);
    EXPECT_FALSE(item("open_browser_button")->property("highlighted").toBool());
    EXPECT_DOUBLE_EQ(scene_rect(item("card")).height(), 340);

    w->set_login_state(0);
    frame();
    EXPECT_TRUE(modal.isNull());
    w->set_login_state(1);
    frame();
    EXPECT_NE(layer("login_layer"), nullptr);
}

// In both login states, no text shown anywhere in the window may contain the sign-in URL's host.
TEST_F(Shell, NeverShowsTheSignInAddress) {
    w->set_login_url("http://127.0.0.1:8765/connect/authorize?secret-state");
    for (int state : {1, 2}) {
        w->set_login_state(state);
        frame();
        for (const QString& t : texts(win->contentItem()))
            EXPECT_FALSE(t.contains("127.0.0.1")) << t.toStdString();
    }
}

// Each action fires its callback: a standard button alike from a click, the keyboard and the
// accessible press action; the cancel and dismiss strips and the banner's Download from a
// click alone (anywhere in a strip), their texts offering a screen reader nothing to press.
TEST_F(Shell, OverlayActionsFireTheirCallbacks) {
    // Standard buttons are checked four ways: a click, the accessible press, Space and Return, for
    // a count of 4. Hand-made strips and Download are checked by two clicks, and their label is
    // checked to offer no press action.
    struct Case {
        const char* control;
        const char* callback;
        bool button;  // a standard button, not a hand-made one
        std::function<void()> show;
    };
    std::vector<Case> cases = {
        {"open_browser_button", "open_browser_manually", true, [&] { w->set_login_state(1); }},
        {"copy_url_button", "copy_login_url", true, [&] { w->set_login_state(2); }},
        {"cancel_strip", "login_cancelled", false, [&] { w->set_login_state(1); }},
        {"continue_button", "warning_continue", true, [&] { w->set_show_forgotten_warning(true); }},
        {"stop_button", "warning_stop", true, [&] { w->set_show_forgotten_warning(true); }},
        {"dismiss_strip", "dismiss_warning", false, [&] { w->set_show_forgotten_warning(true); }},
        {"download_button", "update_download", false, [&] { w->set_update_available(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        c.show();
        frame();
        QQuickItem* control = item(c.control);
        ASSERT_NE(control, nullptr);
        // The "2" prefix is the signal code that Qt's SIGNAL macro prepends, so the spy connects
        // to the named callback signal by its string signature.
        QSignalSpy fired(w.get(), QByteArray("2") + c.callback + "()");
        ASSERT_TRUE(fired.isValid());
        click(control);
        EXPECT_EQ(fired.count(), 1);
        if (c.button) {
            press_action(control);
            EXPECT_EQ(fired.count(), 2);
            control->forceActiveFocus();
            QTest::keyClick(win, Qt::Key_Space);
            QTest::keyClick(win, Qt::Key_Return);
            // Space and Return each fire once after focus is forced, taking the count from 2 to 4.
            EXPECT_EQ(fired.count(), 4);
        } else {
            // Near the left end, far from the text.
            QRectF r = scene_rect(control);
            // Clicks 3 px inside the strip's left edge at its vertical centre, so the whole strip
            // is the click target, not just its text.
            QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(int(r.x()) + 3, int(r.center().y())));
            EXPECT_EQ(fired.count(), 2);
            // A screen reader sees the text, with nothing to press.
            QQuickItem* label = find_text(control);
            ASSERT_NE(label, nullptr);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::StaticText);
            EXPECT_EQ(iface->text(QAccessible::Name), label->property("text").toString());
            // A label may have no action interface at all; if it has one, press must not be among
            // its actions.
            if (QAccessibleActionInterface* actions = iface->actionInterface()) {
                EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
            }
        }
        // Each `show` sets only its own overlay, so all three are cleared here before the next
        // case.
        w->set_login_state(0);
        w->set_show_forgotten_warning(false);
        w->set_update_available(false);
        frame();
    }
}

// The sign-in modal is painted over the warning, each backdrop halving the light of what lies
// beneath; the pointer's way through them is tested on a real display (overlay_pointer_test).
TEST_F(Shell, LoginModalPaintsOverTheWarning) {
    w->set_show_forgotten_warning(true);
    w->set_login_state(1);
    QImage img = frame();
    // Paint and hit order: the login modal is the last sibling, over the warning.
    QList<QQuickItem*> top = win->contentItem()->childItems();
    ASSERT_GE(top.size(), 3);
    EXPECT_EQ(top[top.size() - 1]->objectName(), "login_layer");
    EXPECT_EQ(top[top.size() - 2]->objectName(), "warning_layer");
    EXPECT_EQ(top[top.size() - 3]->objectName(), "main_column");
    QStringList column;
    for (QQuickItem* child : item("main_column")->childItems()) column << child->objectName();
    EXPECT_EQ(column, (QStringList{"header", "navigation_bar", "update_banner_layer", "content_area",
                                   "status_bar"}));
    // Two backdrops (warning, then modal) over the header: a quarter of its light is left.
    QColor header = img.pixelColor(300, 20);
    QColor primary = w->theme().theme_color_primary();
    EXPECT_NEAR(header.red(), primary.red() / 4, 2);
    EXPECT_NEAR(header.blue(), primary.blue() / 4, 2);
    // The modal's card is on top.
    QRectF card = scene_rect(find_item(layer("login_layer"), "card"));
    // A point 30 px in and 8 px down on the card shows the undimmed panel colour, so the card is
    // drawn above both backdrops.
    EXPECT_EQ(img.pixelColor(card.topLeft().toPoint() + QPoint(30, 8)), w->theme().theme_color_panel());
}

// A countdown of 1 reaches 0 within the 10 s wait and fires stop exactly once. Afterwards the
// warning's timer is found stopped even though the warning is still shown.
TEST_F(Shell, WarningCountsDownAndStopsAtZero) {
    int stops = 0;
    w->on_warning_stop([&] { ++stops; });
    w->set_warning_countdown(1);
    w->set_show_forgotten_warning(true);
    frame();
    QQuickItem* text = item("countdown_text");
    EXPECT_EQ(text->property("text").toString(), "1 seconds");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops > 0; }, 10000));
    EXPECT_EQ(text->property("text").toString(), "0 seconds");
    // Once, even though nothing hid the warning: the countdown has stopped for good.
    EXPECT_EQ(stops, 1);
    QQuickItem* warning = layer("warning_layer");
    ASSERT_NE(warning, nullptr);
    QObject* timer = warning->findChild<QObject*>("countdown_timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->property("running").toBool());

    // A new countdown shows at once and starts again.
    w->set_warning_countdown(-3);
    EXPECT_EQ(text->property("text").toString(), "-3 seconds");
    w->set_warning_countdown(30);
    EXPECT_EQ(text->property("text").toString(), "30 seconds");
    EXPECT_TRUE(QTest::qWaitFor([&] { return text->property("text").toString() == "29 seconds"; }, 10000));
    EXPECT_EQ(stops, 1);

    // The card grows to hold its rows at the window's minimum size.
    win->resize(580, 600);
    frame();
    QRectF card = scene_rect(item("card"));
    EXPECT_DOUBLE_EQ(card.width(), 450);
    EXPECT_GE(card.height(), 300);
    EXPECT_TRUE(card.contains(scene_rect(item("dismiss_strip"))));
    EXPECT_TRUE(QRectF(0, 0, 580, 600).contains(card));
    QRectF cont = scene_rect(item("continue_button"));
    QRectF stop = scene_rect(item("stop_button"));
    EXPECT_LT(cont.x(), stop.x());
    EXPECT_DOUBLE_EQ(cont.width() + 12 + stop.width(), 402);
}

TEST_F(Shell, TextsFollowTheSelectedTranslation) {
    w->set_update_available(true);
    // The spaces are kept: the expected banner text shows the version inserted verbatim after "v
    // ".
    w->set_update_version(" 2.0.1-beta ");
    w->set_is_recording(true);
    w->set_show_forgotten_warning(true);
    w->set_login_state(1);
    struct Case {
        const char* language;
        QStringList expected;
    };
    auto u = [](const char* s) { return QString::fromUtf8(s); };
    // The lists are checked with `contains`, so each lists only texts that must appear. The ru
    // case still expects the warning card's texts in English beside the Russian ones.
    const Case cases[] = {
        {"", {"Dashboard", "Settings", "Help", "Ready", "Update available: v 2.0.1-beta ", "Download",
              "Recording...", "Authenticating...", "Please complete sign-in in your browser",
              "Open browser manually", "Copy URL to clipboard", "Cancel",
              "Recording might be forgotten", "Continue Recording", "Stop Now",
              "Dismiss this warning", "30 seconds"}},
        {"en", {"Dashboard", "Settings", "Help", "Ready", "Update available: v 2.0.1-beta ", "Download",
                "Recording...", "Authenticating...", "Cancel", "Recording might be forgotten",
                "Stop Now"}},
        {"ru", {u("Главная"), u("Настройки"), u("Справка"), u("Готово"),
                u("Доступно обновление: v 2.0.1-beta "), u("Скачать"), u("Идёт запись..."),
                u("Авторизация..."), u("Пожалуйста, завершите вход в браузере"),
                u("Открыть браузер вручную"), u("Скопировать ссылку"), u("Отмена"),
                "Recording might be forgotten",
                "No meaningful speech detected. Recording will stop automatically in:",
                "Continue Recording", "Stop Now", "Dismiss this warning", "30 seconds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(select_translation(c.language));
        // The empty name maps to index 0, "en" to 1 and "ru" to 2.
        EXPECT_EQ(translation_index(), QString(c.language).isEmpty() ? 0 : QString(c.language) == "en" ? 1 : 2);
        frame();
        QStringList shown = texts(win->contentItem());
        for (const QString& e : c.expected) EXPECT_TRUE(shown.contains(e)) << e.toStdString();
    }
    // With ru still selected, state 2 must show its failure text in Russian.
    w->set_login_state(2);
    frame();
    EXPECT_TRUE(texts(win->contentItem()).contains(u("Не удалось открыть браузер")));

    // A name outside the list changes nothing.
    EXPECT_FALSE(select_translation("de"));
    EXPECT_EQ(translation_index(), 2);
    register_translations();
    EXPECT_EQ(translation_index(), 2);

    // Once set by the controller, the status line no longer follows the translation.
    w->set_status_text("Stopping...");
    ASSERT_TRUE(select_translation("en"));
    frame();
    EXPECT_EQ(item("status_line")->property("text").toString(), "Stopping...");
}

// Markup in the name and the status is shown as typed: textFormat 0 is plain text. Because the
// tags are drawn as characters, the name is wider than 100 px. The status line's accessible name
// carries the raw string too.
TEST_F(Shell, DataTextsArePlainText) {
    w->set_is_logged_in(true);
    w->set_user_name("<b>Ann</b><img src=\"http://127.0.0.1:9/x.png\">");
    w->set_status_text("<i>status</i>");
    frame();
    QQuickItem* name = item("user_name");
    EXPECT_EQ(name->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_EQ(name->property("text").toString(), w->get_user_name());
    // Shown as typed: wider than the bare word would be.
    EXPECT_GT(name->implicitWidth(), 100);
    EXPECT_EQ(item("status_line")->property("textFormat").toInt(), 0);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item("status_line"));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), "<i>status</i>");
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
}

// The logo is an unnamed graphic and the navigation labels are static text named by their text.
// The copy button is a Button named by its label, and the busy indicator an unnamed progress bar.
TEST_F(Shell, AccessibleTree) {
    w->set_login_state(1);
    frame();
    QAccessibleInterface* logo = QAccessible::queryAccessibleInterface(item("logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->role(), QAccessible::Graphic);
    EXPECT_EQ(logo->text(QAccessible::Name), "");
    for (const char* name : {"nav_dashboard", "nav_settings", "nav_help"}) {
        QQuickItem* label = item(name)->childItems().value(0);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::StaticText);
        EXPECT_EQ(iface->text(QAccessible::Name), label->property("text").toString());
    }
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(item("copy_url_button"));
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Copy URL to clipboard");
    QAccessibleInterface* busy = QAccessible::queryAccessibleInterface(item("busy_indicator"));
    EXPECT_EQ(busy->role(), QAccessible::ProgressBar);
    EXPECT_EQ(busy->text(QAccessible::Name), "");

    // The status line's accessible name follows `set_status_text` with no frame in between.
    w->set_status_text("Connecting to server...");
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(item("status_line"));
    EXPECT_EQ(status->text(QAccessible::Name), "Connecting to server...");
}

// Grabbed frames at a few pixels of each bar, in light and dark; switching moves nothing.
TEST_F(Shell, FramePixelsInLightAndDark) {
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    w->set_is_recording(true);
    w->set_update_available(true);
    w->set_update_version("2.0");
    std::vector<QRectF> geometry_before;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w->theme().set_desktop_prefers_dark(dark);  // choice "system" follows the desktop
        Theme& t = w->theme();
        QImage img = frame();
        ASSERT_EQ(img.size(), QSize(580, 700));
        struct Probe {
            QPoint at;
            QColor expected;
            const char* what;
        };
        // Each probe falls inside one bar. (300, 107) is the last row of the navigation bar, which
        // spans 52 to 108, where the line is drawn. (22, 26) is inside the plate, left of the logo
        // at 30. (468, 130) is 4 px into the download button. y 695 is inside the status bar,
        // which spans 664 to 700.
        const Probe probes[] = {
            {{300, 10}, t.theme_color_primary(), "header"},
            {{22, 26}, t.theme_color_deep_blue(), "logo plate"},
            {{400, 30 + 52}, t.theme_color_panel(), "navigation strip"},
            {{300, 52 + 55}, t.theme_color_border(), "navigation line"},
            {{scene_rect(item("nav_dashboard")).toRect().x() + 3, 80}, t.theme_color_blue_inverse(),
             "selected entry"},
            {{200, 110}, t.theme_color_primary(), "update banner"},
            {{580 - 116 + 4, 130}, t.theme_color_deep_blue(), "download button"},
            // The page covers the content area; its 16 px margin shows the panel colour.
            {{8, 400}, t.theme_color_panel(), "content area (page margin)"},
            {{300, 700 - 5}, t.theme_color_surface(), "status bar"},
            {centre(item("recording_dot")), t.theme_color_red(), "recording dot"},
        };
        for (const auto& p : probes) EXPECT_EQ(img.pixelColor(p.at), p.expected) << p.what;

        // Logo variant: lettering white on dark, black on light.
        QQuickItem* logo = item("logo");
        EXPECT_TRUE(logo->property("source").toString().endsWith(dark ? "logo-dark.svg" : "logo-light.svg"));
        QRect lr = scene_rect(logo).toRect();
        int lettering = 0;
        // Counts exact white (dark) or black (light) pixels inside the logo's rectangle; more than
        // 20 means the matching lettering was drawn.
        for (int x = lr.left(); x <= lr.right(); ++x)
            for (int y = lr.top(); y <= lr.bottom(); ++y)
                lettering += img.pixelColor(x, y) == QColor(dark ? Qt::white : Qt::black);
        EXPECT_GT(lettering, 20);

        // The standard controls' scheme follows the flag.
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::WindowText),
                  dark ? QColor(Qt::white) : QColor::fromRgba(0xE6000000));

        // Geometry from the light pass is kept and the dark pass must match it exactly, so
        // switching the theme moves nothing.
        std::vector<QRectF> geometry;
        for (const char* name : {"header", "navigation_bar", "content_area", "status_bar",
                                 "nav_dashboard", "nav_settings", "nav_help"})
            geometry.push_back(scene_rect(item(name)));
        if (!geometry_before.empty()) {
            EXPECT_EQ(geometry, geometry_before);
        }
        geometry_before = geometry;
    }
}

// In both themes the card shows the current panel colour, and the backdrop still halves the
// content area beneath it. For example, a panel green of 240 reads as 120, give or take 2.
TEST_F(Shell, OverlayCardsRecolourButKeepBackdrop) {
    w->set_login_state(1);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w->theme().set_theme_choice(dark ? 2 : 1);
        QImage img = frame();
        QRectF card = scene_rect(item("card"));
        EXPECT_EQ(img.pixelColor(card.topLeft().toPoint() + QPoint(30, 6)), w->theme().theme_color_panel());
        // The backdrop halves the content area's colour beneath it.
        QColor panel = w->theme().theme_color_panel();
        QColor below = img.pixelColor(5, 400);
        EXPECT_NEAR(below.green(), panel.green() / 2, 2);
    }
}

}  // namespace

namespace {

// What the pages rely on: a Repeater over a window list keeps one row per model row and
// rebuilds its rows when the controller hands over a new model object; Connections reach
// the window's signals; `import Zyq.Ui` reaches the shared components from any folder.
TEST_F(Shell, RepeaterRowsFollowTheWindowModels) {
    // The component is built in the window's own engine at a qrc path under /elsewhere/. `import
    // Zyq.Ui` must therefore resolve from a folder outside the module's.
    QQmlComponent component(w->engine());
    component.setData(R"(
        import QtQuick
        import Zyq.App
        import Zyq.Ui
        Column {
            property int countdown_seen: 0
            UiText { text: "shared components reach files outside the module's folder" }
            property string navigated
            Repeater {
                model: AppWindow.recent_languages
                Text { objectName: "row"; text: index + ":" + display }
            }
            Connections {
                target: AppWindow
                function onWarning_countdown_changed() { countdown_seen = AppWindow.warning_countdown }
                function onNavigate(page) { navigated = page }
            }
        })",
                      QUrl("qrc:/elsewhere/Rows.qml"));
    std::unique_ptr<QObject> obj(component.create());
    ASSERT_TRUE(obj) << component.errorString().toStdString();
    auto* column = qobject_cast<QQuickItem*>(obj.get());
    auto rows = [&] {
        QStringList out;
        for (QQuickItem* c : column->childItems())
            if (c->objectName() == "row") out << c->property("text").toString();
        return out;
    };
    EXPECT_TRUE(rows().isEmpty());
    w->set_recent_languages(QList<QString>{"ru-RU", "en-US"});
    EXPECT_EQ(rows(), (QStringList{"0:ru-RU", "1:en-US"}));
    QPointer<QQuickItem> first;
    for (QQuickItem* c : column->childItems())
        if (!first && c->objectName() == "row") first = c;
    ASSERT_FALSE(first.isNull());
    // Hands over a new model object with the same rows. The Repeater must rebuild, so the first
    // row instance is replaced even though the texts are unchanged.
    w->set_recent_languages(QList<QString>{"ru-RU", "en-US"});
    // Runs pending deferred deletions, so rows removed with deleteLater are really destroyed
    // before the QPointer check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rows(), (QStringList{"0:ru-RU", "1:en-US"}));
    EXPECT_TRUE(first.isNull());

    // Both handlers have run by the next line without a frame or event loop, so the window's
    // signals reach QML synchronously.
    w->set_warning_countdown(12);
    w->invoke_navigate("help");
    EXPECT_EQ(obj->property("countdown_seen").toInt(), 12);
    EXPECT_EQ(obj->property("navigated").toString(), "help");
}

}  // namespace

namespace {

// The weights the window asks for are real faces, not the nearest neighbour; the warning
// sign comes from the colour emoji font.
TEST(UiFonts, WeightsAndEmojiResolveToTheirOwnFaces) {
    // For each weight the resolved face must report that exact weight; the style name is printed
    // on failure to show which face was picked.
    for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}) {
        QFont font;
        font.setPixelSize(14);
        font.setWeight(weight);
        EXPECT_EQ(QFontInfo(font).weight(), weight) << QFontInfo(font).styleName().toStdString();
    }
    // The emoji family must resolve to itself, not to a fallback family.
    QFont emoji("Noto Color Emoji");
    EXPECT_EQ(QFontInfo(emoji).family(), "Noto Color Emoji");
}

}  // namespace
