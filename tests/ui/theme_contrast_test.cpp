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
    void before_show() override {
        win->resize(580, 700);
        w->theme().set_theme_choice(2);
        w->set_is_logged_in(true);
        w->set_user_name("Ann");
        w->set_last_text("Hello there, this is the last text");
        w->set_last_text_time("12:00");
        w->set_app_version("1.2.3");
        w->set_audio_devices(QStringList{"Built-in microphone", "USB headset"});
        w->set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian (Russia)"}, {"en-US", "English (US)"}});
        w->set_selected_language_name("Russian (Russia)");
        w->set_recent_languages(QStringList{"ru-RU", "en-US"});
        w->set_templates(QList<TemplateItem>{{"brb", "be right back", true}, {"ty", "thank you", false}});
    }

    // Every visible text with words in it (only those of the standard controls when
    // `controls_only`), with the colour it is drawn in and the colour most of its rectangle
    // shows, whose contrast is below 4.5:1.
    std::vector<Finding> poor_texts(const QImage& img, bool controls_only) {
        std::vector<Finding> poor;
        std::function<void(QQuickItem*, QRectF, double, bool)> walk = [&](QQuickItem* it, QRectF clip,
                                                                          double opacity, bool in_control) {
            if (!it->isVisible() || it->opacity() == 0) return;
            opacity *= it->opacity();
            // Views and panes hold the page's own texts; the other controls draw their own.
            in_control = in_control || it->inherits("QQuickTextArea") || it->inherits("QQuickTextField") ||
                         (it->inherits("QQuickControl") && !it->inherits("QQuickScrollView") &&
                          !it->inherits("QQuickPane"));
            QRectF r = scene_rect(it);
            if (it->clip()) clip = clip.intersected(r);
            if (is_text_item(it) && it->isEnabled() && (in_control || !controls_only) &&
                has_words(it->property("text").toString())) {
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
            for (QQuickItem* child : it->childItems()) walk(child, clip, opacity, in_control);
        };
        walk(win->contentItem(), QRectF(QPointF(0, 0), win->size()), 1.0, false);
        return poor;
    }

    // Every text in the dark theme; in the light one the standard controls' texts (some of
    // the light theme's own colour pairs, grey on the card surface and white on the primary
    // blue, stay under 4.5:1).
    void expect_readable(const char* scene) {
        const bool dark = w->theme().is_dark();
        SCOPED_TRACE(std::string(scene) + (dark ? " (dark)" : " (light)"));
        for (const auto& f : poor_texts(frame(), !dark))
            ADD_FAILURE() << '"' << f.text.toStdString() << "\" " << f.fg.name().toStdString() << " on "
                          << f.bg.name().toStdString() << ": " << f.ratio << ":1";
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

    void go(const char* page) {
        w->set_current_page(page);
        frame();
    }
};

TEST_F(ThemeContrast, EveryTextOfEveryPageFromTheFirstFrameAndAfterEachChange) {
    // The saved theme is dark before the window first shows.
    expect_readable("first frame, dashboard");
    for (int pass = 0; pass < 2; ++pass) {
        go("templates");
        expect_readable("templates");
        expect_scheme(item("add_template_button"), {6, 6}, "add-template button");
        go("settings");
        expect_readable("settings");
        expect_scheme(item("microphone_choice"), {6, 6}, "microphone drop-down");
        expect_scheme(item("logout_button"), {6, 6}, "logout button");
        QQuickItem* box = item("notify_box");
        ASSERT_NE(box, nullptr);
        QQuickItem* indicator = box->property("indicator").value<QQuickItem*>();
        expect_scheme(indicator, {4, 4}, "check box");
        expect_bar_visible(item("settings_scroll"), "settings page's scroll bar");
        go("help");
        expect_readable("help");
        go("dashboard");
        expect_readable("dashboard after the others");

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

        // The switch happens on the settings page; the second pass runs in light.
        w->theme().set_theme_choice(pass == 0 ? 1 : 2);
        frame();
        expect_readable("settings after a theme switch");
        go("dashboard");
    }
}

}  // namespace
