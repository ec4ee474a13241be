// The dashboard page in the real window: layout, record column, language picker and chips,
// last text and copy, driven through the window object's properties and callbacks.
#include <QClipboard>
#include <QFont>
#include <QProcess>
#include <QSignalSpy>

#include "dashboard_fixture.h"
#include "support/log_capture.h"
#include "ui/item_tree.h"
#include "ui/pixels.h"

namespace zyq::app::test {
namespace {

using Dashboard = DashboardFixture;

// ---------------------------------------------------------------------------------------
// Layout

struct LayoutCase {
    // Height of the whole window; the page gets this minus kChrome, so 600 leaves 600 - 144 = 456
    // for the page and 900 leaves 756.
    int window_height;
    // Chooses which record column the page builds: the record button with its caption and hotkey
    // hint, or the sign-in prompt.
    bool signed_in;
};

// Each instantiated case gets its own freshly created and shown window from the fixture's SetUp,
// so no state carries over between sizes.
class DashboardLayout : public DashboardFixture, public ::testing::WithParamInterface<LayoutCase> {};

// All horizontal numbers follow from a 548-wide column: the 580 window minus a 16 margin on each
// side. Cards and the record column are stacked with 16 between them.
TEST_P(DashboardLayout, ColumnCardsAndRecordArea) {
    const auto c = GetParam();
    // Setting the state before resize() means the wait inside resize sees the final layout for
    // that state.
    app->set_is_logged_in(c.signed_in);
    // A non-empty last text keeps the copy button visible (the copy test shows it hidden for an
    // empty text), so its rectangle below is that of a shown item.
    app->set_last_text("hello");
    // resize() blocks until the page height equals window_height - kChrome, so none of the
    // measurements below read an intermediate layout.
    resize(c.window_height);
    const double page_height = c.window_height - kChrome;

    // The card sits at the page margin (16, 16), spans the 548 column and is 56 high.
    EXPECT_EQ(in_page(item("language_card")), QRectF(16, 16, 548, 56));
    // Label at 8, then the row after 8 px of spacing; both 40 high at y 8.
    auto* selector = item("language_selector");
    // The card's top at 16 plus its 8 inner offset gives 24 in page coordinates.
    EXPECT_EQ(in_page(selector).y(), 24);
    EXPECT_EQ(selector->height(), 40);

    double record_bottom = 0;
    // Only one record column exists at a time; the other is not created at all, so item() returns
    // nullptr rather than a hidden item.
    if (c.signed_in) {
        EXPECT_EQ(item("sign_in_prompt"), nullptr);
        // The record button spans the column 16 below the language card: 16 + 56 + 16 = 88.
        EXPECT_EQ(in_page(item("record_button")), QRectF(16, 88, 548, 72));
        // The 72 circle is centred in the 548 button: 16 + (548 - 72) / 2 = 254, at the button's
        // top.
        EXPECT_EQ(in_page(item("record_circle")), QRectF(16 + (548 - 72) / 2, 88, 72, 72));
        auto* caption = item("record_caption");
        auto* hint = item("hotkey_hint");
        ASSERT_TRUE(caption && hint);
        // The caption starts 16 below the circle: 88 + 72 + 16 = 176.
        EXPECT_EQ(in_page(caption).y(), 88 + 72 + 16);
        EXPECT_EQ(in_page(caption).width(), 548);
        EXPECT_EQ(in_page(hint).y(), in_page(caption).bottom() + 16);
        EXPECT_EQ(in_page(hint).width(), 548);
        // record_bottom is the lowest edge of the record column; the last-text card is placed from
        // it.
        record_bottom = in_page(hint).bottom();
    } else {
        EXPECT_EQ(item("record_button"), nullptr);
        EXPECT_EQ(item("record_caption"), nullptr);
        EXPECT_EQ(item("hotkey_hint"), nullptr);
        auto* prompt = item("sign_in_prompt");
        ASSERT_TRUE(prompt);
        // The 200-wide pill is centred in the column: 16 + (548 - 200) / 2 = 190, at y 88 and 56
        // high.
        EXPECT_EQ(in_page(item("sign_in_button")), QRectF(16 + (548 - 200) / 2, 88, 200, 56));
        record_bottom = in_page(prompt).bottom();
        // The prompt extends more than 8 px below the button, so it holds more than the button
        // itself.
        EXPECT_GT(record_bottom, 88 + 56 + 8);
    }

    // The last-text card takes what is left, at least 140.
    const QRectF card = in_page(item("last_text_card"));
    // The card starts 16 below whichever record column is shown.
    EXPECT_EQ(card.y(), record_bottom + 16);
    EXPECT_EQ(card.x(), 16);
    EXPECT_EQ(card.width(), 548);
    // The card fills the page down to a 16 margin but never drops below 140; for example a card at
    // y 260 on a 456-high page would be 456 - 260 - 16 = 180 high.
    EXPECT_EQ(card.height(), std::max(140.0, page_height - card.y() - 16));
    // The text view is inset 16 on each side (548 - 32 = 516), starts 52 below the card's top and
    // ends 16 above its bottom, hence the height card.height() - 68.
    EXPECT_EQ(in_page(item("last_text_view")),
              QRectF(card.x() + 16, card.y() + 52, 516, card.height() - 68));
    // The 28 square copy button sits 16 in from the card's right and top edges: x = 16 + 548 - 16
    // - 28 = 520.
    EXPECT_EQ(in_page(item("copy_button")), QRectF(16 + 548 - 16 - 28, card.y() + 16, 28, 28));
}

// Four cases: each of two heights, signed in and signed out.
INSTANTIATE_TEST_SUITE_P(Sizes, DashboardLayout,
                         ::testing::Values(LayoutCase{600, true}, LayoutCase{600, false},
                                           LayoutCase{900, true}, LayoutCase{900, false}),
                         [](const auto& info) {
                             // The generator yields names such as 600SignedIn; they contain only
                             // letters and digits, as parameterised test names must.
                             return std::to_string(info.param.window_height) +
                                    (info.param.signed_in ? "SignedIn" : "SignedOut");
                         });

// A 400-high window leaves 256 for the page, less than the column needs, so the page has to
// scroll.
TEST_F(Dashboard, LowerThanTheColumnScrollsWithTheLastCardAtItsMinimum) {
    app->set_is_logged_in(true);
    // Lowers the window's minimum so the resizes to 400 high and, further down, 400 wide can take
    // effect.
    window->setMinimumSize(QSize(100, 100));
    resize(400);
    auto* scroll = item("dashboard_scroll");
    const QRectF hint = in_page(item("hotkey_hint"));
    // 16 + 56 + 16 + record column + 16 + 140 + 16
    const double column = hint.bottom() + 16 + 140 + 16;
    // The column here is 16 + 56 + 16, the record column, 16, the card at its 140 minimum and a
    // final 16; the scroll content is exactly that tall.
    EXPECT_EQ(scroll->property("contentHeight").toReal(), column);
    // At full width the content is as wide as the 580 window, so there is nothing to scroll
    // sideways.
    EXPECT_EQ(scroll->property("contentWidth").toReal(), 580);
    EXPECT_EQ(item("last_text_card")->height(), 140);
    // 140 - 68 = 72, the same inset rule the layout test checks, applied at the card's minimum.
    EXPECT_EQ(item("last_text_view")->height(), 72);
    // The bar shows whenever there is more to see, not only while scrolling.
    EXPECT_TRUE(scroll_bar_shown(scroll, "vertical"));
    // Width fits, so only the vertical bar is shown.
    EXPECT_FALSE(scroll_bar_shown(scroll, "horizontal"));

    // Narrower than the language card with three chips: the column keeps its minimum width.
    app->set_recent_languages(new StringListModel({"ru-RU", "en-US", "de-DE"}));
    // Three chips make the selector 433 wide (see the chip test), which no longer fits in a
    // 400-wide page.
    window->resize(400, 400);
    // Waits until the page has followed the window to 400 wide before reading the scroll content.
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(page()->width()) == 400; }));
    auto* selector = item("language_selector");
    // The card's minimum is where the selector starts inside the card, plus the selector's 433 for
    // three chips, plus 8 to the card's right edge.
    const double card_minimum = selector->mapToItem(item("language_card"), QPointF(0, 0)).x() + 433 + 8;
    // The scroll content adds the two 16 page margins around that minimum card.
    EXPECT_EQ(scroll->property("contentWidth").toReal(), 32 + card_minimum);
    EXPECT_EQ(item("language_card")->width(), card_minimum);
    EXPECT_TRUE(scroll_bar_shown(scroll, "horizontal"));

    // Room for everything: no bar.
    window->resize(kWidth, 900);
    // Waits for the page to reach 900 - 144 = 756 high before the bars are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(page()->height()) == 900 - kChrome; }));
    // With no chips the selector is at its narrowest, 208 per the chip test.
    app->set_recent_languages(new StringListModel(QStringList{}));
    // A frame is awaited so positioners apply the model change before the bars are read.
    settle();
    EXPECT_FALSE(scroll_bar_shown(scroll, "vertical"));
    EXPECT_FALSE(scroll_bar_shown(scroll, "horizontal"));
}

// The swap is immediate: the lookups follow each set_is_logged_in call without any wait.
TEST_F(Dashboard, SigningInAndOutSwapsTheRecordColumn) {
    EXPECT_TRUE(item("sign_in_prompt"));
    app->set_is_logged_in(true);
    EXPECT_EQ(item("sign_in_prompt"), nullptr);
    EXPECT_TRUE(item("record_button") && item("record_caption") && item("hotkey_hint"));
    app->set_is_logged_in(false);
    EXPECT_TRUE(item("sign_in_prompt"));
    EXPECT_EQ(item("record_button"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Record column

struct CaptionCase {
    // Translation passed to select_translation, "en" or "ru".
    const char* language;
    bool has_microphone;
    bool recording;
    bool dark;
    // Expected caption text, UTF-8 encoded.
    const char* text;
    // Expected caption colour as a "#rrggbb" name.
    const char* colour;
};

// Each case sets language, microphone, recording and theme, so no case depends on the one before
// it.
TEST_F(Dashboard, CaptionAndHintFollowMicrophoneRecordingThemeAndLanguage) {
    // The no-microphone caption is expected in English under the Russian translation too.
    const CaptionCase cases[] = {
        {"en", true, false, false, "Press to record", "#757575"},
        {"en", true, true, false, "Press to stop", "#757575"},
        {"en", false, false, false, "No microphone found", "#f44336"},
        {"en", false, true, true, "No microphone found", "#ef5350"},
        {"en", true, true, true, "Press to stop", "#9e9e9e"},
        {"ru", true, false, false, "Нажмите для записи", "#757575"},
        {"ru", true, true, false, "Нажмите для остановки", "#757575"},
        {"ru", false, true, false, "No microphone found", "#f44336"},
    };
    // The caption and hint exist only in the signed-in record column.
    app->set_is_logged_in(true);
    for (const auto& c : cases) {
        // Tags failures in this iteration with the case's language and expected text.
        SCOPED_TRACE(std::string(c.language) + " " + c.text);
        // ASSERT stops the test when the translation cannot be selected, since every text check
        // after it would then compare against the wrong language.
        ASSERT_TRUE(select_translation(c.language));
        app->set_has_microphone(c.has_microphone);
        app->set_is_recording(c.recording);
        app->theme().set_theme_choice(int(c.dark ? ThemeChoice::Dark : ThemeChoice::Light));
        auto* caption = item("record_caption");
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->property("text").toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(caption->property("color").value<QColor>(), QColor(c.colour));
        const QString hint = item("hotkey_hint")->property("text").toString();
        // The hint's text depends only on the language, never on microphone, recording or theme.
        EXPECT_EQ(hint, QString::fromUtf8(std::string(c.language) == "ru"
                                              ? "Горячая клавиша: Ctrl+F11"
                                              : "Hotkey: Ctrl+F11"));
        // The hint: the grey made transparent by 0.3.
        EXPECT_EQ(item("hotkey_hint")->property("color").value<QColor>().rgba(), c.dark ? 0xB39E9E9E : 0xB3757575);
    }
}

// on_toggle_recording registers the callback the record button calls; the lambda only counts
// calls.
TEST_F(Dashboard, RecordButtonClickFiresToggleOnlyWithAMicrophone) {
    app->set_is_logged_in(true);
    int toggles = 0;
    app->on_toggle_recording([&] { ++toggles; });
    auto* circle = item("record_circle");
    click(circle);
    click(circle);
    EXPECT_EQ(toggles, 2);  // no debounce of its own
    // A corner of the bounding square outside the drawn circle still counts.
    click_at(circle->mapToScene(QPointF(2, 2)).toPoint());
    // (2, 2) lies inside the 72 square but outside the circle of radius 36 around its centre, and
    // the click is still taken.
    EXPECT_EQ(toggles, 3);
    // Without a microphone the button takes no clicks: the count stays at 3.
    app->set_has_microphone(false);
    click(circle);
    EXPECT_EQ(toggles, 3);
}

// One expected appearance of the record button for a combination of theme, recording, microphone
// and pointer state.
struct ButtonLook {
    const char* name;
    bool dark;
    bool recording;
    bool has_microphone;
    int pointer;  // 0 away, 1 over, 2 pressed
    // Expected colour of the circle's fill, sampled between the symbol and the circle's edge.
    QColor circle;
    QColor symbol;
    // Expected width of the symbol: 36 when idle, 24 while recording.
    int symbol_size;
};

// Pointer states are produced by real mouse moves and presses, so hover and pressed shades come
// from the button's own handling.
TEST_F(Dashboard, RecordButtonPixelsInEveryState) {
    // Opaque panel colours under the button; the disabled looks are the translucent greys blended
    // over them with over(), the symbol's grey blended over the already blended circle.
    const QColor light_panel("#ffffff"), dark_panel("#1e1e1e");
    // Hover and pressed are the same shades in both themes.
    const ButtonLook looks[] = {
        {"light idle", false, false, true, 0, QColor("#2196f3"), QColor("#ffffff"), 36},
        {"light hover", false, false, true, 1, QColor("#1976d2"), QColor("#ffffff"), 36},
        {"light pressed", false, false, true, 2, QColor("#0d47a1"), QColor("#ffffff"), 36},
        {"light recording", false, true, true, 0, QColor("#f44336"), QColor("#ffffff"), 24},
        {"light recording hover", false, true, true, 1, QColor("#d32f2f"), QColor("#ffffff"), 24},
        {"light recording pressed", false, true, true, 2, QColor("#b71c1c"), QColor("#ffffff"), 24},
        {"light disabled", false, false, false, 1, over(QColor::fromRgba(0x4d757575), light_panel),
         over(QColor::fromRgba(0x80757575), over(QColor::fromRgba(0x4d757575), light_panel)), 36},
        {"dark idle", true, false, true, 0, QColor("#90caf9"), QColor("#003c8f"), 36},
        {"dark hover", true, false, true, 1, QColor("#1976d2"), QColor("#003c8f"), 36},
        {"dark pressed", true, false, true, 2, QColor("#0d47a1"), QColor("#003c8f"), 36},
        {"dark recording", true, true, true, 0, QColor("#ef5350"), QColor("#003c8f"), 24},
        {"dark recording hover", true, true, true, 1, QColor("#d32f2f"), QColor("#003c8f"), 24},
        {"dark recording pressed", true, true, true, 2, QColor("#b71c1c"), QColor("#003c8f"), 24},
        {"dark disabled recording", true, true, false, 0,
         over(QColor::fromRgba(0x4d9e9e9e), dark_panel),
         over(QColor::fromRgba(0x809e9e9e), over(QColor::fromRgba(0x4d9e9e9e), dark_panel)), 24},
    };
    // Signed in so the record column, not the sign-in prompt, is built.
    app->set_is_logged_in(true);
    auto* circle = item("record_circle");
    auto* symbol = item("record_symbol");
    // The centre is taken once; the button's position does not change with theme, recording or
    // microphone state.
    const QPointF centre = centre_in_window(circle);
    // A point inside the last-text card, clear of the button, where moving the pointer drops any
    // hover.
    const QPoint away = item("last_text_card")->mapToScene(QPointF(40, 100)).toPoint();
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        // State is set before the pointer moves, so each look is reached from whatever the
        // previous one left.
        app->theme().set_theme_choice(int(look.dark ? ThemeChoice::Dark : ThemeChoice::Light));
        app->set_is_recording(look.recording);
        app->set_has_microphone(look.has_microphone);
        QTest::mouseMove(window, look.pointer ? centre.toPoint() : away);
        // For the pressed look the button is held down while both pixels are sampled and released
        // only at the end of the iteration.
        if (look.pointer == 2) QTest::mousePress(window, Qt::LeftButton, {}, centre.toPoint());
        // Between the symbol's edge and the circle's: the circle's own colour.
        EXPECT_TRUE(pixel_becomes(centre + QPointF(0, 27), look.circle));
        // The centre lies on the symbol; the point 27 below it, used just above, is past the idle
        // symbol's half-width of 18 and inside the circle's radius of 36.
        EXPECT_TRUE(pixel_becomes(centre, look.symbol));
        // The symbol's size changes over time, so its width is waited for rather than read once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return int(symbol->width()) == look.symbol_size; }));
        // A radius of 18 makes the 36 idle symbol a circle; 4 gives the 24 recording symbol
        // slightly rounded corners.
        EXPECT_EQ(symbol->property("radius").toInt(), look.recording ? 4 : 18);
        // Releasing here keeps the next look from starting with the button held.
        if (look.pointer == 2) QTest::mouseRelease(window, Qt::LeftButton, {}, centre.toPoint());
    }
}

// The fixture starts signed out, so the sign-in prompt is on the page.
TEST_F(Dashboard, SignInPromptClicksAndColours) {
    int clicks = 0;
    app->on_login_clicked([&] { ++clicks; });
    auto* button = item("sign_in_button");
    const QPointF centre = centre_in_window(button);
    const QPointF body = centre + QPointF(-80, 0);  // inside the pill, clear of the label
    const QPoint away = item("last_text_card")->mapToScene(QPointF(40, 100)).toPoint();
    // The primary colour, darkened by 0.15 under the pointer and by 0.3 while pressed.
    QTest::mouseMove(window, away);
    // A tolerance of 0 means the shade must match exactly once any animation has finished.
    EXPECT_TRUE(pixel_becomes(body, QColor("#2196f3"), 0));
    QTest::mouseMove(window, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#1d82d3"), 0));
    QTest::mousePress(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#1973bb"), 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre.toPoint());
    // The press and release at the centre make exactly one click.
    EXPECT_EQ(clicks, 1);
    // click() settles a frame, moves to the centre and clicks, adding a second call.
    click(button);
    EXPECT_EQ(clicks, 2);

    // The dark theme's primary goes through the same hover and pressed darkening, so its three
    // shades differ from the light ones.
    app->theme().set_theme_choice(int(ThemeChoice::Dark));
    QTest::mouseMove(window, away);
    EXPECT_TRUE(pixel_becomes(body, QColor("#90caf9"), 0));
    QTest::mouseMove(window, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#7db0d9"), 0));
    QTest::mousePress(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#6f9bc0"), 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre.toPoint());

    // The translation switches while the prompt is shown; its texts are read again afterwards.
    ASSERT_TRUE(select_translation("ru"));
    QStringList texts;
    // Collects every non-empty "text" property in the prompt's subtree, the button's label
    // included.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
        const QString t = it->property("text").toString();
        if (!t.isEmpty()) texts << t;
        for (auto* c : it->childItems()) walk(c);
    };
    walk(item("sign_in_prompt"));
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войти"))) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войдите в свой аккаунт, чтобы начать запись")));
}

// ---------------------------------------------------------------------------------------
// Language card: chips and picker

// What the controller does with the language callbacks, enough for the page to be seen
// answering: the search filters by name or code, a choice names the language and moves it to
// the front of the recent list.
void answer_language_callbacks(AppWindow& app, int* chosen = nullptr, QStringList* searches = nullptr) {
    // Matches case-insensitively by substring in name or code over the whole list; for example
    // "us" finds Russian (Russia) through its name and English (US) through "en-us".
    app.on_language_search_changed([&app, searches](const QString& query) {
        if (searches) *searches << query;
        QList<LanguageItem> rows;
        for (const auto& l : app.get_all_languages()->rows())
            if (l.name.toLower().contains(query.toLower()) || l.code.toLower().contains(query.toLower()))
                rows << l;
        app.set_filtered_languages(rows);
    });
    // Stands in for the controller: records the code, names it from the full list and puts the
    // code at the front of the recent list.
    app.on_language_selected([&app, chosen](const QString& code) {
        if (chosen) ++*chosen;
        app.set_selected_language(code);
        for (const auto& l : app.get_all_languages()->rows())
            if (l.code == code) app.set_selected_language_name(l.name);
        // The code is removed before being prepended so it appears once; with {ru-RU, en-US,
        // de-DE}, choosing en-US gives {en-US, ru-RU, de-DE}.
        QStringList recent = app.get_recent_languages()->rows();
        recent.removeAll(code);
        recent.prepend(code);
        // mid(0, 3) keeps at most three codes: choosing fr-FR from {ru-RU, en-US, de-DE} gives
        // {fr-FR, ru-RU, en-US}.
        app.set_recent_languages(new StringListModel(recent.mid(0, 3)));
    });
}

// Takes its vector by value, drops items that are not visible and orders the rest left to right,
// so index 0 is the leftmost chip.
std::vector<QQuickItem*> by_x(std::vector<QQuickItem*> v) {
    std::erase_if(v, [](QQuickItem* it) { return !it->isVisible(); });
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return v;
}

// ru-RU is the selected code throughout, so the first chip is in the selected look once it exists.
TEST_F(Dashboard, ChipRowsForZeroToThreeRecentLanguages) {
    const QStringList codes{"ru-RU", "en-US", "de-DE"};
    // Selector widths for 0 to 3 chips: 208 bare; the first chip adds 72 plus 9 for the separator
    // (289), each later chip adds 72 (361, 433).
    const int widths[] = {208, 289, 361, 433};
    app->set_selected_language("ru-RU");
    for (int k = 0; k <= 3; ++k) {
        SCOPED_TRACE(k);
        app->set_recent_languages(new StringListModel(codes.mid(0, k)));
        // Waits until exactly k visible chips exist; the chips do not appear at the moment the
        // model is set.
        ASSERT_TRUE(QTest::qWaitFor([&] { return int(by_x(items("recent_chip")).size()) == k; }));
        settle();
        auto* selector = item("language_selector");
        auto in_selector = [&](QQuickItem* it) { return it->mapToItem(selector, QPointF(0, 0)); };
        const auto chips = by_x(items("recent_chip"));
        for (int i = 0; i < k; ++i) {
            EXPECT_EQ(chips[i]->property("code").toString(), codes[i]);
            // Chips start at the selector's 4 padding and are 72 apart: 64 of chip and 8 of
            // spacing.
            EXPECT_EQ(in_selector(chips[i]), QPointF(4 + 72 * i, 0));
            EXPECT_EQ(chips[i]->size(), QSizeF(64, 32));
        }
        auto* separator = item("language_separator");
        EXPECT_EQ(separator->isVisible(), k > 0);
        if (k > 0) {
            // The separator takes the slot after the last chip, 4 + 72k.
            EXPECT_EQ(in_selector(separator), QPointF(4 + 72 * k, 0));
        }
        // The button starts 9 after the separator, e.g. 4 + 144 + 9 = 157 for two chips, or at the
        // padding 4 when there are none.
        EXPECT_EQ(in_selector(item("language_button")), QPointF(k > 0 ? 4 + 72 * k + 9 : 4, 0));
        EXPECT_EQ(selector->width(), widths[k]);
    }
    // The chosen code's chip in the selected look, the others plain.
    const auto chips = by_x(items("recent_chip"));
    // After the loop three chips exist and ru-RU is first; its colour is waited for because it
    // changes over time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chips[0]->property("color").value<QColor>() == QColor("#2196f3"); }));
    // "border" is a grouped object, so its width is read as a property of that object.
    EXPECT_EQ(chips[0]->property("border").value<QObject*>()->property("width").toInt(), 0);
    EXPECT_EQ(chips[1]->property("color").value<QColor>(), QColor("#f5f5f5"));
    EXPECT_EQ(chips[1]->property("border").value<QObject*>()->property("width").toInt(), 1);
}

// A code wider than its chip is neither cut nor elided: at its natural width and centred on
// the chip, it runs past both of the chip's edges, into the gaps beside it.
TEST_F(Dashboard, ALongChipCodeOverflowsItsChipOnBothSides) {
    // A code far longer than a 64-wide chip can hold.
    app->set_recent_languages(new StringListModel({"zh-Hant-TW-x-private"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return by_x(items("recent_chip")).size() == 1; }));
    settle();
    QQuickItem* chip = by_x(items("recent_chip"))[0];
    QQuickItem* code = find_item(chip, "chip_code");
    ASSERT_NE(code, nullptr);
    const QRectF text = code->mapRectToItem(chip, QRectF(0, 0, code->width(), code->height()));
    EXPECT_FALSE(code->property("truncated").toBool());
    EXPECT_GE(text.width(), code->implicitWidth());
    // Centred on the chip: its middle at half the chip's 64 width.
    EXPECT_NEAR(text.center().x(), 32, 0.5);
    // The text reaches beyond the 8 px on each side, so the strips checked below lie wholly under
    // it.
    EXPECT_LT(text.left(), -8);
    EXPECT_GT(text.right(), 64 + 8);

    // Drawn there: glyphs on the card in the 8 px before the chip (its row's padding and the
    // spacing after the title) and in the 8 px between the chip and the divider.
    const QImage img = grab();
    // The card's surface colour, against which the grabbed pixels are checked.
    const QColor card = app->theme().theme_color_surface();
    // Maps a strip given in chip coordinates, across the text's height, into the scene and passes
    // it to ink_bounds with the card's colour.
    auto ink_between = [&](double from, double to) {
        return ink_bounds(img, chip->mapRectToScene(QRectF(from, text.top(), to - from, text.height())), card);
    };
    // The strip from -8 to -1 is the 8 px left of the chip, its edge pixel excluded.
    EXPECT_FALSE(ink_between(-8, -1).isNull());
    // The divider sits at 4 + 72 = 76 in the selector, 72 in chip coordinates, so 65 to 72 is the
    // gap to its right.
    EXPECT_FALSE(ink_between(65, 72).isNull());
}

// Three recent chips with ru-RU chosen, so moves in both the highlight and the order can be seen.
TEST_F(Dashboard, ChipChoosesAtOnceAndTheButtonNamesTheChoice) {
    app->set_all_languages(fallback_languages());
    app->set_selected_language("ru-RU");
    app->set_selected_language_name("Russian (Russia)");
    app->set_recent_languages(new StringListModel({"ru-RU", "en-US", "de-DE"}));
    int chosen = 0;
    QStringList codes;
    // Records the language_selected signal apart from any handler, so emissions are seen even with
    // no callback set.
    QObject::connect(app.get(), &AppWindow::language_selected, [&](const QString& c) { codes << c; });
    auto chips = by_x(items("recent_chip"));
    ASSERT_EQ(chips.size(), 3u);

    // No handler: only the highlight moves.
    click(chips[1]);
    // The signal fires with the chip's code although no on_language_selected handler is set yet;
    // the chip order stays as it was.
    EXPECT_EQ(codes, QStringList{"en-US"});
    EXPECT_TRUE(chips[1]->property("is_selected").toBool());
    EXPECT_FALSE(chips[0]->property("is_selected").toBool());

    answer_language_callbacks(*app, &chosen);
    click(chips[1]);  // the selected chip fires again
    EXPECT_EQ(codes, (QStringList{"en-US", "en-US"}));
    // The handler rebuilds the recent model with en-US first, and the chips are looked up again
    // inside the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        chips = by_x(items("recent_chip"));
        return chips.size() == 3 && chips[0]->property("code").toString() == "en-US";
    }));
    EXPECT_EQ(chips[1]->property("code").toString(), "ru-RU");
    EXPECT_EQ(chips[2]->property("code").toString(), "de-DE");
    // The button's name comes from set_selected_language_name, which only the handler calls.
    EXPECT_EQ(item("language_name")->property("text").toString(), "English (US)");
}

// A choice holds its code in this page instance whatever the window answers, and breaks no
// binding on the way: QML would log each one it overwrites.
TEST_F(Dashboard, AChoiceHoldsItsCodeWithoutOverwritingABinding) {
    // The rule enables the qt.qml.binding.removal category at info and warning level, so a binding
    // that gets overwritten would show up in the capture.
    auto& log = zyq::testing::LogCapture::install("qt.qml.binding.removal=info,warn");
    app->set_all_languages(fallback_languages());
    app->set_recent_languages(new StringListModel({"ru-RU", "en-US", "de-DE"}));
    // True only if the leftmost selected chip has the given code; false when no chip is selected.
    auto chip_selected = [&](const QString& code) {
        for (auto* chip : by_x(items("recent_chip")))
            if (chip->property("is_selected").toBool()) return chip->property("code").toString() == code;
        return false;
    };
    struct Choice {
        const char* how;
        const char* code;
        std::function<void()> choose;
    };
    // The same choice is made two ways: by clicking a chip, and by opening the picker and clicking
    // a row.
    const Choice choices[] = {
        {"chip", "en-US", [&] { click(by_x(items("recent_chip"))[1]); }},
        {"row", "de-DE", [&] {
             click(item("language_button"));
             // An ASSERT inside this lambda only returns from the lambda, not from the test, when
             // the five rows do not appear.
             ASSERT_TRUE(QTest::qWaitFor([&] { return items("language_row").size() == 5; }));
             // Clicks the first de-DE row found and stops there.
             for (auto* r : items("language_row"))
                 if (r->property("code").toString() == "de-DE") return click(r);
         }},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.how);
        // A fresh page follows the window's code until a choice.
        app->set_current_page("settings");
        app->set_current_page("dashboard");
        ASSERT_TRUE(QTest::qWaitFor([&] { return by_x(items("recent_chip")).size() == 3; }));
        // The fresh page has made no choice yet, so it follows the window's code.
        app->set_selected_language("ru-RU");
        EXPECT_TRUE(QTest::qWaitFor([&] { return chip_selected("ru-RU"); }));
        // Clears what the page's construction logged, so only the choice below is counted.
        log.clear();

        c.choose();
        EXPECT_TRUE(QTest::qWaitFor([&] { return chip_selected(c.code); }));
        // The window names ru-RU again, but the page keeps the code that was chosen in it.
        app->set_selected_language("ru-RU");
        settle();
        EXPECT_TRUE(chip_selected(c.code));
        // Any binding-removal message during the choice or afterwards fails the case, and the
        // whole log is printed.
        EXPECT_EQ(log.count_prefix("", "qt.qml.binding.removal"), 0u) << log.everything();
    }
}

// Expected popup frame and list heights for a given number of languages.
struct PopupCase {
    int languages;
    int popup_height;
    int list_height;
};

TEST_F(Dashboard, PopupHeightFollowsTheListWhenItOpens) {
    // Each row is 34 apart, so the list is 34n - 2 high, capped at 210, and the popup is 44 more:
    // 5 rows give 168 and 212, while 7 rows (236) and 40 are both capped at 210 and 254.
    const PopupCase cases[] = {{0, 44, 0}, {1, 76, 32}, {5, 212, 168}, {6, 246, 202}, {7, 254, 210}, {40, 254, 210}};
    QStringList searches;
    // The searches are recorded to check that opening asks for the empty query exactly once.
    answer_language_callbacks(*app, nullptr, &searches);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages);
        QList<LanguageItem> rows;
        for (int i = 0; i < c.languages; ++i) rows << LanguageItem{QString("l%1").arg(i), QString("Language %1").arg(i)};
        app->set_all_languages(rows);
        searches.clear();
        click(item("language_button"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") != nullptr; }));
        // Opening the picker sends exactly one search, the empty one.
        EXPECT_EQ(searches, QStringList{""});
        auto* popup = item("language_popup");
        // The button's rectangle is taken as 200 × 36 from its origin; the popup must sit at the
        // same x, 40 below its top and 200 wide.
        const QRectF button = item("language_button")->mapRectToScene(QRectF(0, 0, 200, 36));
        EXPECT_EQ(popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height())),
                  QRectF(button.x(), button.y() + 40, 200, c.popup_height));
        EXPECT_EQ(item("language_list")->height(), c.list_height);
        EXPECT_EQ(int(items("language_row").size()), c.languages);  // every language has its row
        // A click at (5, 5) lands outside the popup and closes it; the wait keeps the next case
        // from opening before it is gone.
        click_at(QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
    }
}

// The popup's height is fixed when it opens: a list that changes while it is open changes the
// rows and the list area, never the frame.
TEST_F(Dashboard, PopupKeepsTheHeightItOpenedWith) {
    // No entries at first, so the popup opens with a list 0 high.
    answer_language_callbacks(*app, nullptr, nullptr);
    app->set_all_languages(QList<LanguageItem>{});
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") != nullptr; }));
    // An empty list opens a 44-high popup, as in the table above.
    EXPECT_EQ(item("language_popup")->height(), 44);
    app->set_all_languages(fallback_languages());
    EXPECT_TRUE(QTest::qWaitFor([&] { return items("language_row").size() == 5; }));
    settle();
    // After five rows arrive the list is 168 high, yet the frame keeps the 44 it opened with.
    EXPECT_EQ(item("language_popup")->height(), 44);
    EXPECT_EQ(item("language_list")->height(), 168);
    click_at(QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
}

// No key closes the picker: Escape leaves it open, in the search field or not.
TEST_F(Dashboard, EscapeLeavesThePickerOpen) {
    // Both the picker's contents and the search handler are in place, so the search field answers
    // typed text.
    app->set_all_languages(fallback_languages());
    answer_language_callbacks(*app, nullptr, nullptr);
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") != nullptr; }));
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_NE(item("language_popup"), nullptr);
    // Focus moves into the search field before Escape is tried a second time.
    click(item("language_search"));
    type("en");
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    ASSERT_NE(item("language_popup"), nullptr);
    // The typed query survives the Escape as well as the popup does.
    EXPECT_EQ(item("language_button")->property("search_text").toString(), "en");
    click_at(QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
}

// The arrow names no font: it is drawn in the default family, as the label beside it.
TEST_F(Dashboard, LanguageArrowUsesTheDefaultFontFamily) {
    // The arrow's font is compared with the name label's beside it in the button.
    const QFont arrow = item("language_arrow")->property("font").value<QFont>();
    const QFont label = item("language_name")->property("font").value<QFont>();
    // Neither bit of the resolve mask is set, so no family was given to the arrow's font; it falls
    // back to the default family.
    EXPECT_FALSE(arrow.resolveMask() & QFont::FamilyResolved);
    EXPECT_FALSE(arrow.resolveMask() & QFont::FamiliesResolved);
    EXPECT_EQ(arrow.family(), label.family());
    EXPECT_EQ(arrow.pixelSize(), 10);
    // The arrow is the single character U+25BC at a pixel size of 10.
    EXPECT_EQ(item("language_arrow")->property("text").toString(), QString::fromUtf8("\u25bc"));
}

// Returns the names of visible rows that still have a parent item, top to bottom, i.e. the list as
// shown.
QStringList shown_rows(const std::vector<QQuickItem*>& rows) {
    std::vector<QQuickItem*> v;
    for (auto* r : rows)
        if (r->isVisible() && r->parentItem()) v.push_back(r);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QStringList names;
    for (auto* r : v) names << r->property("name").toString();
    return names;
}

// The filter is exercised through the real search field, so each typed character reaches the
// search callback.
TEST_F(Dashboard, PopupFiltersChoosesAndClosesOnOutsideClick) {
    app->set_all_languages(fallback_languages());
    app->set_selected_language("ru-RU");
    app->set_selected_language_name("Russian (Russia)");
    int chosen = 0;
    QStringList searches;
    QStringList codes;
    answer_language_callbacks(*app, &chosen, &searches);
    QObject::connect(app.get(), &AppWindow::language_selected, [&](const QString& c) { codes << c; });
    // Waits until the shown rows equal the expected names in order, or the wait times out.
    auto rows_are = [&](QStringList expected) {
        return QTest::qWaitFor([&] { return shown_rows(items("language_row")) == expected; });
    };
    const QStringList all{"Russian (Russia)", "English (US)", "English (UK)", "German (Germany)", "French (France)"};

    click(item("language_button"));
    ASSERT_TRUE(rows_are(all));
    click(item("language_search"));
    struct Search {
        const char* typed;
        QStringList rows;
    };
    // Matches come from names and codes: "en" finds both English rows through their codes and
    // French (France) through "French"; "de" finds only German (Germany) through de-DE.
    const Search table[] = {
        {"en", {"English (US)", "English (UK)", "French (France)"}},
        {"US", {"Russian (Russia)", "English (US)"}},
        {"de", {"German (Germany)"}},
        {"xyz", {}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.typed);
        searches.clear();
        // type() sends one key per character, so the handler runs once per edit.
        type(t.typed);
        // The last search is the whole typed string, not only its last character.
        EXPECT_EQ(searches.last(), t.typed);
        EXPECT_TRUE(rows_are(t.rows)) << shown_rows(items("language_row")).join("|").toStdString();
        const int n = int(t.rows.size());
        // The list follows the shown rows, 34n - 2 high: three rows give 100 and none give 0.
        EXPECT_EQ(item("language_list")->height(), n ? 34 * n - 2 : 0);
        // 212 is the height the popup opened with for five languages; filtering never changes it.
        EXPECT_EQ(item("language_popup")->height(), 212);  // fixed while open
        // One Backspace per typed character empties the field, which sends the empty search and
        // restores all rows.
        for (size_t i = 0; i < strlen(t.typed); ++i) QTest::keyClick(window, Qt::Key_Backspace);
        EXPECT_EQ(searches.last(), "");
        EXPECT_TRUE(rows_are(all));
    }

    // Outside click: closed without a choice; the next opening starts afresh.
    type("de");
    // An outside click closes the popup with the search text "de" still in the field.
    click_at(item("last_text_card")->mapToScene(QPointF(60, 100)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
    // The handler never ran: closing this way chooses nothing.
    EXPECT_EQ(chosen, 0);
    searches.clear();
    click(item("language_button"));
    // Reopening sends the empty query again and the field starts empty.
    EXPECT_EQ(searches, QStringList{""});
    EXPECT_TRUE(rows_are(all));
    EXPECT_EQ(item("language_search")->property("text").toString(), "");

    // The third row of a filtered list: its code, and index 2 in the list shown.
    click(item("language_search"));
    // The filter leaves English (US), English (UK) and French (France), in that order.
    type("en");
    ASSERT_TRUE(rows_are({"English (US)", "English (UK)", "French (France)"}));
    // The rows are sorted by y to find the one for French (France).
    auto rows = items("language_row");
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QQuickItem* french = nullptr;
    for (auto* r : rows)
        if (r->property("name").toString() == "French (France)") french = r;
    ASSERT_TRUE(french);
    codes.clear();
    click(french);
    EXPECT_EQ(codes, QStringList{"fr-FR"});
    // The index is the row's position in the filtered list (2), not its place in the full list,
    // where French is fifth.
    EXPECT_EQ(app->get_selected_language_index(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
    EXPECT_EQ(item("language_name")->property("text").toString(), "French (France)");
    // A choice also clears the search text, so the next opening starts from the full list.
    EXPECT_EQ(item("language_button")->property("search_text").toString(), "");

    // A chip after a popup choice still names the chosen language.
    ASSERT_TRUE(QTest::qWaitFor([&] { return by_x(items("recent_chip")).size() == 1; }));
    // After the fr-FR choice the handler left only fr-FR as a recent chip; the list is replaced to
    // add de-DE as a second chip.
    app->set_recent_languages(new StringListModel({"fr-FR", "de-DE"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return by_x(items("recent_chip")).size() == 2; }));
    click(by_x(items("recent_chip"))[1]);
    EXPECT_EQ(item("language_name")->property("text").toString(), "German (Germany)");

    // The mark follows the chosen code.
    click(item("language_button"));
    // Reopening shows the full list; only the de-DE row carries the selection mark.
    ASSERT_TRUE(rows_are(all));
    for (auto* r : items("language_row")) {
        if (r->isVisible()) {
            EXPECT_EQ(r->property("is_selected").toBool(), r->property("code").toString() == "de-DE");
        }
    }

    // Leaving the page closes the popup; coming back builds a fresh page.
    click(item("language_search"));
    // A query is typed so the test can show that it does not survive a page change.
    type("ge");
    ASSERT_EQ(item("language_button")->property("search_text").toString(), "ge");
    // Switching away from the dashboard closes the open popup.
    app->set_current_page("settings");
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("language_popup") == nullptr; }));
    app->set_current_page("dashboard");
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_button") != nullptr; }));
    // The page built on return starts with an empty search and no popup.
    EXPECT_EQ(item("language_button")->property("search_text").toString(), "");
    EXPECT_EQ(item("language_popup"), nullptr);
}

// The name is longer than both the button's label and the popup's list can show.
TEST_F(Dashboard, LongNamesScrollSidewaysAndNeverElide) {
    const QString long_name = "A language whose display name is far wider than the popup";
    app->set_all_languages({{"xx", long_name}, {"ru-RU", "Russian (Russia)"}});
    app->set_selected_language_name(long_name);
    // The button's label reports the long name as truncated.
    EXPECT_EQ(item("language_name")->property("truncated").toBool(), true);
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_list") != nullptr; }));
    auto* list = item("language_list");
    // The list's content is wider than its view by a wide margin, so the name is reached by
    // scrolling sideways.
    EXPECT_GT(list->property("contentWidth").toReal(), 192 + 100);
    // Every row takes the content width, so all rows scroll sideways together.
    for (auto* r : items("language_row"))
        EXPECT_EQ(r->width(), list->property("contentWidth").toReal());
}

// Every language has a row of its own from the opening, in list order 34 apart, not only the
// rows in view.
TEST_F(Dashboard, ALongServerListHasARowForEveryLanguage) {
    // A thousand synthetic languages, codes l0 to l999.
    QList<LanguageItem> rows;
    for (int i = 0; i < 1000; ++i) rows << LanguageItem{QString("l%1").arg(i), QString("Language %1").arg(i)};
    app->set_all_languages(rows);
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_list") != nullptr; }));
    // The list's model holds every language.
    EXPECT_EQ(item("language_list")->property("count").toInt(), 1000);
    auto made = items("language_row");
    // An item exists for each of the 1000 rows, not only for those in view.
    ASSERT_EQ(made.size(), 1000u);
    std::sort(made.begin(), made.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    for (int i : {0, 1, 500, 999}) {
        EXPECT_EQ(made[size_t(i)]->property("name").toString(), QString("Language %1").arg(i));
        // Rows sit at 34i in list order, e.g. row 500 at y 17000.
        EXPECT_EQ(made[size_t(i)]->y(), 34 * i);
    }
    // 34 × 1000 - 2 = 33998: the last row takes no trailing gap.
    EXPECT_EQ(item("language_list")->property("contentHeight").toReal(), 34 * 1000 - 2);
    // The popup opens at its 254 cap.
    EXPECT_EQ(item("language_popup")->height(), 254);
    // More rows than the list shows: its bar shows before any scrolling.
    EXPECT_TRUE(scroll_bar_shown(item("language_list"), "vertical"));
    // The names are short, so only the vertical bar shows.
    EXPECT_FALSE(scroll_bar_shown(item("language_list"), "horizontal"));
}

// ---------------------------------------------------------------------------------------
// Last recognised text

TEST_F(Dashboard, LastTextTimeAndCopyToTheClipboard) {
    // With no recognised text the area shows the placeholder as its text.
    auto* area = item("last_text_area");
    EXPECT_EQ(area->property("text").toString(), "Start recording to see recognized text here...");
    EXPECT_FALSE(item("copy_button")->isVisible());
    // The time label is not created until a time is set.
    EXPECT_EQ(item("last_text_time"), nullptr);

    int copies = 0;
    // The handler puts the window's last text on the system clipboard, as the controller would.
    app->on_copy_text([&] {
        ++copies;
        QGuiApplication::clipboard()->setText(app->get_last_text());
    });
    // Hidden: a click where the button would be does nothing.
    click(item("copy_button"));
    // The button is hidden, so the click where it would be does not reach it.
    EXPECT_EQ(copies, 0);

    // Cyrillic and markup-like tags, to check the text is kept byte for byte and not read as
    // markup.
    const QString text = QString::fromUtf8("Привет, world <b>not bold</b>");
    app->set_last_text(text);
    app->set_last_text_time("14:03:07");
    // The area's text is the raw string, tags included.
    EXPECT_EQ(area->property("text").toString(), text);
    ASSERT_TRUE(item("last_text_time"));
    // The time label prefixes the time with a bullet and a space.
    EXPECT_EQ(item("last_text_time")->property("text").toString(), QString::fromUtf8("• 14:03:07"));
    auto* copy = item("copy_button");
    ASSERT_TRUE(copy->isVisible());

    // Hover fills the button with the panel colour.
    const QPointF corner = copy->mapToScene(QPointF(3, 3));
    QTest::mouseMove(window, item("last_text_card")->mapToScene(QPointF(40, 100)).toPoint());
    // Away from the button its corner shows #f5f5f5.
    EXPECT_TRUE(pixel_becomes(corner, QColor("#f5f5f5")));
    QTest::mouseMove(window, centre_in_window(copy).toPoint());
    EXPECT_TRUE(pixel_becomes(corner, QColor("#ffffff")));

    // One click of the button runs the copy callback once.
    click(copy);
    EXPECT_EQ(copies, 1);
    // xclip reads the clipboard from outside the process, so the check covers what other programs
    // get.
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    // The clipboard owner is this process: keep its event loop running while xclip reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    // Decoded as UTF-8, the output matches the Cyrillic text and the tags exactly.
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), text);

    // A new recording from the button empties the text; the time stays.
    app->set_last_text("");
    // An empty text brings back the placeholder and hides the copy button, while the time label
    // stays.
    EXPECT_EQ(area->property("text").toString(), "Start recording to see recognized text here...");
    EXPECT_FALSE(copy->isVisible());
    EXPECT_TRUE(item("last_text_time"));
    // A single space already counts as text: the copy button shows again.
    app->set_last_text(" ");
    EXPECT_TRUE(copy->isVisible());

    // The placeholder follows the translation once the text is emptied again.
    ASSERT_TRUE(select_translation("ru"));
    app->set_last_text("");
    EXPECT_EQ(area->property("text").toString(),
              QString::fromUtf8("Включите запись чтобы увидеть распознанный текст здесь..."));
}

// The entries of the open text menu, by their text.
std::map<QString, QQuickItem*> menu_entries(const DashboardFixture& f, QQuickWindow* window) {
    // Collects visible items whose class name contains "MenuItem" anywhere in the window, keyed by
    // their text; an entry with the same text as an earlier one replaces it.
    std::map<QString, QQuickItem*> entries;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
        if (QString(it->metaObject()->className()).contains("MenuItem") && it->isVisible())
            entries[it->property("text").toString()] = it;
        for (auto* c : it->childItems()) walk(c);
    };
    walk(window->contentItem());
    (void)f;
    return entries;
}

TEST_F(Dashboard, TextMenusOfTheTextAreaAndTheSearchField) {
    app->set_last_text("Select me");
    auto* view = item("last_text_view");
    const QPoint inside = view->mapToScene(QPointF(30, 10)).toPoint();
    // Right-clicks at the point and waits until exactly four menu entries are visible.
    auto open_menu = [&](QPoint at) {
        QTest::mouseClick(window, Qt::RightButton, {}, at);
        return QTest::qWaitFor([&] { return menu_entries(*this, window).size() == 4; });
    };
    ASSERT_TRUE(open_menu(inside));
    auto entries = menu_entries(*this, window);
    // The text area is read-only, so Cut and Paste stay disabled.
    EXPECT_FALSE(entries["Cut"]->isEnabled());
    EXPECT_FALSE(entries["Copy"]->isEnabled());  // nothing selected yet
    EXPECT_FALSE(entries["Paste"]->isEnabled());
    // Select All selects the area's whole text; the menu then closes.
    click(entries["Select All"]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu_entries(*this, window).empty(); }));
    EXPECT_EQ(item("last_text_area")->property("selectedText").toString(), "Select me");

    ASSERT_TRUE(open_menu(inside));
    entries = menu_entries(*this, window);
    // With text selected, Copy is enabled; Cut stays off because the area cannot be edited.
    EXPECT_TRUE(entries["Copy"]->isEnabled());
    EXPECT_FALSE(entries["Cut"]->isEnabled());
    click(entries["Copy"]);
    // The clipboard is waited on rather than read at once after the click.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == "Select me"; }));

    // The search field is editable: Paste puts the text in and searches for it.
    app->set_all_languages(fallback_languages());
    // The search handler is installed so a paste into the field can be seen as a search.
    QStringList searches;
    answer_language_callbacks(*app, nullptr, &searches);
    // The clipboard holds "Germ" before the menu opens, so Paste has something to insert.
    QGuiApplication::clipboard()->setText("Germ");
    click(item("language_button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("language_search") != nullptr; }));
    ASSERT_TRUE(open_menu(centre_in_window(item("language_search")).toPoint()));
    entries = menu_entries(*this, window);
    ASSERT_TRUE(entries["Paste"]->isEnabled());
    click(entries["Paste"]);
    // Pasting edits the field, which sends "Germ" as the query.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !searches.isEmpty() && searches.last() == "Germ"; }));
    // "Germ" matches only German (Germany) by name.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown_rows(items("language_row")) == QStringList{"German (Germany)"}; }));
    EXPECT_NE(item("language_popup"), nullptr);  // clicks inside the popup leave it open
}

}  // namespace
}  // namespace zyq::app::test
