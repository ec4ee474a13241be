// Every text of every page on a real display, from the first frame, after each page change,
// with the pickers open and after a theme switch. A text whose colour its component states is
// drawn in exactly that colour, in both themes; the texts of the standard controls, whose
// colours come from the window's palette, read at 4.5:1 or more against what lies behind
// them, and the controls' own areas follow the theme.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "ui/pixels.h"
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

// Letters and digits of the scripts the window writes in, as opposed to symbols ("ℹ", "×").
bool has_words(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x2000; });
}

bool is_text_item(QQuickItem* it) {
    return it->inherits("QQuickText") || it->inherits("QQuickTextEdit") || it->inherits("QQuickTextInput");
}
// The standard controls draw their texts (and placeholders) in the palette's colours.
bool palette_text(QQuickItem* it) {
    for (QQuickItem* p = it; p; p = p->parentItem())
        if (p->inherits("QQuickTextArea") || p->inherits("QQuickTextField") ||
            p->inherits("QQuickAbstractButton") || p->inherits("QQuickComboBox"))
            return true;
    return false;
}
// Colour emoji are pictures in colours of their own.
bool picture(QQuickItem* it) { return it->property("font").value<QFont>().family() == "Noto Color Emoji"; }

// A colour pair as the window's components state them: the dark value, the light value.
struct Pair {
    QRgb dark, light;
};
constexpr Pair kText{0xFFE0E0E0, 0xFF212121}, kGrey{0xFF9E9E9E, 0xFF757575},
    kPrimary{0xFF90CAF9, 0xFF2196F3}, kDeepBlue{0xFF003C8F, 0xFFFFFFFF}, kBlue{0xFFBBDEFB, 0xFF0D47A1},
    kRed{0xFFEF5350, 0xFFF44336}, kWhite{0xFFFFFFFF, 0xFFFFFFFF},
    // The grey made transparent by 0.3.
    kFadedGrey{0xB39E9E9E, 0xB3757575};

struct Finding {
    QString text;
    std::string problem;
};

class ThemeColours : public WindowTest {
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

    // The colour the component of a text states for it in the window's present state; none
    // for a text no component gives a colour, which fails the test.
    std::optional<Pair> stated(QQuickItem* it) {
        static const std::map<QString, Pair> fixed = {
            // By element.
            {"status_line", kGrey}, {"user_name", kDeepBlue}, {"update_message", kDeepBlue},
            {"countdown_text", kPrimary}, {"last_text_time", kFadedGrey}, {"hotkey_hint", kFadedGrey},
            {"card_title", kText}, {"card_heading", kText}, {"key_caption", kText}, {"key_text", kText},
            {"pause_value", kText}, {"account_title", kText}, {"account_user_name", kText},
            {"templates_title", kText}, {"explanation_heading", kText}, {"list_heading", kText},
            {"microphone_label", kGrey}, {"pause_label", kGrey}, {"toggle_label", kGrey},
            {"sentence_label", kGrey}, {"account_label", kGrey}, {"version_footer", kGrey},
            {"step_text", kGrey}, {"tip", kGrey}, {"shortcut_description", kGrey}, {"explanation", kGrey},
            {"empty_message", kGrey}, {"notifications_note", kGrey}, {"arrow", kGrey},
            {"step_number", kDeepBlue}, {"restart_message", kBlue}, {"shortcut_text", kBlue},
            {"phrase", kText}, {"remove_cross", kRed},
            // By text.
            {"U", kPrimary}, {"ℹ", kDeepBlue}, {"Download", kPrimary}, {"Recording...", kRed},
            {"Language:", kGrey}, {"▼", kGrey}, {"Sign In", kDeepBlue},
            {"Sign in to your account to start recording", kGrey}, {"Last recognized text", kGrey},
            {"0.1", kGrey}, {"5", kGrey},
            {"Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.", kGrey},
            {"End sentence forces immediate transcription without waiting for pause.", kGrey},
            {"Show recognition notifications:", kGrey}, {"Enable forgotten recording detection:", kGrey},
            {"Authenticating...", kText}, {"Please complete sign-in in your browser", kGrey},
            {"Could not open browser", kText}, {"Use one of the options below to sign in:", kGrey},
            {"Recording might be forgotten", kText},
            {"No meaningful speech detected. Recording will stop automatically in:", kGrey},
            {"Cancel", kGrey}, {"Dismiss this warning", kGrey},
        };
        const QString name = it->objectName(), text = it->property("text").toString();
        if (auto f = fixed.find(name); f != fixed.end()) return f->second;
        // By state: the selected navigation entry, chip, choice tile and picker row.
        QQuickItem* parent = it->parentItem();
        const QString parent_name = parent ? parent->objectName() : QString();
        if (parent_name.startsWith("nav_")) return parent_name.mid(4) == w->get_current_page() ? kBlue : kGrey;
        if (name == "chip_code") return text == w->get_selected_language() ? kDeepBlue : kGrey;
        if (name == "switch_glyph") return text == "✓" ? kDeepBlue : kGrey;
        if (name == "language_name") return w->get_selected_language_name().isEmpty() ? kGrey : kText;
        if (name == "record_caption") return w->get_has_microphone() ? kGrey : kRed;
        if (name == "option_text") {
            static const std::map<QString, std::pair<bool, int>> tiles = {
                {"System", {true, 0}}, {"Light", {true, 1}}, {"Dark", {true, 2}},
                {"Auto", {false, 0}}, {"Русский", {false, 1}}, {"English", {false, 2}}};
            const auto tile = tiles.find(text);
            if (tile == tiles.end()) return std::nullopt;
            const auto [theme, value] = tile->second;
            if (theme && value == 2) return kWhite;
            const int current = theme ? w->theme().theme_choice() : w->get_ui_language();
            return current == value ? kDeepBlue : kText;
        }
        if (parent_name == "language_row")
            return parent->property("code").toString() == w->get_selected_language() ? kBlue : kText;
        if (auto f = fixed.find(text); f != fixed.end()) return f->second;
        return std::nullopt;
    }

    // Every visible text under `root` that is not a picture: each with a stated colour drawn
    // in it where its glyphs cover whole pixels; the palette's texts at 4.5:1 or more.
    std::vector<Finding> check_texts(const QImage& img, QQuickItem* root) {
        std::vector<Finding> found;
        const bool dark = w->theme().is_dark();
        std::function<void(QQuickItem*, QRectF, double)> walk = [&](QQuickItem* it, QRectF clip, double opacity) {
            if (!it->isVisible() || it->opacity() == 0) return;
            opacity *= it->opacity();
            const QRectF r = scene_rect(it);
            if (it->clip()) clip = clip.intersected(r);
            const QString text = it->property("text").toString();
            if (is_text_item(it) && !text.trimmed().isEmpty() && !picture(it)) {
                const QRect area = r.intersected(clip).toAlignedRect().intersected(img.rect());
                if (area.width() >= 4 && area.height() >= 4) {
                    QHash<QRgb, int> counts;
                    for (int y = area.top(); y <= area.bottom(); ++y)
                        for (int x = area.left(); x <= area.right(); ++x) ++counts[img.pixel(x, y)];
                    QRgb bg = counts.begin().key();
                    for (auto c = counts.begin(); c != counts.end(); ++c)
                        if (c.value() > counts[bg]) bg = c.key();
                    const QColor declared = it->property("color").value<QColor>();
                    if (palette_text(it)) {
                        const QColor fg = blend(declared, declared.alphaF() * opacity, QColor(bg));
                        const double ratio = contrast(fg, QColor(bg));
                        if (ratio < 4.5 && it->isEnabled())
                            found.push_back({text, fg.name().toStdString() + " on " + QColor(bg).name().toStdString() +
                                                       ": " + std::to_string(ratio) + ":1"});
                    } else if (const auto pair = stated(it); !pair) {
                        found.push_back({text, "no stated colour known"});
                    } else {
                        const QColor want = QColor::fromRgba(dark ? pair->dark : pair->light);
                        if (declared.rgb() != want.rgb() || std::abs(declared.alphaF() * opacity - want.alphaF()) > 0.6 / 255)
                            found.push_back({text, "coloured " + declared.name(QColor::HexArgb).toStdString() +
                                                       " at opacity " + std::to_string(opacity) + ", stated " +
                                                       want.name(QColor::HexArgb).toStdString()});
                        else if (const std::string wrong = glyphs_not_in(img, area, QColor(bg), want, has_words(text));
                                 !wrong.empty())
                            found.push_back({text, wrong});
                    }
                }
            }
            for (QQuickItem* child : it->childItems()) walk(child, clip, opacity);
        };
        walk(root, QRectF(QPointF(0, 0), win->size()), 1.0);
        return found;
    }

    // The texts under `root` (the whole window unless an overlay or a popup lies over it).
    void expect_colours(const char* scene, QQuickItem* root = nullptr) {
        SCOPED_TRACE(std::string(scene) + (w->theme().is_dark() ? " (dark)" : " (light)"));
        const QImage img = frame();
        for (const auto& f : check_texts(img, root ? root : win->contentItem()))
            ADD_FAILURE() << '"' << f.text.toStdString() << "\" " << f.problem;
    }

    // The page's every text, scrolled from top to bottom a half view at a time; back at the top
    // after.
    void expect_colours_scrolled(const char* scene, const char* view_name) {
        QQuickItem* view = item(view_name);
        ASSERT_NE(view, nullptr) << view_name;
        if (!view->inherits("QQuickFlickable")) view = view->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(view && view->inherits("QQuickFlickable")) << view_name;
        frame();
        const double most = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
        for (double y = 0;; y = std::min(most, y + view->height() / 2)) {
            view->setProperty("contentY", y);
            expect_colours((std::string(scene) + " at " + std::to_string(int(y))).c_str());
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

    // The open popup of the given kind (its item in the window's overlay layer), or null.
    QQuickItem* open_popup(const char* kind) {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* it) -> QQuickItem* {
            if (it->inherits(kind) && it->isVisible()) return it;
            for (QQuickItem* c : it->childItems())
                if (QQuickItem* f = find(c)) return f;
            return nullptr;
        };
        return find(win->contentItem());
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
    QQuickItem* layer(const char* name) { return item(name)->property("item").value<QQuickItem*>(); }

    // Each page in the saved theme from the first frame on, then in the other one after a
    // switch, then back in the first.
    void check_every_page() {
        expect_colours("first frame, dashboard");
        for (int pass = 0; pass < 2; ++pass) {
            go("templates");
            expect_colours("templates");
            expect_scheme(item("add_template_button"), {6, 6}, "add-template button");
            go("settings");
            expect_colours_scrolled("settings", "settings_scroll");
            expect_scheme(item("microphone_choice"), {6, 6}, "microphone drop-down");
            expect_scheme(item("logout_button"), {6, 6}, "logout button");
            QQuickItem* box = item("notify_box");
            ASSERT_NE(box, nullptr);
            QQuickItem* indicator = box->property("indicator").value<QQuickItem*>();
            expect_scheme(indicator, {4, 4}, "check box");
            expect_bar_visible(item("settings_scroll"), "settings page's scroll bar");
            go("help");
            expect_colours_scrolled("help", "help_scroll");
            go("dashboard");
            expect_colours_scrolled("dashboard after the others", "dashboard_scroll");

            // The text menu of the last text.
            const QPoint inside = scene_rect(item("last_text_area")).topLeft().toPoint() + QPoint(30, 10);
            QTest::mouseClick(win, Qt::RightButton, {}, inside);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu_entries() == 4; }, 5000));
            expect_colours("text menu", open_popup("QQuickPopupItem"));
            QTest::keyClick(win, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu_entries() == 0; }, 5000));

            // The picker: its search field and rows.
            click(item("language_button"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_search") != nullptr; }, 5000));
            expect_colours("language picker", open_popup("QQuickPopupItem"));
            expect_scheme(item("language_search"), {6, 6}, "search field");
            // No key closes the picker: a press outside it does.
            QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(5, 5));
            ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_search") == nullptr; }, 5000));

            // The microphone list.
            go("settings");
            click(item("microphone_choice"));
            frame();
            expect_colours("microphone list", open_popup("QQuickPopupItem"));
            QTest::keyClick(win, Qt::Key_Escape);
            frame();

            // The switch happens on the settings page; the second pass runs in the other theme.
            const int other = first_theme() == 2 ? 1 : 2;
            w->theme().set_theme_choice(pass == 0 ? other : first_theme());
            frame();
            choose_settled();
            expect_colours("settings after a theme switch");
            go("dashboard");
        }
    }

    // Waits out the tiles' fade to the theme just chosen.
    void choose_settled() {
        const Theme& t = w->theme();
        const QString chosen = QString("theme_option_%1").arg(t.theme_choice());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return item(chosen.toUtf8().constData())->property("color").value<QColor>() == t.theme_color_primary(); },
            5000));
    }
};

class ThemeColoursLightFirst : public ThemeColours {
protected:
    int first_theme() const override { return 1; }
};

TEST_F(ThemeColours, EveryTextOfEveryPageFromADarkFirstFrameAndAfterEachChange) { check_every_page(); }

TEST_F(ThemeColoursLightFirst, EveryTextOfEveryPageFromALightFirstFrameAndAfterEachChange) { check_every_page(); }

// The states the page walk does not reach: signed out, the sign-in overlays, no microphone, a
// recording with the update banner, the forgotten-recording warning, no templates, the
// restart notice.
TEST_F(ThemeColours, EveryTextOfTheOtherStatesInBothThemes) {
    for (int theme : {2, 1}) {
        w->theme().set_theme_choice(theme);
        go("dashboard");
        w->set_is_logged_in(false);
        expect_colours("signed out");
        w->set_login_state(1);
        expect_colours("waiting for the browser", layer("login_layer"));
        w->set_login_state(2);
        expect_colours("the browser did not open", layer("login_layer"));
        w->set_login_state(0);
        w->set_is_logged_in(true);
        w->set_has_microphone(false);
        expect_colours("no microphone");
        w->set_has_microphone(true);
        w->set_update_available(true);
        w->set_update_version("2.0.0");
        w->set_is_recording(true);
        expect_colours_scrolled("recording, with the update banner", "dashboard_scroll");
        w->set_show_forgotten_warning(true);
        expect_colours("forgotten-recording warning", layer("warning_layer"));
        w->set_show_forgotten_warning(false);
        w->set_is_recording(false);
        w->set_update_available(false);

        w->set_templates(QList<TemplateItem>{});
        go("templates");
        expect_colours("no templates");
        w->set_templates(templates);
        go("settings");
        choose_tile("language_option_1", "language_option_0");
        expect_colours_scrolled("restart notice", "settings_scroll");
        choose_tile("language_option_0", "language_option_1");
    }
}

}  // namespace
