// The dashboard page in the real window: layout, record column, language picker and chips,
// last text and copy, driven through the window object's properties and callbacks.
#include <QClipboard>
#include <QProcess>
#include <QSignalSpy>

#include "dashboard_fixture.h"

namespace zyq::app::test {
namespace {

using Dashboard = DashboardFixture;

// ---------------------------------------------------------------------------------------
// Layout

struct LayoutCase {
    int window_height;
    bool signed_in;
};

class DashboardLayout : public DashboardFixture, public ::testing::WithParamInterface<LayoutCase> {};

// Page geometry checked in page coordinates: cards sit in a 548 px column with 16 px margins and
// 16 px gaps, so the language card spans 16 to 72 and the record area starts at 16 + 56 + 16 = 88.
TEST_P(DashboardLayout, ColumnCardsAndRecordArea) {
    const auto c = GetParam();
    // Sign-in state and the last text are set before resizing, so the layout under test is the one
    // for this case's final state.
    app->set_is_logged_in(c.signed_in);
    app->set_last_text("hello");
    resize(c.window_height);
    // Page height is the window height minus kChrome, the part of the window outside the page; the
    // last-text card is measured against it.
    const double page_height = c.window_height - kChrome;

    EXPECT_EQ(in_page(item("language_card")), QRectF(16, 16, 548, 56));
    // Label at 8, then the row after 8 px of spacing; both 40 high at y 8.
    auto* selector = item("language_selector");
    // The language card's top at 16 plus the selector's offset of 8 inside the card gives 24.
    EXPECT_EQ(in_page(selector).y(), 24);
    EXPECT_EQ(selector->height(), 40);

    double record_bottom = 0;
    if (c.signed_in) {
        EXPECT_EQ(item("sign_in_prompt"), nullptr);
        EXPECT_EQ(in_page(item("record_button")), QRectF(16, 88, 548, 72));
        // The circle is centred in the button's width: 16 + (548 - 72) / 2 = 254, with the same
        // top of 88 and a 72 px square.
        EXPECT_EQ(in_page(item("record_circle")), QRectF(16 + (548 - 72) / 2, 88, 72, 72));
        auto* caption = item("record_caption");
        auto* hint = item("hotkey_hint");
        ASSERT_TRUE(caption && hint);
        // The caption sits 16 below the circle: 88 + 72 + 16 = 176.
        EXPECT_EQ(in_page(caption).y(), 88 + 72 + 16);
        EXPECT_EQ(in_page(caption).width(), 548);
        // The record column's bottom is taken from the hint's real bottom, so the card check below
        // follows whatever height the caption and hint text get.
        EXPECT_EQ(in_page(hint).y(), in_page(caption).bottom() + 16);
        EXPECT_EQ(in_page(hint).width(), 548);
        record_bottom = in_page(hint).bottom();
    } else {
        // Signed out, the record items must not exist at all, not merely be hidden.
        EXPECT_EQ(item("record_button"), nullptr);
        EXPECT_EQ(item("record_caption"), nullptr);
        EXPECT_EQ(item("hotkey_hint"), nullptr);
        auto* prompt = item("sign_in_prompt");
        ASSERT_TRUE(prompt);
        // The 200 px pill is centred in the column: 16 + (548 - 200) / 2 = 190, at the same top of
        // 88.
        EXPECT_EQ(in_page(item("sign_in_button")), QRectF(16 + (548 - 200) / 2, 88, 200, 56));
        record_bottom = in_page(prompt).bottom();
        // The prompt must reach past 88 + 56 + 8 = 152, so it holds more than the button alone.
        EXPECT_GT(record_bottom, 88 + 56 + 8);
    }

    // The last-text card takes what is left, at least 140.
    const QRectF card = in_page(item("last_text_card"));
    EXPECT_EQ(card.y(), record_bottom + 16);
    EXPECT_EQ(card.x(), 16);
    EXPECT_EQ(card.width(), 548);
    // The card fills the page down to a 16 px bottom margin but never shrinks below 140; if only
    // 100 px were left, it would be 140 and run past the page.
    EXPECT_EQ(card.height(), std::max(140.0, page_height - card.y() - 16));
    // The text view is inset 16 on each side (548 - 32 = 516) and starts 52 below the card top; 52
    // above plus 16 below makes it 68 shorter than the card.
    EXPECT_EQ(in_page(item("last_text_view")),
              QRectF(card.x() + 16, card.y() + 52, 516, card.height() - 68));
    // The 28 px copy button sits 16 in from the card's right edge: 16 + 548 - 16 - 28 = 520, and
    // 16 below the card top.
    EXPECT_EQ(in_page(item("copy_button")), QRectF(16 + 548 - 16 - 28, card.y() + 16, 28, 28));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DashboardLayout,
                         ::testing::Values(LayoutCase{600, true}, LayoutCase{600, false},
                                           LayoutCase{900, true}, LayoutCase{900, false}),
                         [](const auto& info) {
                             // Produces case names such as 600SignedIn and 900SignedOut.
                             return std::to_string(info.param.window_height) +
                                    (info.param.signed_in ? "SignedIn" : "SignedOut");
                         });

TEST_F(Dashboard, SigningInAndOutSwapsTheRecordColumn) {
    // The fixture starts signed out, as this first check shows; the test then flips the state both
    // ways on the same window.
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
    const char* language;
    bool has_microphone;
    bool recording;
    bool dark;
    // Expected caption text for the case, compared as UTF-8.
    const char* text;
    // Expected caption colour, parsed by QColor.
    const char* colour;
};

TEST_F(Dashboard, CaptionAndHintFollowMicrophoneRecordingThemeAndLanguage) {
    // Rows run in order on one window without a reset, so each row also checks the move from the
    // previous state; without a microphone the caption stays in English even under ru.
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
    app->set_is_logged_in(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.text);
        // Stops the test if the language cannot be selected, so no later row is checked in the
        // wrong language.
        ASSERT_TRUE(select_translation(c.language));
        app->set_has_microphone(c.has_microphone);
        app->set_is_recording(c.recording);
        app->theme().set_theme_choice(int(c.dark ? ThemeChoice::Dark : ThemeChoice::Light));
        auto* caption = item("record_caption");
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->property("text").toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(caption->property("color").value<QColor>(), QColor(c.colour));
        const QString hint = item("hotkey_hint")->property("text").toString();
        EXPECT_EQ(hint, QString::fromUtf8(std::string(c.language) == "ru"
                                              ? "Горячая клавиша: Ctrl+F11"
                                              : "Hotkey: Ctrl+F11"));
    }
    // The hint is the grey at 70 % of its alpha.
    EXPECT_EQ(item("hotkey_hint")->property("color").value<QColor>(), QColor::fromRgba(0xb3757575));
}

TEST_F(Dashboard, RecordButtonClickFiresToggleOnlyWithAMicrophone) {
    app->set_is_logged_in(true);
    int toggles = 0;
    // Counts every toggle the page requests through the window object's callback.
    app->on_toggle_recording([&] { ++toggles; });
    auto* circle = item("record_circle");
    click(circle);
    click(circle);
    EXPECT_EQ(toggles, 2);  // no debounce of its own
    // A corner of the bounding square outside the drawn circle still counts.
    click_at(circle->mapToScene(QPointF(2, 2)).toPoint());
    EXPECT_EQ(toggles, 3);
    // Without a microphone the same click must leave the count at 3.
    app->set_has_microphone(false);
    click(circle);
    EXPECT_EQ(toggles, 3);
}

struct ButtonLook {
    const char* name;
    bool dark;
    bool recording;
    bool has_microphone;
    int pointer;  // 0 away, 1 over, 2 pressed
    // Expected pixel colour of the circle between the symbol's edge and the circle's edge.
    QColor circle;
    QColor symbol;
    // Expected symbol width: 36 when idle, 24 while recording.
    int symbol_size;
};

TEST_F(Dashboard, RecordButtonPixelsInEveryState) {
    const QColor light_panel("#ffffff"), dark_panel("#1e1e1e");
    // Disabled colours are built with over: grey at alpha 0x4d on the panel colour for the circle,
    // and grey at alpha 0x80 on that result for the symbol.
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
        {"dark recording", true, true, true, 0, QColor("#ef5350"), QColor("#003c8f"), 24},
        {"dark recording pressed", true, true, true, 2, QColor("#b71c1c"), QColor("#003c8f"), 24},
        {"dark disabled recording", true, true, false, 0,
         over(QColor::fromRgba(0x4d9e9e9e), dark_panel),
         over(QColor::fromRgba(0x809e9e9e), over(QColor::fromRgba(0x4d9e9e9e), dark_panel)), 24},
    };
    app->set_is_logged_in(true);
    auto* circle = item("record_circle");
    auto* symbol = item("record_symbol");
    const QPointF centre = centre_in_window(circle);
    // A point inside the last-text card, well clear of the button, used to put the pointer in the
    // away state.
    const QPoint away = item("last_text_card")->mapToScene(QPointF(40, 100)).toPoint();
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        app->theme().set_theme_choice(int(look.dark ? ThemeChoice::Dark : ThemeChoice::Light));
        app->set_is_recording(look.recording);
        app->set_has_microphone(look.has_microphone);
        // Pointer 0 moves away, while 1 and 2 move to the centre; 2 also presses here and releases
        // at the end of the row.
        QTest::mouseMove(window, look.pointer ? centre.toPoint() : away);
        if (look.pointer == 2) QTest::mousePress(window, Qt::LeftButton, {}, centre.toPoint());
        // Between the symbol's edge and the circle's: the circle's own colour.
        EXPECT_TRUE(pixel_becomes(centre + QPointF(0, 27), look.circle));
        EXPECT_TRUE(pixel_becomes(centre, look.symbol));
        // Polls until the width matches, so a symbol that reaches its size gradually still passes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return int(symbol->width()) == look.symbol_size; }));
        // 18 is half of 36, so the idle symbol is a circle; while recording it is a 24 px square
        // with corners of 4.
        EXPECT_EQ(symbol->property("radius").toInt(), look.recording ? 4 : 18);
        // Releasing here keeps the next row from starting with the button still held.
        if (look.pointer == 2) QTest::mouseRelease(window, Qt::LeftButton, {}, centre.toPoint());
    }
}

TEST_F(Dashboard, SignInPromptClicksAndColours) {
    int clicks = 0;
    app->on_login_clicked([&] { ++clicks; });
    auto* button = item("sign_in_button");
    const QPointF centre = centre_in_window(button);
    const QPointF body = centre + QPointF(-80, 0);  // inside the pill, clear of the label
    const QPoint away = item("last_text_card")->mapToScene(QPointF(40, 100)).toPoint();
    QTest::mouseMove(window, away);
    EXPECT_TRUE(pixel_becomes(body, QColor("#2196f3")));
    QTest::mouseMove(window, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#1d82d3")));
    QTest::mousePress(window, Qt::LeftButton, {}, centre.toPoint());
    // The pressed colour is checked while the button is held, before the release counts as a
    // click.
    EXPECT_TRUE(pixel_becomes(body, QColor("#1973bb")));
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre.toPoint());
    // Press and release together count as exactly one click.
    EXPECT_EQ(clicks, 1);
    click(button);
    EXPECT_EQ(clicks, 2);

    // Hover and idle colours are checked again under the dark theme.
    app->theme().set_theme_choice(int(ThemeChoice::Dark));
    QTest::mouseMove(window, away);
    EXPECT_TRUE(pixel_becomes(body, QColor("#90caf9")));
    QTest::mouseMove(window, centre.toPoint());
    EXPECT_TRUE(pixel_becomes(body, QColor("#7db0d9")));

    ASSERT_TRUE(select_translation("ru"));
    QStringList texts;
    // Collects every non-empty text property in the prompt's tree, so the check does not depend on
    // which child holds each string.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
        const QString t = it->property("text").toString();
        if (!t.isEmpty()) texts << t;
        for (auto* c : it->childItems()) walk(c);
    };
    walk(item("sign_in_prompt"));
    // On failure the collected texts are printed, joined with |.
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войти"))) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Войдите в свой аккаунт, чтобы начать запись")));
}

}  // namespace
}  // namespace zyq::app::test
