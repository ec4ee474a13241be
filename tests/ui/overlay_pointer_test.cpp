// The overlays (the forgotten-recording warning and the sign-in modal, alone and the modal over
// the warning) on a private Xvfb display: only their buttons and strips take the pointer. A
// press, a wheel turn or a hover anywhere else on them (backdrop, shadow, card, texts, busy
// indicator) reaches the window beneath. They disable nothing beneath and take no focus.
#include <gmock/gmock.h>

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <optional>
#include <vector>

#include "window/app_window.h"
#include "ui/window_fixture.h"

using namespace zyq::app;
using namespace zyq::app::test;

namespace {

struct Control {
    const char* name;
    const char* callback;
};
const std::vector<Control> kLoginControls = {{"open_browser_button", "open_browser_manually"},
                                             {"copy_url_button", "copy_login_url"},
                                             {"cancel_strip", "login_cancelled"}};
const std::vector<Control> kWarningControls = {{"continue_button", "warning_continue"},
                                               {"stop_button", "warning_stop"},
                                               {"dismiss_strip", "dismiss_warning"}};

struct Shown {
    const char* what;
    int login_state;
    bool warning;
};
const Shown kShown[] = {{"warning", 0, true},
                        {"sign-in waiting", 1, false},
                        {"browser not opened", 2, false},
                        {"sign-in over the warning", 1, true}};

class OverlayPointer : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        win->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win));
    }

    QQuickItem* layer(const char* name) {
        QQuickItem* loader = item(name);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    void show(const Shown& s) {
        w->set_show_forgotten_warning(s.warning);
        w->set_login_state(s.login_state);
        frame();
    }
    // The controls shown and where they are, topmost first: the modal's over the warning's.
    struct Placed {
        QQuickItem* item;
        QRectF rect;
        const char* callback;
    };
    std::vector<Placed> controls(const Shown& s) {
        std::vector<Control> cs;
        if (s.login_state != 0) cs.insert(cs.end(), kLoginControls.begin(), kLoginControls.end());
        if (s.warning) cs.insert(cs.end(), kWarningControls.begin(), kWarningControls.end());
        std::vector<Placed> out;
        for (const Control& c : cs) {
            QQuickItem* it = item(c.name);
            EXPECT_NE(it, nullptr) << c.name;
            if (it) out.push_back({it, scene_rect(it), c.callback});
        }
        return out;
    }
    // The card of the topmost overlay.
    QRectF top_card(const Shown& s) {
        return scene_rect(find_item(layer(s.login_state != 0 ? "login_layer" : "warning_layer"), "card"));
    }
    // The topmost control under a point, or null.
    static QQuickItem* control_at(const std::vector<Placed>& cs, QPoint p) {
        for (const Placed& c : cs)
            if (p.x() >= c.rect.left() && p.x() < c.rect.right() && p.y() >= c.rect.top() && p.y() < c.rect.bottom())
                return c.item;
        return nullptr;
    }
    // The point of `area` nearest its centre that no control covers.
    static std::optional<QPoint> free_point(const std::vector<Placed>& cs, QRectF area) {
        std::optional<QPoint> best;
        double best_distance = 1e9;
        for (int y = int(area.top()) + 1; y < area.bottom() - 1; y += 2)
            for (int x = int(area.left()) + 1; x < area.right() - 1; x += 2) {
                const QPoint p(x, y);
                if (control_at(cs, p)) continue;
                const double d = QLineF(p, area.center()).length();
                if (d < best_distance) best = p, best_distance = d;
            }
        return best;
    }
    void wheel_down(QPoint at) {
        QWheelEvent wheel(at, win->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
        QCoreApplication::sendEvent(win, &wheel);
    }
};

// Over an empty content area, a press anywhere on the cards and around them is taken by the
// topmost control under it, and where there is none by nothing of the overlays.
TEST_F(OverlayPointer, OnlyTheControlsTakeAPress) {
    w->set_current_page("");
    for (const Shown& s : kShown) {
        SCOPED_TRACE(s.what);
        show(s);
        const auto cs = controls(s);
        QRectF area = scene_rect(find_item(layer(s.warning ? "warning_layer" : "login_layer"), "card"));
        if (s.warning && s.login_state != 0) area |= top_card(s);
        area.adjust(-30, -30, 30, 30);  // the shadow and the backdrop around the card
        int in_controls = 0, elsewhere = 0;
        for (int y = int(area.top()); y < area.bottom(); y += 8)
            for (int x = int(area.left()); x < area.right(); x += 8) {
                const QPoint p(x, y);
                QQuickItem* expected = control_at(cs, p);
                QTest::mousePress(win, Qt::LeftButton, {}, p);
                QQuickItem* grabber = win->mouseGrabberItem();
                QTest::mouseRelease(win, Qt::LeftButton, {}, p);
                if (expected) {
                    ++in_controls;
                    ASSERT_TRUE(grabber && (grabber == expected || expected->isAncestorOf(grabber)))
                        << x << "," << y << " " << expected->objectName().toStdString() << " took by "
                        << (grabber ? grabber->metaObject()->className() : "nothing");
                } else {
                    ++elsewhere;
                    ASSERT_EQ(grabber, nullptr) << x << "," << y << " taken by " << grabber->metaObject()->className()
                                                << " " << grabber->objectName().toStdString();
                }
            }
        EXPECT_GT(in_controls, 100);
        EXPECT_GT(elsewhere, 1000);
    }
}

// A click or a hover on the backdrop over a navigation entry reaches the entry, a wheel turn on
// the card scrolls the page under it, a click on an empty part of the card presses the record
// button beneath; each control, the warning's under the modal too, fires its own callback.
TEST_F(OverlayPointer, BackdropAndCardPassThePointerToTheWindowBeneath) {
    QSignalSpy navigated(w.get(), &AppWindow::navigate);
    QSignalSpy recording(w.get(), &AppWindow::toggle_recording);
    w->set_is_logged_in(true);
    for (const Shown& s : kShown) {
        SCOPED_TRACE(s.what);
        w->set_current_page("dashboard");
        QTest::mouseMove(win, QPoint(5, win->height() - 5));
        show(s);
        navigated.clear();
        recording.clear();

        QQuickItem* settings_entry = item("nav_settings");
        QTest::mouseMove(win, centre(settings_entry));
        frame();
        EXPECT_TRUE(settings_entry->property("hovered").toBool());
        QTest::mouseClick(win, Qt::LeftButton, {}, centre(settings_entry));
        frame();
        EXPECT_EQ(w->get_current_page().toStdString(), "settings");
        EXPECT_EQ(navigated.count(), 1);

        QQuickItem* scroll = item("settings_scroll");
        ASSERT_NE(scroll, nullptr);
        QQuickItem* flick = scroll->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flick, nullptr);
        const auto cs = controls(s);
        const auto on_card = free_point(cs, top_card(s));
        ASSERT_TRUE(on_card);
        wheel_down(*on_card);
        EXPECT_TRUE(QTest::qWaitFor([&] { return flick->property("contentY").toDouble() > 0; }, 20000));

        QTest::mouseClick(win, Qt::LeftButton, {}, centre(item("nav_dashboard")));
        frame();
        ASSERT_EQ(w->get_current_page().toStdString(), "dashboard");
        QQuickItem* circle = item("record_circle");
        ASSERT_NE(circle, nullptr);
        const QRectF under_card = scene_rect(circle) & top_card(s);
        ASSERT_FALSE(under_card.isEmpty());
        const auto on_button = free_point(cs, under_card);
        ASSERT_TRUE(on_button);
        QTest::mouseClick(win, Qt::LeftButton, {}, *on_button);
        EXPECT_EQ(recording.count(), 1);

        for (size_t i = 0; i < cs.size(); ++i) {
            SCOPED_TRACE(cs[i].item->objectName().toStdString());
            // Where no control above it covers it.
            const auto at = free_point({cs.begin(), cs.begin() + i}, cs[i].rect);
            ASSERT_TRUE(at);
            QSignalSpy fired(w.get(), QByteArray("2") + cs[i].callback + "()");
            ASSERT_TRUE(fired.isValid());
            QTest::mouseClick(win, Qt::LeftButton, {}, *at);
            EXPECT_EQ(fired.count(), 1);
        }
        w->set_login_state(0);
        w->set_show_forgotten_warning(false);
    }
}

// Shown, an overlay leaves the focus where it was and handles no Escape; Tab goes on through
// the window beneath, which stays enabled, and reaches the overlays' buttons.
TEST_F(OverlayPointer, OverlaysTakeNoFocusAndDisableNothingBeneath) {
    w->set_is_logged_in(true);
    w->set_last_text("Hello");
    frame();
    QQuickItem* text_area = item("last_text_area");
    text_area->forceActiveFocus();
    ASSERT_EQ(focused(), text_area);
    for (const Shown& s : {kShown[0], kShown[3]}) {
        SCOPED_TRACE(s.what);
        show(s);
        EXPECT_EQ(focused(), text_area) << focused_name().toStdString();
        QTest::keyClick(win, Qt::Key_Escape);
        frame();
        EXPECT_NE(layer("warning_layer"), nullptr);
        EXPECT_EQ(layer("login_layer") != nullptr, s.login_state != 0);
        EXPECT_TRUE(item("record_button")->isEnabled());
        EXPECT_TRUE(layer("warning_layer")->isEnabled());
        // Round the Tab chain from the text area back to it.
        QStringList stops{focused_name()};
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(win, Qt::Key_Tab);
            frame();
            if (focused() == text_area) break;
            stops << focused_name();
        }
        QStringList expected{"last_text_area", "continue_button", "stop_button"};
        if (s.login_state != 0) expected << "open_browser_button" << "copy_url_button";
        EXPECT_THAT(stops, testing::UnorderedElementsAreArray(expected)) << stops.join(" | ").toStdString();
        text_area->forceActiveFocus();
    }
}

}  // namespace
