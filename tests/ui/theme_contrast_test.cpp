// Every text of every page against the pixels behind it, on a real display: from the first
// frame, after each page change, with the pickers open and after a theme switch. The
// standard controls (drop-down, check boxes, buttons, text fields) must follow the theme too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "ui/window_fixture.h"

using namespace zyq::app;
using namespace zyq::app::test;

namespace {

double channel(int v) {
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(QColor c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
QColor blend(QColor top, double alpha, QColor below) {
    auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

bool is_text_item(QQuickItem* it) {
    return it->inherits("QQuickText") || it->inherits("QQuickTextEdit") || it->inherits("QQuickTextInput");
}
// Arrows and emoji are pictures, not text.
bool has_words(const QString& s) {
    for (QChar c : s)
        if (c.isLetterOrNumber()) return true;
    return false;
}

struct Finding {
    QString text;
    QColor fg, bg;
    double ratio;
};

class ThemeContrast : public WindowTest {
protected:
    // The saved theme the window starts with: 1 light, 2 dark.
    virtual int first_theme() const { return 2; }

    void before_show() override {
        win->resize(580, 700);
        w->theme().set_theme_choice(first_theme());
        w->set_is_logged_in(true);
        w->set_user_name("Ann");
        w->set_last_text("Hello there, this is the last text");
        w->set_last_text_time("12:00");
        w->set_app_version("1.2.3");
        w->set_audio_devices(QStringList{"Built-in microphone", "USB headset"});
        w->set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
        w->set_selected_language_name("Russian (Russia)");
        w->set_recent_languages(QStringList{"ru-RU", "en-US"});
        w->set_templates(templates);
    }

    const QList<TemplateItem> templates{{"brb", "be right back", true}, {"ty", "thank you", false}};

    // Every visible text with words in it, with the colour it is drawn in and the colour most
    // of its rectangle shows, whose contrast is below 4.5:1.
    std::vector<Finding> poor_texts(const QImage& img) {
        std::vector<Finding> poor;
        std::function<void(QQuickItem*, QRectF, double)> walk = [&](QQuickItem* it, QRectF clip, double opacity) {
            if (!it->isVisible() || it->opacity() == 0) return;
            opacity *= it->opacity();
            QRectF r = scene_rect(it);
            if (it->clip()) clip = clip.intersected(r);
            if (is_text_item(it) && it->isEnabled() && has_words(it->property("text").toString())) {
                QRect area = r.intersected(clip).toAlignedRect().intersected(img.rect());
                if (area.width() >= 4 && area.height() >= 4) {
                    QHash<QRgb, int> counts;
                    for (int y = area.top(); y <= area.bottom(); ++y)
                        for (int x = area.left(); x <= area.right(); ++x) ++counts[img.pixel(x, y)];
                    QRgb bg = counts.begin().key();
                    for (auto c = counts.begin(); c != counts.end(); ++c)
                        if (c.value() > counts[bg]) bg = c.key();
                    const QColor declared = it->property("color").value<QColor>();
                    const QColor fg = blend(declared, declared.alphaF() * opacity, QColor(bg));
                    const double ratio = contrast(fg, QColor(bg));
                    if (ratio < 4.5) poor.push_back({it->property("text").toString(), fg, QColor(bg), ratio});
                }
            }
            for (QQuickItem* child : it->childItems()) walk(child, clip, opacity);
        };
        walk(win->contentItem(), QRectF(QPointF(0, 0), win->size()), 1.0);
        return poor;
    }

    void expect_readable(const char* scene) {
        SCOPED_TRACE(std::string(scene) + (w->theme().is_dark() ? " (dark)" : " (light)"));
        for (const auto& f : poor_texts(frame()))
            ADD_FAILURE() << '"' << f.text.toStdString() << "\" " << f.fg.name().toStdString() << " on "
                          << f.bg.name().toStdString() << ": " << f.ratio << ":1";
    }

    // The page's every text, scrolled from top to bottom a half view at a time; back at the top
    // after.
    void expect_readable_scrolled(const char* scene, const char* view_name) {
        QQuickItem* view = item(view_name);
        ASSERT_NE(view, nullptr) << view_name;
        if (!view->inherits("QQuickFlickable")) view = view->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(view && view->inherits("QQuickFlickable")) << view_name;
        frame();
        const double most = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
        for (double y = 0;; y = std::min(most, y + view->height() / 2)) {
            view->setProperty("contentY", y);
            expect_readable((std::string(scene) + " at " + std::to_string(int(y))).c_str());
            if (y >= most) break;
        }
        view->setProperty("contentY", 0.0);
        frame();
    }

    // Scrolls the page that holds `it` so that its top shows.
    void bring_into_view(QQuickItem* it) {
        for (QQuickItem* p = it->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            const double top = it->mapToItem(p->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
            const double most = p->property("contentHeight").toDouble() - p->height();
            p->setProperty("contentY", std::clamp(top - 20, 0.0, std::max(0.0, most)));
            frame();
            return;
        }
    }

    // A standard control's own area is dark in the dark theme and light in the light one.
    void expect_scheme(QQuickItem* it, QPoint inside, const char* what) {
        ASSERT_NE(it, nullptr) << what;
        bring_into_view(it);
        const QImage img = frame();
        const QPoint at = scene_rect(it).topLeft().toPoint() + inside;
        ASSERT_TRUE(img.rect().contains(at)) << what;
        const QColor c = img.pixelColor(at);
        if (w->theme().is_dark())
            EXPECT_LT(luminance(c), 0.1) << what << " is " << c.name().toStdString();
        else
            EXPECT_GT(luminance(c), 0.6) << what << " is " << c.name().toStdString();
    }

    // A view's vertical bar stands out from the page behind it.
    void expect_bar_visible(QQuickItem* view, const char* what) {
        ASSERT_NE(view, nullptr) << what;
        ASSERT_TRUE(scroll_bar_shown(view, "vertical")) << what;
        QQuickItem* bar = nullptr;
        for (QObject* c : view->children())
            if (c->inherits("QQuickScrollBarAttached")) bar = c->property("vertical").value<QQuickItem*>();
        QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
        const QImage img = frame();
        const QPoint at = scene_rect(handle).center().toPoint();
        ASSERT_TRUE(img.rect().contains(at)) << what << ": handle at " << at.x() << "," << at.y() << " bar "
                                             << scene_rect(bar).y() << "+" << bar->height();
        const QColor drawn = img.pixelColor(at);
        EXPECT_GE(contrast(drawn, w->theme().theme_color_panel()), 1.5)
            << what << ": handle " << drawn.name().toStdString();
    }

    // The entries of the open text menu.
    int menu_entries() {
        int n = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            n += it->inherits("QQuickMenuItem") && it->isVisible();
            for (QQuickItem* c : it->childItems()) walk(c);
        };
        walk(win->contentItem());
        return n;
    }

    // Clicks a choice tile and waits until it and the one it replaces have faded to their new
    // colours.
    void choose_tile(const char* chosen, const char* left) {
        bring_into_view(item(chosen));
        click(item(chosen));
        const Theme& t = w->theme();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return item(chosen)->property("color").value<QColor>() == t.theme_color_primary() &&
                   item(left)->property("color").value<QColor>() == t.theme_color_panel();
        }, 5000));
    }

    void go(const char* page) {
        w->set_current_page(page);
        frame();
    }

    // Each page in the saved theme from the first frame on, then in the other one after a
    // switch, then back in the first.
    void check_every_page() {
        expect_readable("first frame, dashboard");
        for (int pass = 0; pass < 2; ++pass) {
            go("templates");
            expect_readable("templates");
            expect_scheme(item("add_template_button"), {6, 6}, "add-template button");
            go("settings");
            expect_readable_scrolled("settings", "settings_scroll");
            expect_scheme(item("microphone_choice"), {6, 6}, "microphone drop-down");
            expect_scheme(item("logout_button"), {6, 6}, "logout button");
            QQuickItem* box = item("notify_box");
            ASSERT_NE(box, nullptr);
            QQuickItem* indicator = box->property("indicator").value<QQuickItem*>();
            expect_scheme(indicator, {4, 4}, "check box");
            expect_bar_visible(item("settings_scroll"), "settings page's scroll bar");
            go("help");
            expect_readable_scrolled("help", "help_scroll");
            go("dashboard");
            expect_readable_scrolled("dashboard after the others", "dashboard_scroll");

            // The text menu of the last text.
            const QPoint inside = scene_rect(item("last_text_area")).topLeft().toPoint() + QPoint(30, 10);
            QTest::mouseClick(win, Qt::RightButton, {}, inside);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu_entries() == 4; }, 5000));
            expect_readable("text menu");
            QTest::keyClick(win, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu_entries() == 0; }, 5000));

            // The picker: its search field and rows.
            click(item("language_button"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_search") != nullptr; }, 5000));
            expect_readable("language picker");
            expect_scheme(item("language_search"), {6, 6}, "search field");
            QTest::keyClick(win, Qt::Key_Escape);
            frame();

            // The microphone list.
            go("settings");
            click(item("microphone_choice"));
            frame();
            expect_readable("microphone list");
            QTest::keyClick(win, Qt::Key_Escape);
            frame();

            // The switch happens on the settings page; the second pass runs in the other theme.
            const int other = first_theme() == 2 ? 1 : 2;
            w->theme().set_theme_choice(pass == 0 ? other : first_theme());
            frame();
            expect_readable("settings after a theme switch");
            go("dashboard");
        }
    }
};

class ThemeContrastLightFirst : public ThemeContrast {
protected:
    int first_theme() const override { return 1; }
};

TEST_F(ThemeContrast, EveryTextOfEveryPageFromADarkFirstFrameAndAfterEachChange) { check_every_page(); }

// The states the page walk does not reach: signed out, the sign-in overlays, no microphone, a
// recording with the update banner, the forgotten-recording warning, no templates, the
// restart notice.
TEST_F(ThemeContrast, EveryTextOfTheOtherStatesInBothThemes) {
    for (int theme : {2, 1}) {
        w->theme().set_theme_choice(theme);
        go("dashboard");
        w->set_is_logged_in(false);
        expect_readable("signed out");
        w->set_login_state(1);
        expect_readable("waiting for the browser");
        w->set_login_state(2);
        expect_readable("the browser did not open");
        w->set_login_state(0);
        w->set_is_logged_in(true);
        w->set_has_microphone(false);
        expect_readable("no microphone");
        w->set_has_microphone(true);
        w->set_update_available(true);
        w->set_update_version("2.0.0");
        w->set_is_recording(true);
        expect_readable_scrolled("recording, with the update banner", "dashboard_scroll");
        w->set_show_forgotten_warning(true);
        expect_readable("forgotten-recording warning");
        w->set_show_forgotten_warning(false);
        w->set_is_recording(false);
        w->set_update_available(false);

        w->set_templates(QList<TemplateItem>{});
        go("templates");
        expect_readable("no templates");
        w->set_templates(templates);
        go("settings");
        choose_tile("language_option_1", "language_option_0");
        expect_readable_scrolled("restart notice", "settings_scroll");
        choose_tile("language_option_0", "language_option_1");
    }
}

TEST_F(ThemeContrastLightFirst, EveryTextOfEveryPageFromALightFirstFrameAndAfterEachChange) { check_every_page(); }

}  // namespace
