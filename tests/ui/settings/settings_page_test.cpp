// The settings page in the real window, offscreen: the window object's properties drive it
// and its callbacks are what it hands back.
#include <gmock/gmock.h>

#include <QAccessible>
#include <QDateTime>
#include <QWheelEvent>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "support/log_capture.h"
#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"
#include "ui/pixels.h"
#include "ui/window_fixture.h"

using namespace zyq::app;

using namespace zyq::app::test;

namespace {

class SettingsPage : public WindowTest {
protected:
    // Tall enough to show the whole column without scrolling.
    void before_show() override { win->resize(580, 1500); }

    // Shows the settings page anew (a page made earlier is dropped first).
    void open() {
        w->set_current_page("dashboard");
        frame();
        w->set_current_page("settings");
        frame();
    }
    QQuickItem* page() {
        QQuickItem* loader = find_item(win->contentItem(), "settings_layer");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    QString text_of(const char* name) {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QString("<missing %1>").arg(name);
    }
    static QColor colour(QQuickItem* it, const char* property = "color") {
        return it->property(property).value<QColor>();
    }
    // Waits out a colour animation.
    static bool settles_at(QQuickItem* it, const QColor& expected) {
        return QTest::qWaitFor([&] { return colour(it) == expected; }, 20000);
    }
    QQuickItem* card_title(const char* card) {
        return find_item(item(card), "card_title");
    }
};

// The slider's value for a pointer position, as the page computes it: steps of 100 from 100
// at the left edge to 5000 at the right, halves rounded away from zero.
int expected_value(double x, double width) {
    double r = x / width * 49 + 1;
    double n = r < 0 ? -std::round(-r) : std::round(r);
    return int(std::clamp(float(n * 100), 100.0f, 5000.0f));
}

TEST_F(SettingsPage, PauseSliderValueForPosition) {
    open();
    QQuickItem* slider = item("pause_slider");
    ASSERT_NE(slider, nullptr);
    const double s = slider->width();
    ASSERT_GT(s, 200);
    struct Case {
        double x;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 100},        {s, 5000},          {s / 2, 2600},  // 25.5 rounds away from zero
        {-40, 100},      {s + 40, 5000},     {s / 49, 200},  {s * 48.49 / 49, 4900},
        {-inf, 100},     {inf, 5000},
    };
    for (const auto& c : cases) {
        QVariant v;
        ASSERT_TRUE(QMetaObject::invokeMethod(slider, "value_for", Q_RETURN_ARG(QVariant, v),
                                              Q_ARG(QVariant, c.x)));
        EXPECT_EQ(v.toInt(), c.expected) << "x " << c.x;
    }
    // No number, or no width: the shown value stays.
    w->set_silence_timeout_ms(1700);
    QVariant v;
    QMetaObject::invokeMethod(slider, "value_for", Q_RETURN_ARG(QVariant, v),
                              Q_ARG(QVariant, std::nan("")));
    EXPECT_EQ(v.toInt(), 1700);
    slider->setWidth(0);
    QMetaObject::invokeMethod(slider, "value_for", Q_RETURN_ARG(QVariant, v), Q_ARG(QVariant, 10.0));
    EXPECT_EQ(v.toInt(), 1700);
}

// Clicks and drags with the mouse: only a left release inside the slider after a press in it
// commits, once; moves, releases outside and a grab taken away only change what is shown.
TEST_F(SettingsPage, PauseSliderClicksAndDrags) {
    w->set_silence_timeout_ms(500);
    open();
    std::vector<std::pair<int, int>> calls;  // argument, root value seen by the handler
    w->on_silence_timeout_changed([&](int ms) { calls.emplace_back(ms, w->get_silence_timeout_ms()); });
    QQuickItem* slider = item("pause_slider");
    frame();
    const QRectF r = scene_rect(slider);
    const int cy = int(r.center().y());
    const int left = int(r.left());
    struct Click {
        int dx;  // from the slider's left edge
        const char* text;
    };
    const int right = int(r.width()) - 1;
    const int mid = int(r.width() / 2);
    const int expected_mid = expected_value(mid, r.width());
    const Click clicks[] = {{0, "0.1 sec"}, {right, "5 sec"}, {mid, nullptr}, {mid, nullptr}};
    for (const auto& c : clicks) {
        calls.clear();
        QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(left + c.dx, cy));
        int expected = c.dx == 0 ? 100 : c.dx == right ? 5000 : expected_mid;
        ASSERT_EQ(calls.size(), 1u) << c.dx;
        EXPECT_EQ(calls[0], std::make_pair(expected, expected));
        if (c.text) {
            EXPECT_EQ(text_of("pause_value"), c.text);
        }
    }
    // A press held past the press-and-hold time is still a click.
    calls.clear();
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(left, cy));
    QTest::qWait(1000);
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(left, cy));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(100, 100));

    // Drags from the middle. Released inside: the release position commits. Released outside
    // (beyond either end and below): nothing commits; the text and the thumb keep the dragged
    // value, the window its stored one.
    struct Drag {
        int to_dx;
        int to_dy;  // from the slider's centre line
        bool commits;
        int shown;
        const char* text;
    };
    const Drag drags[] = {
        {0, 0, true, 100, "0.1 sec"},
        {right, 0, true, 5000, "5 sec"},
        {right + 30, 40, false, 5000, "5 sec"},
        {-80, 40, false, 100, "0.1 sec"},
        {0, 40, false, 100, "0.1 sec"},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.to_dx);
        w->set_silence_timeout_ms(2000);
        calls.clear();
        QTest::mousePress(win, Qt::LeftButton, {}, QPoint(left + mid, cy));
        EXPECT_TRUE(calls.empty());  // a press alone commits nothing
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(win, QPoint(left + mid + (d.to_dx - mid) * step / 4, cy + d.to_dy * step / 4));
        frame();
        EXPECT_EQ(text_of("pause_value"), d.text);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(w->get_silence_timeout_ms(), 2000);
        QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(left + d.to_dx, cy + d.to_dy));
        frame();
        if (d.commits) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], std::make_pair(d.shown, d.shown));
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(w->get_silence_timeout_ms(), d.commits ? d.shown : 2000);
        EXPECT_EQ(text_of("pause_value"), d.text);
        EXPECT_DOUBLE_EQ(item("slider_thumb")->x(), d.shown == 5000 ? r.width() - 16 : 0);
    }
    // A drag whose grab is taken away (no release comes) commits nothing and keeps showing
    // the dragged value; the release that follows commits nothing either.
    w->set_silence_timeout_ms(2000);
    calls.clear();
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(left + mid, cy));
    QTest::mouseMove(win, QPoint(left, cy));
    item("slider_touch")->ungrabMouse();
    frame();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(w->get_silence_timeout_ms(), 2000);
    EXPECT_EQ(text_of("pause_value"), "0.1 sec");
    EXPECT_DOUBLE_EQ(item("slider_thumb")->x(), 0);
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(left, cy));
    EXPECT_TRUE(calls.empty());

    // The thumb darkens by a tenth under the pointer and by a fifth while pressed.
    auto darker = [](QColor c, double f) {
        return QColor(int(std::lround(c.red() / (1 + f))), int(std::lround(c.green() / (1 + f))),
                      int(std::lround(c.blue() / (1 + f))));
    };
    const QColor primary = w->theme().theme_color_primary();
    QQuickItem* thumb = item("slider_thumb");
    QTest::mouseMove(win, QPoint(570, 5));
    EXPECT_EQ(colour(thumb), primary);
    QTest::mouseMove(win, QPoint(left + mid, cy));
    EXPECT_EQ(colour(thumb), darker(primary, 0.1));
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(left + mid, cy));
    EXPECT_EQ(colour(thumb), darker(primary, 0.2));
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(left + mid, cy));

    // Once the slider has been used, it keeps its own value when the controller writes.
    const QString shown = text_of("pause_value");
    w->set_silence_timeout_ms(3000);
    frame();
    EXPECT_EQ(text_of("pause_value"), shown);
}

TEST_F(SettingsPage, PauseValueTextAndThumbFollowTheStoredValue) {
    struct Case {
        int ms;
        const char* text;
        double fraction;  // of the thumb's run
    };
    const Case cases[] = {{100, "0.1", 0},          {500, "0.5", 400.0 / 4900},
                          {1000, "1", 900.0 / 4900}, {2300, "2.3", 2200.0 / 4900},
                          {1234, "1.234", 1134.0 / 4900}, {5000, "5", 1},
                          {8000, "8", 1},           {50, "0.05", 0}};
    open();
    QQuickItem* slider = item("pause_slider");
    for (const auto& c : cases) {
        // Before the slider is used, the page follows the window's value.
        w->set_silence_timeout_ms(c.ms);
        frame();
        const double run = slider->width() - 16;
        EXPECT_EQ(text_of("pause_value"), QString(c.text) + " sec");
        EXPECT_NEAR(item("slider_thumb")->x(), float(c.fraction * run), 1e-3) << c.ms;
        EXPECT_NEAR(item("slider_fill")->width(), float(c.fraction * run) + 8, 1e-3) << c.ms;
    }
    ASSERT_TRUE(select_translation("ru"));
    w->set_silence_timeout_ms(100);
    frame();
    EXPECT_EQ(text_of("pause_value"), QString::fromUtf8("0.1 сек"));
    // A page made when the window holds 1500 starts there, not at its own default.
    w->set_silence_timeout_ms(1500);
    open();
    EXPECT_EQ(page()->property("silence_timeout_ms").toInt(), 1500);
    EXPECT_EQ(text_of("pause_value"), QString::fromUtf8("1.5 сек"));
}


// Tile colours by state: selected, under the pointer, neither; the "Dark" tile keeps its dark
// look in the light theme. Clicking a theme tile writes the theme choice and fires nothing.
TEST_F(SettingsPage, ThemeTileColoursByState) {
    QSignalSpy language(w.get(), &AppWindow::ui_language_changed);
    QSignalSpy changed(w.get(), &AppWindow::settings_changed);
    open();
    struct Look {
        const char* tile;
        bool hover;
        QColor background, border;
        int border_width;
        QColor text;
    };
    struct Case {
        int choice;
        bool desktop_dark;
        std::vector<Look> looks;
    };
    const QColor white("#FFFFFF");
    const Case cases[] = {
        // Light theme, choice "system".
        {0, false, {{"theme_option_0", false, QColor("#2196F3"), QColor("#2196F3"), 2, white},
                    {"theme_option_1", false, white, QColor("#E0E0E0"), 1, QColor("#212121")},
                    {"theme_option_2", false, QColor("#1E1E1E"), QColor("#424242"), 1, white},
                    {"theme_option_1", true, QColor("#F5F5F5"), QColor("#E0E0E0"), 1, QColor("#212121")},
                    {"theme_option_2", true, QColor("#2D2D2D"), QColor("#424242"), 1, white},
                    {"theme_option_0", true, QColor("#2196F3"), QColor("#2196F3"), 2, white}}},
        // Dark theme by choice: the "Dark" tile's text stays white, selected too.
        {2, false, {{"theme_option_2", false, QColor("#90CAF9"), QColor("#90CAF9"), 2, white},
                    {"theme_option_0", false, QColor("#1E1E1E"), QColor("#424242"), 1, QColor("#E0E0E0")},
                    {"theme_option_1", true, QColor("#2D2D2D"), QColor("#424242"), 1, QColor("#E0E0E0")}}},
        // Light by choice while the desktop prefers dark.
        {1, true, {{"theme_option_1", false, QColor("#2196F3"), QColor("#2196F3"), 2, white},
                   {"theme_option_2", true, QColor("#2D2D2D"), QColor("#424242"), 1, white}}},
        // "System" with a dark desktop: the selected tile is the dark primary with deep blue text.
        {0, true, {{"theme_option_0", false, QColor("#90CAF9"), QColor("#90CAF9"), 2, QColor("#003C8F")}}},
    };
    for (const auto& c : cases) {
        w->theme().set_desktop_prefers_dark(c.desktop_dark);
        w->theme().set_theme_choice(c.choice);
        for (const auto& l : c.looks) {
            SCOPED_TRACE(testing::Message() << "choice " << c.choice << " " << l.tile << (l.hover ? " hover" : ""));
            QQuickItem* tile = item(l.tile);
            ASSERT_NE(tile, nullptr);
            QTest::mouseMove(win, l.hover ? centre(tile) : QPoint(570, 10));
            EXPECT_EQ(tile->property("hover_state").toInt(), l.hover && tile->property("selected").toBool() ? 0 : int(l.hover));
            EXPECT_TRUE(settles_at(tile, l.background)) << colour(tile).name().toStdString();
            EXPECT_EQ(tile->property("border").value<QObject*>()->property("color").value<QColor>(), l.border);
            EXPECT_EQ(tile->property("border").value<QObject*>()->property("width").toInt(), l.border_width);
            EXPECT_EQ(colour(find_item(tile, "option_text")), l.text);
        }
    }

    // A click selects at once and recolours the window; no callback.
    w->theme().set_desktop_prefers_dark(false);
    w->theme().set_theme_choice(0);
    click(item("theme_option_2"));
    EXPECT_EQ(w->theme().theme_choice(), 2);
    EXPECT_TRUE(w->theme().is_dark());
    EXPECT_TRUE(settles_at(item("theme_option_2"), QColor("#90CAF9")));
    EXPECT_TRUE(settles_at(item("theme_option_0"), QColor("#1E1E1E")));
    click(item("theme_option_1"));
    EXPECT_EQ(w->theme().theme_choice(), 1);
    EXPECT_FALSE(w->theme().is_dark());
    EXPECT_EQ(language.count() + changed.count(), 0);
}

// Interface-language tiles: every click reaches the window's callback with its value, after
// the window's property holds it; the notice shows from the first change of language and
// stays until the page is made anew.
TEST_F(SettingsPage, InterfaceLanguageAndRestartNotice) {
    // A choice breaks no binding on the way: QML would log each one it overwrites.
    auto& log = zyq::testing::LogCapture::install("qt.qml.binding.removal=info,warn");
    std::vector<std::pair<int, int>> calls;  // argument, root value seen by the handler
    w->on_ui_language_changed([&](int v) { calls.emplace_back(v, w->get_ui_language()); });
    struct Case {
        int stored;
        std::vector<int> clicks;
        bool notice;
    };
    const Case cases[] = {
        {0, {}, false},        {1, {}, false},    {0, {2}, true},      {0, {0}, false},
        {0, {1, 0}, true},     {2, {2, 2}, false}, {1, {0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " clicks " << c.clicks.size());
        w->set_ui_language(c.stored);
        open();
        calls.clear();
        const double card_height = item("language_card")->height();
        const double below = item("notifications_card")->y();
        for (int v : c.clicks) click(item(QString("language_option_%1").arg(v).toUtf8().constData()));
        frame();
        ASSERT_EQ(calls.size(), c.clicks.size());
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], std::make_pair(c.clicks[i], c.clicks[i]));
        int current = c.clicks.empty() ? c.stored : c.clicks.back();
        EXPECT_EQ(w->get_ui_language(), current);
        for (int v = 0; v < 3; ++v) {
            QQuickItem* tile = item(QString("language_option_%1").arg(v).toUtf8().constData());
            EXPECT_EQ(tile->property("selected").toBool(), v == current) << v;
        }
        QQuickItem* notice = item("restart_notice_layer");
        EXPECT_EQ(notice->property("item").value<QQuickItem*>() != nullptr, c.notice);
        // The notice adds its 32 and a spacing of 12; everything below moves with it.
        EXPECT_DOUBLE_EQ(item("language_card")->height(), card_height + (c.notice ? 44 : 0));
        EXPECT_DOUBLE_EQ(item("notifications_card")->y(), below + (c.notice ? 44 : 0));
        EXPECT_EQ(log.count_prefix("", "qt.qml.binding.removal"), 0u) << log.everything();
    }
    // Coming back: no notice, the last choice still selected.
    click(item("language_option_2"));
    open();
    EXPECT_EQ(item("restart_notice_layer")->property("item").value<QQuickItem*>(), nullptr);
    EXPECT_TRUE(item("language_option_2")->property("selected").toBool());
    // A change of the window's value from elsewhere moves the highlight, without a notice.
    w->set_ui_language(1);
    frame();
    EXPECT_TRUE(item("language_option_1")->property("selected").toBool());
    EXPECT_EQ(item("restart_notice_layer")->property("item").value<QQuickItem*>(), nullptr);
}


// The column and the cards' rows at the window's minimum size (page 580 × 456): cards at 24
// with width 532, 20 apart, each as high as its rows plus 12 between them plus 32.
TEST_F(SettingsPage, CardLayoutAtMinimumWindowSize) {
    win->resize(580, 600);
    w->set_app_version("1.0");
    open();
    QQuickItem* scroll = item("settings_scroll");
    EXPECT_EQ(scene_rect(page()), QRectF(0, 108, 580, 456));
    EXPECT_DOUBLE_EQ(scroll->property("contentWidth").toDouble(), 580);

    auto h = [&](const char* name) { return item(name)->height(); };
    auto title_h = [&](const char* card) { return card_title(card)->height(); };
    const double note_pause = find_item(item("speech_card"), "pause_value_row")->parentItem()->height();
    struct Card {
        const char* name;
        double height;
    };
    QQuickItem* combo = item("microphone_choice");
    const double mic_row = std::max({32.0, combo->implicitHeight(), item("microphone_label")->implicitHeight()});
    QList<QQuickItem*> notes;
    for (QQuickItem* c : item("hotkey_card")->childItems().last()->childItems())
        if (c->property("wrapMode").toInt() != 0) notes << c;
    ASSERT_EQ(notes.size(), 1);
    const Card cards[] = {
        {"audio_card", title_h("audio_card") + 12 + mic_row + 32},
        {"speech_card", title_h("speech_card") + 12 + note_pause + 32},
        {"hotkey_card", title_h("hotkey_card") + 12 + 32 + 12 + 32 + 12 + notes[0]->height() + 32},
        {"appearance_card", title_h("appearance_card") + 12 + 48 + 32},
        {"language_card", title_h("language_card") + 12 + 48 + 32},
    };
    double y = 108 + 24;
    for (const auto& c : cards) {
        SCOPED_TRACE(c.name);
        QRectF r = scene_rect(item(c.name));
        EXPECT_DOUBLE_EQ(r.x(), 24);
        EXPECT_DOUBLE_EQ(r.width(), 532);
        EXPECT_DOUBLE_EQ(r.y(), y);
        EXPECT_DOUBLE_EQ(r.height(), c.height);
        EXPECT_EQ(scene_rect(card_title(c.name)), QRectF(40, y + 16, 500, title_h(c.name)));
        y += c.height + 20;
    }
    // Signed out: the notifications card follows the language card.
    EXPECT_DOUBLE_EQ(scene_rect(item("notifications_card")).y(), y);
    EXPECT_EQ(item("account_layer")->property("item").value<QQuickItem*>(), nullptr);

    // Rows: fixed labels, the drop-down at 112 with its natural width (at least 160), badges at
    // 152 at least 100 wide and 32 high, tiles 80 × 48 at 0, 92 and 184, check boxes at the
    // right end, the slider between the scale labels.
    const double card_x = 24, inner = 40;
    EXPECT_DOUBLE_EQ(scene_rect(item("microphone_label")).width(), 100);
    QRectF mic = scene_rect(combo);
    EXPECT_DOUBLE_EQ(mic.x(), inner + 112);
    EXPECT_DOUBLE_EQ(mic.width(), std::max(160.0, combo->implicitWidth()));
    EXPECT_DOUBLE_EQ(mic.height(), mic_row);
    for (const char* badge : {"toggle_badge", "sentence_badge"}) {
        QRectF b = scene_rect(item(badge));
        EXPECT_DOUBLE_EQ(b.x(), inner + 152) << badge;
        EXPECT_DOUBLE_EQ(b.width(), std::max(100.0, find_item(item(badge), "key_caption")->implicitWidth()));
        EXPECT_DOUBLE_EQ(b.height(), 32);
        QRectF caption = scene_rect(find_item(item(badge), "key_caption"));
        EXPECT_NEAR(caption.center().x(), b.center().x(), 0.5) << badge;
        EXPECT_NEAR(caption.center().y(), b.center().y(), 0.5) << badge;
    }
    for (const char* row : {"theme_option", "language_option"})
        for (int i = 0; i < 3; ++i) {
            QRectF t = scene_rect(item(QString("%1_%2").arg(row).arg(i).toUtf8().constData()));
            EXPECT_DOUBLE_EQ(t.x(), inner + 92 * i) << row << i;
            EXPECT_EQ(t.size(), QSizeF(80, 48)) << row << i;
        }
    for (const char* box : {"notify_box", "stop_box"}) {
        QRectF b = scene_rect(item(box));
        EXPECT_DOUBLE_EQ(b.right(), card_x + 532 - 16) << box;
        EXPECT_GE(b.width(), 40) << box;
    }
    QRectF slider = scene_rect(item("pause_slider"));
    EXPECT_DOUBLE_EQ(slider.height(), 24);
    EXPECT_GT(slider.x(), inner);
    EXPECT_LT(slider.right(), inner + 500);
    EXPECT_DOUBLE_EQ(h("notifications_divider"), 1);

    // The column is taller than the page: it scrolls, and the footer ends 24 above the
    // content's end.
    const double content_h = scroll->property("contentHeight").toDouble();
    EXPECT_GT(content_h, 456);
    QQuickItem* footer = item("version_footer");
    QRectF f = footer->mapRectToItem(item("settings_column")->parentItem(), QRectF(0, 0, footer->width(), footer->height()));
    EXPECT_DOUBLE_EQ(f.bottom(), content_h - 24);
    EXPECT_DOUBLE_EQ(f.x(), 24);
    EXPECT_DOUBLE_EQ(f.width(), 532);

    // Signing in adds the account section between the language and notifications cards.
    const double notifications_y = scene_rect(item("notifications_card")).y();
    w->set_user_name("Ann");
    w->set_is_logged_in(true);
    frame();
    QQuickItem* account = item("account_layer")->property("item").value<QQuickItem*>();
    ASSERT_NE(account, nullptr);
    QRectF a = scene_rect(account);
    EXPECT_EQ(a, QRectF(24, notifications_y, 532, a.height()));
    EXPECT_DOUBLE_EQ(a.height(), find_item(account, "account_title")->height() +
                                     find_item(account, "account_row")->height() + 44);
    EXPECT_GE(find_item(account, "account_row")->height(), 32);
    EXPECT_DOUBLE_EQ(scene_rect(item("notifications_card")).y(), notifications_y + a.height() + 20);
    QRectF logout = scene_rect(find_item(account, "logout_button"));
    EXPECT_DOUBLE_EQ(logout.right(), 24 + 532 - 16);
    EXPECT_DOUBLE_EQ(scene_rect(find_item(account, "account_user_name")).x(),
                     40 + find_item(account, "account_label")->width() + 12);
    w->set_is_logged_in(false);
    frame();
    EXPECT_DOUBLE_EQ(scene_rect(item("notifications_card")).y(), notifications_y);
}

// A long device name: the drop-down takes what the row leaves and the page keeps its width.
// A long user name is never shortened: it raises the account card's minimum width, so the page
// scrolls sideways, and is drawn whole before Logout.
TEST_F(SettingsPage, LongNamesAtMinimumWindowSize) {
    win->resize(580, 600);
    const QString long_device = QString("USB Audio Device with a very long product name ").repeated(4);
    w->set_audio_devices(QStringList{long_device, "Short"});
    open();
    QQuickItem* scroll = item("settings_scroll");
    QQuickItem* combo = item("microphone_choice");
    EXPECT_GT(combo->implicitWidth(), 500);
    EXPECT_DOUBLE_EQ(scroll->property("contentWidth").toDouble(), 580);
    EXPECT_EQ(scene_rect(combo), QRectF(40 + 112, scene_rect(combo).y(), 500 - 112, scene_rect(combo).height()));
    EXPECT_DOUBLE_EQ(scene_rect(item("audio_card")).width(), 532);
    // Short names only: back to the 160 minimum.
    w->set_audio_devices(QStringList{"Mic", "Short"});
    frame();
    EXPECT_DOUBLE_EQ(combo->width(), 160);

    const QString long_user = "Maximilian Alexander Konstantinopolsky-Wolkenstein Mecklenburg";
    w->set_user_name(long_user);
    w->set_is_logged_in(true);
    frame();
    QQuickItem* account = item("account_layer")->property("item").value<QQuickItem*>();
    ASSERT_NE(account, nullptr);
    QQuickItem* name = find_item(account, "account_user_name");
    QQuickItem* label = find_item(account, "account_label");
    QQuickItem* button = find_item(account, "logout_button");
    const double natural = std::ceil(name->implicitWidth());
    // The card's minimum: label, name and button with 12 between them, plus 16 on each side;
    // the column adds its 24 on each side.
    const double card_minimum = std::ceil(label->implicitWidth()) + natural +
                                std::max(32.0, std::ceil(button->implicitWidth())) + 24 + 32;
    ASSERT_GT(card_minimum, 532);
    EXPECT_DOUBLE_EQ(scroll->property("contentWidth").toDouble(), card_minimum + 48);
    EXPECT_DOUBLE_EQ(account->width(), card_minimum);
    EXPECT_TRUE(scroll_bar_shown(scroll, "horizontal"));
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_GE(name->width(), natural);
    const QRectF logout = scene_rect(button);
    EXPECT_DOUBLE_EQ(logout.right(), 24 + card_minimum - 16);
    EXPECT_LE(scene_rect(name).right() + 12, logout.x() + 0.5);
    // Scrolled to the row's end: the last glyph is drawn at the name's natural end, not an
    // ellipsis before it.
    QQuickItem* flick = scroll->property("contentItem").value<QQuickItem*>();
    flick->setProperty("contentX", flick->property("contentWidth").toDouble() - flick->width());
    flick->setProperty("contentY", account->mapToItem(flick->property("contentItem").value<QQuickItem*>(), {0, 0}).y() - 20);
    const QImage img = frame();
    const QRectF n = scene_rect(name);
    ASSERT_LT(n.left() + natural, img.width());
    EXPECT_GE(ink_bounds(img, n, w->theme().theme_color_surface()).right(), n.left() + natural - 4);
    flick->setProperty("contentX", 0.0);
    // A short name is shown whole too, and the page is back at the window's width.
    w->set_user_name("Ann");
    frame();
    EXPECT_FALSE(name->property("truncated").toBool());
    EXPECT_GE(name->width(), std::ceil(name->implicitWidth()));
    EXPECT_DOUBLE_EQ(scroll->property("contentWidth").toDouble(), 580);
}


// Every choice reaches the window's callback with its value, and the window's property
// already holds the new value when the handler runs. Changes by the controller show at once
// and fire nothing.
TEST_F(SettingsPage, ChoicesReachTheWindowCallbacks) {
    w->set_audio_devices(QStringList{"Mic A", "Mic B", "Mic C"});
    w->set_selected_device_index(0);
    w->set_show_recognition_notifications(false);
    w->set_auto_stop_enabled(true);
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    open();
    std::vector<std::pair<int, int>> devices;  // argument, root value in the handler
    w->on_audio_device_changed([&](int i) { devices.emplace_back(i, w->get_selected_device_index()); });
    std::vector<std::pair<bool, bool>> saved;  // both options as the handler reads them
    w->on_settings_changed([&] { saved.emplace_back(w->get_show_recognition_notifications(), w->get_auto_stop_enabled()); });
    int logouts = 0;
    w->on_logout_clicked([&] { ++logouts; });

    // Microphone: arrow key, a wheel step over the closed list, the popup's current entry again.
    QQuickItem* combo = item("microphone_choice");
    combo->forceActiveFocus();
    QTest::keyClick(win, Qt::Key_Down);
    const QPoint at = centre(combo);
    QWheelEvent wheel(at, win->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(win, &wheel);
    frame();
    QTest::keyClick(win, Qt::Key_Space);  // opens the list on the current entry
    frame();
    QTest::keyClick(win, Qt::Key_Return);
    frame();
    using P = std::pair<int, int>;
    EXPECT_THAT(devices, testing::ElementsAre(P{1, 1}, P{2, 2}, P{2, 2}));
    EXPECT_EQ(combo->property("displayText").toString(), "Mic C");
    // The controller's change moves the choice and fires nothing.
    w->set_selected_device_index(0);
    frame();
    EXPECT_EQ(combo->property("displayText").toString(), "Mic A");
    EXPECT_EQ(devices.size(), 3u);

    // A new device list keeps showing the window's index.
    w->set_selected_device_index(2);
    w->set_audio_devices(QStringList{"Mic X", "Mic Y", "Mic Z"});
    frame();
    EXPECT_EQ(combo->property("displayText").toString(), "Mic Z");
    w->set_selected_device_index(0);
    frame();
    EXPECT_EQ(devices.size(), 3u);

    // Options: a click, then Space on the focused box.
    click(item("notify_box"));
    click(item("stop_box"));
    item("stop_box")->forceActiveFocus();
    QTest::keyClick(win, Qt::Key_Space);
    using B = std::pair<bool, bool>;
    EXPECT_THAT(saved, testing::ElementsAre(B{true, true}, B{true, false}, B{true, true}));
    w->set_auto_stop_enabled(false);
    frame();
    EXPECT_FALSE(item("stop_box")->property("checked").toBool());
    EXPECT_EQ(saved.size(), 3u);

    // Logout: click, keyboard and the accessible press action; the section stays until the
    // controller signs out.
    QQuickItem* logout = item("logout_button");
    click(logout);
    logout->forceActiveFocus();
    QTest::keyClick(win, Qt::Key_Space);
    QTest::keyClick(win, Qt::Key_Return);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(logout);
    ASSERT_NE(iface, nullptr);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(logouts, 4);
    frame();
    EXPECT_NE(item("account_layer")->property("item").value<QQuickItem*>(), nullptr);
    w->set_is_logged_in(false);
    frame();
    EXPECT_EQ(item("account_layer")->property("item").value<QQuickItem*>(), nullptr);

    // Values survive leaving and re-opening the page.
    open();
    EXPECT_TRUE(item("notify_box")->property("checked").toBool());
    EXPECT_FALSE(item("stop_box")->property("checked").toBool());
    EXPECT_EQ(item("microphone_choice")->property("displayText").toString(), "Mic X");
}

// Each control keeps following the window: the user's change reaches the window's callback
// with the window already holding it, QML overwrites none of the page's bindings on the way
// (it logs each one it does), and a later change by the controller shows in the control.
TEST_F(SettingsPage, ControlsKeepFollowingTheWindow) {
    auto& log = zyq::testing::LogCapture::install("qt.qml.binding.removal=info,warn");
    w->set_audio_devices(QStringList{"Mic A", "Mic B", "Mic C"});
    w->set_selected_device_index(0);
    w->set_silence_timeout_ms(500);
    w->set_show_recognition_notifications(false);
    w->set_auto_stop_enabled(true);
    std::vector<std::pair<int, int>> calls;  // the argument, the window's value in the handler
    w->on_audio_device_changed([&](int i) { calls.emplace_back(i, w->get_selected_device_index()); });
    w->on_silence_timeout_changed([&](int ms) { calls.emplace_back(ms, w->get_silence_timeout_ms()); });
    w->on_settings_changed([&] {
        calls.emplace_back(w->get_show_recognition_notifications(), w->get_auto_stop_enabled());
    });
    // A drag on the pause slider from 4 s down to `ms`, released there: the moves only show,
    // the release commits.
    auto drag_slider_to = [&](int ms) {
        frame();
        const QRectF r = scene_rect(item("pause_slider"));
        auto at = [&](int v) {
            return QPointF(r.left() + (v - 100) / 4900.0 * r.width(), r.center().y()).toPoint();
        };
        QTest::mousePress(win, Qt::LeftButton, {}, at(4000));
        for (int v = 3500; v >= ms; v -= 500) QTest::mouseMove(win, at(v));
        QTest::mouseRelease(win, Qt::LeftButton, {}, at(ms));
    };
    auto checked = [&](const char* box) { return int(item(box)->property("checked").toBool()); };
    using P = std::pair<int, int>;
    struct Control {
        const char* name;
        std::function<void()> use;     // by the user
        std::vector<P> calls;          // what two uses hand the window
        std::function<void(int)> set;  // by the controller
        std::function<int()> shown;    // what the control shows
        std::vector<int> later;        // the controller's values: the first one between the uses
    };
    const Control controls[] = {
        {"microphone",
         [&] {
             item("microphone_choice")->forceActiveFocus();
             QTest::keyClick(win, Qt::Key_Down);
         },
         {P{1, 1}, P{1, 1}}, [&](int i) { w->set_selected_device_index(i); },
         [&] { return item("microphone_choice")->property("currentIndex").toInt(); }, {0, 2, 1}},
        // Once used, the slider keeps showing its own value (PauseSliderClicksAndDrags); what
        // follows the window is the page's stored value.
        {"pause slider", [&] { drag_slider_to(2000); }, {P{2000, 2000}, P{2000, 2000}},
         [&](int ms) { w->set_silence_timeout_ms(ms); },
         [&] { return page()->property("silence_timeout_ms").toInt(); }, {3000, 1000}},
        {"notifications", [&] { click(item("notify_box")); }, {P{1, 1}, P{1, 1}},
         [&](int on) { w->set_show_recognition_notifications(on); }, [&] { return checked("notify_box"); },
         {0, 1, 0}},
        {"auto-stop", [&] { click(item("stop_box")); }, {P{0, 0}, P{0, 0}},
         [&](int on) { w->set_auto_stop_enabled(on); }, [&] { return checked("stop_box"); }, {1, 0, 1}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        open();
        log.clear();
        calls.clear();
        c.use();
        frame();
        // The controller moves the value away and back between the two uses: the second use
        // must still reach the window.
        c.set(c.later.front());
        frame();
        c.use();
        frame();
        EXPECT_EQ(calls, c.calls);
        for (int v : c.later) {
            c.set(v);
            frame();
            EXPECT_EQ(c.shown(), v);
        }
        EXPECT_EQ(log.count_prefix("", "qt.qml.binding.removal"), 0u) << log.everything();
    }
}

// Grabbed frames at a few pixels of each card in light and dark.
TEST_F(SettingsPage, FramePixelsInLightAndDark) {
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    open();
    click(item("language_option_2"));  // shows the restart notice
    QTest::mouseMove(win, QPoint(570, 5));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w->theme().set_theme_choice(dark ? 2 : 1);
        Theme& t = w->theme();
        // The tiles' colour animations end first.
        const char* chosen = dark ? "theme_option_2" : "theme_option_1";
        const char* other = dark ? "theme_option_1" : "theme_option_2";
        ASSERT_TRUE(settles_at(item(chosen), t.theme_color_primary()));
        ASSERT_TRUE(settles_at(item(other), QColor("#1E1E1E")));
        ASSERT_TRUE(settles_at(item("theme_option_0"), t.theme_color_panel()));
        ASSERT_TRUE(settles_at(item("language_option_0"), t.theme_color_panel()));
        ASSERT_TRUE(settles_at(item("language_option_2"), t.theme_color_primary()));
        QImage img = frame();
        auto at = [&](const char* name, double dx, double dy) {
            QRectF r = scene_rect(item(name));
            return img.pixelColor(QPoint(int(r.x() + dx), int(r.y() + dy)));
        };
        auto from_right = [&](const char* name, double dx, double dy) {
            QRectF r = scene_rect(item(name));
            return img.pixelColor(QPoint(int(r.right() - dx), int(r.y() + dy)));
        };
        EXPECT_EQ(img.pixelColor(10, 120), t.theme_color_panel()) << "page";
        EXPECT_EQ(from_right("audio_card", 20, 8), t.theme_color_surface()) << "card";
        EXPECT_EQ(at("audio_card", 0, 40), t.theme_color_border()) << "card border";
        EXPECT_EQ(at("toggle_badge", 3, 16), t.theme_color_panel()) << "key badge";
        EXPECT_EQ(at("slider_fill", 2, 2), t.theme_color_primary()) << "slider fill";
        EXPECT_EQ(at("slider_thumb", 8, 8), t.theme_color_primary()) << "thumb";
        EXPECT_EQ(at("slider_track", item("slider_track")->width() - 4, 2), t.theme_color_surface()) << "track";
        EXPECT_EQ(at(chosen, 4, 4), t.theme_color_primary()) << "selected tile";
        EXPECT_EQ(at(chosen, 1, 24), t.theme_color_primary()) << "selected border";
        EXPECT_EQ(at(other, 4, 4), QColor("#1E1E1E")) << "other tile";  // dark by theme or always
        EXPECT_EQ(at("theme_option_0", 0, 24), t.theme_color_border()) << "plain border";
        EXPECT_EQ(at("language_option_0", 4, 4), t.theme_color_panel()) << "language tile";
        EXPECT_EQ(at("language_option_2", 4, 4), t.theme_color_primary()) << "chosen language";
        EXPECT_EQ(from_right("restart_notice_layer", 4, 16), t.theme_color_blue_inverse()) << "notice";
        QQuickItem* account = item("account_layer")->property("item").value<QQuickItem*>();
        QRectF a = scene_rect(account);
        EXPECT_EQ(img.pixelColor(int(a.x()), int(a.center().y())), t.theme_color_surface()) << "account, no border";
        // The divider: the grey at a fifth of its strength over the card.
        QColor divider = at("notifications_divider", 100, 0);
        QColor g = t.theme_color_grey(), s = t.theme_color_surface();
        EXPECT_NEAR(divider.red(), 0.2 * g.red() + 0.8 * s.red(), 1.5);
        EXPECT_NEAR(divider.blue(), 0.2 * g.blue() + 0.8 * s.blue(), 1.5);
    }
    // The "Dark" tile stays dark in the light theme.
    w->theme().set_theme_choice(0);
    w->theme().set_desktop_prefers_dark(false);
    ASSERT_TRUE(settles_at(item("theme_option_2"), QColor("#1E1E1E")));
    QImage img = frame();
    QRectF dark_tile = scene_rect(item("theme_option_2"));
    EXPECT_EQ(img.pixelColor((dark_tile.topLeft() + QPointF(4, 4)).toPoint()), QColor("#1E1E1E"));
    EXPECT_EQ(img.pixelColor((dark_tile.topLeft() + QPointF(0, 24)).toPoint()), QColor("#424242"));
}


// Every text in the selected translation; the fixed texts stay as they are.
TEST_F(SettingsPage, TextsFollowTheSelectedTranslation) {
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    w->set_app_version("2026.01.05.10");
    auto u = [](const char* s) { return QString::fromUtf8(s); };
    const QStringList fixed = {"0.1", "5", "Ctrl + F11", "Ctrl + F10", u("Русский"), "English",
                               "ZYQ.PRO v2026.01.05.10", "Ann"};
    const QStringList english = {
        "Audio settings", "Microphone:", "Speech recognition", "Pause tolerance:", "0.5 sec",
        "Higher values allow longer pauses between words without breaking sentences. Useful for slow speakers.",
        "Hotkey", "Toggle recording:", "End sentence:",
        "End sentence forces immediate transcription without waiting for pause.", "Appearance",
        "System", "Light", "Dark", "Interface language", "Auto",
        "Restart the app to apply the new language", "Account", "Logged in as:",
        "Notifications & Auto-Stop", "Show recognition notifications:",
        "Desktop notification appears on each recognized text with duration.",
        "Enable forgotten recording detection:",
        "Warns you before stopping when no meaningful speech is detected for extended periods."};
    const QStringList russian = {
        u("Настройки звука"), u("Микрофон:"), u("Распознавание речи"), u("Допуск пауз:"), u("0.5 сек"),
        u("Более высокие значения позволяют делать более длинные паузы между словами без разрыва "
          "предложений. Полезно для тех, кто говорит медленно."),
        u("Горячая клавиша"), u("Вкл/Выкл запись:"), u("Завершить предложение:"),
        u("Принудительно отправляет аудио на распознавание, не дожидаясь паузы."), u("Внешний вид"),
        u("Системная"), u("Светлая"), u("Тёмная"), u("Язык интерфейса"), u("Авто"),
        u("Перезапустите приложение, чтобы применить новый язык"), u("Аккаунт"), u("Вы вошли как:"),
        u("Уведомления и автоостановка"), u("Показывать уведомления о распознавании:"),
        u("Уведомление на рабочем столе появляется при каждом распознавании текста с указанием длительности."),
        u("Напоминание о забытой записи:"),
        u("Предупреждает перед остановкой, когда осмысленная речь не обнаруживается в течение длительного времени.")};
    struct Case {
        const char* language;
        const QStringList& expected;
    };
    const Case cases[] = {{"", english}, {"en", english}, {"ru", russian}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(select_translation(c.language));
        w->set_ui_language(0);
        open();
        click(item("language_option_1"));
        frame();
        QStringList shown;
        collect_texts(page(), shown);
        for (const QString& e : c.expected + fixed) EXPECT_TRUE(shown.contains(e)) << e.toStdString();
        EXPECT_EQ(item("logout_button")->property("text").toString(),
                  QString(c.language) == "ru" ? u("Выход") : "Logout");
    }
}

// The hotkey rows' labels sit in a column of 140 whatever they measure: the badges start at
// 152 in every translation, and a longer label runs on past its cell, uncut.
TEST_F(SettingsPage, HotkeyLabelColumnIsFixedAt140) {
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(select_translation(language));
        open();
        const QImage img = frame();
        QQuickItem* toggle = item("toggle_label");
        QQuickItem* sentence = item("sentence_label");
        ASSERT_TRUE(toggle && sentence);
        const double inner = scene_rect(card_title("hotkey_card")).x();
        for (auto [label, badge] : {std::pair{toggle, "toggle_badge"}, std::pair{sentence, "sentence_badge"}}) {
            EXPECT_DOUBLE_EQ(label->width(), 140);
            EXPECT_DOUBLE_EQ(scene_rect(label).x(), inner);
            EXPECT_DOUBLE_EQ(scene_rect(item(badge)).x(), inner + 152);
            EXPECT_FALSE(label->property("truncated").toBool());
        }
        // "Завершить предложение:" is wider than its cell: its glyphs show in the 12 px before
        // the badge.
        if (QString(language) == "ru") {
            ASSERT_GT(sentence->implicitWidth(), 152);
            const QRectF r = scene_rect(sentence);
            EXPECT_FALSE(ink_bounds(img, QRectF(r.x() + 141, r.y(), 10, r.height()), w->theme().theme_color_surface())
                             .isNull());
        }
    }
}

// What comes from outside (device names, the user's name, the version) shows as typed.
TEST_F(SettingsPage, DataShowsAsPlainText) {
    const QString device = "<b>USB</b> <img src=\"http://127.0.0.1:9/x.png\">";
    const QString user = "<i>Ann</i>";
    const QString version = "<u>2.0</u>";
    w->set_audio_devices(QStringList{device});
    w->set_is_logged_in(true);
    w->set_user_name(user);
    w->set_app_version(version);
    open();
    QQuickItem* combo = item("microphone_choice");
    EXPECT_EQ(combo->property("displayText").toString(), device);
    QQuickItem* shown = combo->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(shown->property("text").toString(), device);
    // The list's rows, once it is open.
    combo->forceActiveFocus();
    QTest::keyClick(win, Qt::Key_Space);
    frame();
    QStringList texts;
    collect_texts(win->contentItem(), texts);
    EXPECT_TRUE(texts.contains(device));
    QTest::keyClick(win, Qt::Key_Escape);
    for (const char* name : {"account_user_name", "version_footer"}) {
        EXPECT_EQ(item(name)->property("textFormat").toInt(), 0 /* PlainText */) << name;
    }
    EXPECT_EQ(text_of("account_user_name"), user);
    EXPECT_EQ(text_of("version_footer"), "ZYQ.PRO v" + version);
    EXPECT_GT(item("account_user_name")->implicitWidth(), 50);  // the tags are shown, not applied
}

// What a screen reader gets: texts with their text, the drop-down as a combo box, the options
// as check boxes with their state and no label of their own, Logout as a button.
TEST_F(SettingsPage, AccessibleTree) {
    w->set_is_logged_in(true);
    w->set_user_name("Ann");
    w->set_show_recognition_notifications(false);
    w->set_auto_stop_enabled(true);
    open();
    click(item("language_option_2"));
    frame();
    struct Text {
        const char* object;
        const char* name;
    };
    auto role_of = [](QQuickItem* it) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(it);
        return iface ? iface->role() : QAccessible::NoRole;
    };
    auto name_of = [](QQuickItem* it) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(it);
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    const Text texts[] = {{"microphone_label", "Microphone:"}, {"pause_label", "Pause tolerance:"},
                          {"pause_value", "0.5 sec"},          {"account_label", "Logged in as:"},
                          {"account_user_name", "Ann"},        {"restart_message", "Restart the app to apply the new language"},
                          {"version_footer", "ZYQ.PRO v"}};
    for (const auto& t : texts) {
        EXPECT_EQ(role_of(item(t.object)), QAccessible::StaticText) << t.object;
        EXPECT_EQ(name_of(item(t.object)), t.name) << t.object;
    }
    for (const char* card : {"audio_card", "speech_card", "hotkey_card", "appearance_card", "language_card",
                             "notifications_card"})
        EXPECT_EQ(role_of(card_title(card)), QAccessible::StaticText) << card;
    for (int i = 0; i < 3; ++i) {
        QQuickItem* text = find_item(item(QString("language_option_%1").arg(i).toUtf8().constData()), "option_text");
        EXPECT_EQ(role_of(text), QAccessible::StaticText);
        EXPECT_EQ(name_of(text), (QStringList{"Auto", QString::fromUtf8("Русский"), "English"}[i]));
    }
    EXPECT_EQ(role_of(item("microphone_choice")), QAccessible::ComboBox);
    EXPECT_EQ(name_of(item("microphone_choice")), "Default Microphone");
    struct Box {
        const char* object;
        bool checked;
    };
    for (const Box& b : {Box{"notify_box", false}, Box{"stop_box", true}}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item(b.object));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::CheckBox) << b.object;
        EXPECT_EQ(iface->text(QAccessible::Name), "") << b.object;
        EXPECT_EQ(iface->state().checked, b.checked) << b.object;
    }
    // The default action toggles a box like a click: the state first, then the callback.
    std::vector<bool> seen;
    w->on_settings_changed([&] { seen.push_back(w->get_show_recognition_notifications()); });
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(item("notify_box"));
    ASSERT_NE(box->actionInterface(), nullptr);
    const QStringList actions = box->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty());
    box->actionInterface()->doAction(actions.first());
    EXPECT_THAT(seen, testing::ElementsAre(true));
    EXPECT_TRUE(box->state().checked);
    EXPECT_EQ(role_of(item("logout_button")), QAccessible::Button);
    EXPECT_EQ(name_of(item("logout_button")), "Logout");
    // The slider and the tiles themselves have no role.
    EXPECT_EQ(role_of(item("pause_slider")), QAccessible::NoRole);
    EXPECT_EQ(role_of(item("theme_option_0")), QAccessible::NoRole);
}


// A window taller than the column: the notifications card takes the extra height, the others
// keep theirs, the footer ends 24 above the page's bottom and nothing scrolls. A shorter one
// scrolls with the wheel, not by dragging the content.
TEST_F(SettingsPage, ExtraHeightAndScrolling) {
    open();
    QQuickItem* scroll = item("settings_scroll");
    const double page_h = page()->height();
    EXPECT_DOUBLE_EQ(scroll->property("contentHeight").toDouble(), page_h);
    EXPECT_FALSE(scroll_bar_shown(scroll, "vertical"));
    EXPECT_FALSE(scroll_bar_shown(scroll, "horizontal"));
    QQuickItem* notifications = item("notifications_card");
    EXPECT_GT(notifications->height(), notifications->implicitHeight());
    EXPECT_DOUBLE_EQ(item("language_card")->height(), item("language_card")->implicitHeight());
    QRectF footer = scene_rect(item("version_footer"));
    EXPECT_DOUBLE_EQ(footer.bottom(), scene_rect(page()).bottom() - 24);
    EXPECT_DOUBLE_EQ(item("notifications_divider")->height(), 1);

    // Inside the notifications card the title, both rows and both notes share the extra
    // height equally; the divider stays 1 high.
    auto cells = [&] {
        std::vector<double> heights;
        for (QQuickItem* c : card_title("notifications_card")->parentItem()->childItems())
            if (c->objectName() != "notifications_divider") heights.push_back(c->height());
        return heights;
    };
    const std::vector<double> tall = cells();
    ASSERT_EQ(tall.size(), 5u);

    // Lower than the column: the bar shows whenever there is more to see, the cells keep
    // their natural heights.
    for (int height : {700, 600}) {
        win->resize(580, height);
        frame();
        EXPECT_TRUE(scroll_bar_shown(scroll, "vertical")) << height;
        EXPECT_FALSE(scroll_bar_shown(scroll, "horizontal")) << height;
    }
    const std::vector<double> natural = cells();
    const double share = tall[0] - natural[0];
    EXPECT_GT(share, 10);
    for (size_t i = 0; i < tall.size(); ++i) EXPECT_NEAR(tall[i] - natural[i], share, 1.0) << "cell " << i;

    QQuickItem* flick = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 0);
    // A drag on a card's empty part does not move the content.
    QPoint start = scene_rect(item("audio_card")).topRight().toPoint() + QPoint(-30, 60);
    QTest::mousePress(win, Qt::LeftButton, {}, start);
    for (int dy = 10; dy <= 200; dy += 10) QTest::mouseMove(win, start - QPoint(0, dy));
    QTest::mouseRelease(win, Qt::LeftButton, {}, start - QPoint(0, 200));
    frame();
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 0);
    // The wheel does.
    QPoint over = scene_rect(item("hotkey_card")).topRight().toPoint() + QPoint(-30, 20);
    QWheelEvent wheel(over, win->mapToGlobal(over), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
    QCoreApplication::sendEvent(win, &wheel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return flick->property("contentY").toDouble() > 0; }, 20000));
}

}  // namespace
