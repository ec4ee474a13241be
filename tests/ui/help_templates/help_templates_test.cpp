// The help page and the phrase-templates page inside the real window, on Xvfb: their texts
// in each translation, their layout, the template rows and their states, grabbed pixels in
// light and dark, and the texts an assistive technology reads.
#include <gmock/gmock.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextOption>
#include <QWheelEvent>
#include <cmath>
#include <memory>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"
#include "ui/pixels.h"
#include "ui/window_fixture.h"

using namespace zyq::app;

using namespace zyq::app::test;

namespace {

// Walks the tree depth first, parent before children, and collects every item whose objectName
// matches, hidden ones included. Repeated names such as step_badge therefore come back in tree
// order, which the tests index by position.
void find_all(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
    if (!root) return;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* child : root->childItems()) find_all(child, name, out);
}

// Returns an empty vector when root is null or nothing matches.
std::vector<QQuickItem*> all(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    find_all(root, name, out);
    return out;
}

// Takes the first match in tree order and ignores later ones, so a name shared by several cards
// resolves to the one that comes first. Returns nullptr when there is no match.
QQuickItem* one(QQuickItem* root, const QString& name) {
    auto found = all(root, name);
    return found.empty() ? nullptr : found.front();
}

// Visible text items in tree order (painting order).
void collect_text_items(QQuickItem* root, std::vector<QQuickItem*>& out) {
    // A hidden item prunes its whole subtree, so texts under an invisible parent are left out of
    // texts_of as well.
    if (!root || !root->isVisible()) return;
    if (root->inherits("QQuickText")) out.push_back(root);
    for (QQuickItem* child : root->childItems()) collect_text_items(child, out);
}

// The tests compare this list whole against an expected list, so both the order and the number of
// visible texts must match.
QStringList texts_of(QQuickItem* root) {
    std::vector<QQuickItem*> items;
    collect_text_items(root, items);
    QStringList out;
    for (QQuickItem* it : items) out << it->property("text").toString();
    return out;
}

// An item's rectangle relative to another item.
QRectF rect_in(QQuickItem* item, QQuickItem* ref) {
    // Maps the rectangle scene_rect gives for item from scene coordinates into ref's, so results
    // are local to ref whatever the parenting between the two is.
    return ref->mapRectFromScene(scene_rect(item));
}

// A missing property gives an invalid QVariant, which converts to 0.
double num(QObject* o, const char* property) { return o->property(property).toDouble(); }
// Reads the "color" property; an item without one gives an invalid QColor, which matches no theme
// colour.
QColor colour(QObject* o) { return o->property("color").value<QColor>(); }

// A faint black over the panel: each channel between `least` and 20 below the panel's.
bool faintly_darker(QColor pixel, QColor panel, int least) {
    // d is the panel minus the pixel, per channel. For example, a panel channel of 245 and a pixel
    // channel of 240 give d = 5, which passes. A pixel equal to the panel gives 0, which passes
    // only when least is 0. Any lighter channel gives a negative d and fails.
    for (int d : {panel.red() - pixel.red(), panel.green() - pixel.green(), panel.blue() - pixel.blue()})
        if (d < least || d > 20) return false;
    return true;
}

// The help texts in painting order with no translation selected. Each badge number sits before its
// step text because the badge precedes the text in the tree.
const QStringList kHelpSource = {
    "How to use ZYQ", "1", "Select microphone in Settings", "2", "Press record button or hotkey", "3",
    "Speak clearly - text appears automatically", "Keyboard shortcut", "Ctrl+F11", "Toggle recording on/off",
    "Tips", "Speak at a steady pace for best accuracy", "Use a quiet environment to reduce background noise",
    "Position microphone close to your mouth"};

class HelpAndTemplates : public WindowTest {
protected:
    // Picks the light theme in this hook, so the colour and pixel checks start from light until a
    // test calls set_dark.
    void before_show() override { w->theme().set_theme_choice(int(ThemeChoice::Light)); }

    // Lays out and renders; wrapped texts settle their heights over two passes.
    QImage frame() override {
        QCoreApplication::processEvents();
        // This first grab forces a render, and wrapped texts only report their final heights after
        // it. The second processEvents then lets bindings that depend on those heights update
        // before the grab that is returned.
        win->grabWindow();
        QCoreApplication::processEvents();
        QImage img = win->grabWindow();
        // Deletes objects queued with deleteLater, such as items a loader has dropped, so later
        // name searches cannot find stale items.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return img;
    }
    void resize(int width, int height) {
        // Clears the minimum size so that narrow sizes such as 400×420 are not held up by it. The
        // frame afterwards lays the page out at the new size.
        win->setMinimumSize({0, 0});
        win->resize(width, height);
        frame();
    }
    // The page instance the window shows for `current_page`.
    QQuickItem* show(const char* page) {
        // Switching the page and rendering first gives the page's loader time to create its item
        // before the lookup.
        w->set_current_page(page);
        frame();
        // The loader is named after the page, for example "help_layer". Returns nullptr if the
        // loader is missing or has no item yet.
        QQuickItem* loader = one(win->contentItem(), QString(page) + "_layer");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // Searches below page_, so page_ must be set by show() first; a null page_ gives nullptr.
    QQuickItem* in_page(const char* name) { return one(page_, name); }
    // Gives nullptr both when the loader is missing and when it holds no item. The template tests
    // use this to tell which of the list and the empty state is active.
    QQuickItem* layer_item(const char* loader) {
        QQuickItem* l = in_page(loader);
        return l ? l->property("item").value<QQuickItem*>() : nullptr;
    }
    void set_dark(bool dark) {
        w->theme().set_theme_choice(int(dark ? ThemeChoice::Dark : ThemeChoice::Light));
    }
    static QAccessibleInterface* accessible(QQuickItem* it) {
        return QAccessible::queryAccessibleInterface(it);
    }
    // The scrolling area of a page's view: the view itself or the flickable inside it.
    static QQuickItem* flickable(QQuickItem* view) {
        // A ScrollView-style item exposes its flickable through contentItem; contentX and contentY
        // are read from whatever this returns.
        return view->inherits("QQuickFlickable") ? view : view->property("contentItem").value<QQuickItem*>();
    }
    // which is "horizontal" or "vertical", passed through to scroll_bar_shown.
    static bool bar_shown(QQuickItem* scroll_view, const char* which) { return scroll_bar_shown(scroll_view, which); }
    // Moves the pointer to the item's centre in window coordinates; pointing at a neutral item is
    // how the tests take hover away.
    void hover(QQuickItem* it) { QTest::mouseMove(win, scene_rect(it).center().toPoint()); }
    // Waits out a colour animation.
    static bool settles_on(QQuickItem* it, QColor wanted) {
        // Polls for up to 20000 ms and gives false on timeout. The QColor comparison is exact, so
        // an animation must end on exactly the wanted colour.
        return QTest::qWaitFor([&] { return colour(it) == wanted; }, 20000);
    }
    // Only delegates that exist are found, in tree order; rows() is called again after each model
    // change because the old pointers may be gone.
    std::vector<QQuickItem*> rows() { return all(page_, "template_row"); }

    // The page instance under test; set by each test from show(). in_page, layer_item and rows
    // search below it.
    QQuickItem* page_ = nullptr;
};

// ---- help page ----

TEST_F(HelpAndTemplates, HelpTextsInEachTranslationAndExposedToAccessibility) {
    QStringList english = kHelpSource;
    // Index 6 is the third step text, so selecting "en" must give this longer text than the
    // untranslated source.
    english[6] = "Speak clearly - text appears automatically in the text field, where you have set up the caret";
    const QStringList russian = {
        "Как пользоваться ZYQ", "1", "Выберите микрофон в Настройках", "2",
        "Нажмите кнопку записи или горячую клавишу", "3",
        "Говорите чётко — текст будет появляться автоматически там, где у вас установлена каретка",
        "Горячая клавиша", "Ctrl+F11", "Включить/выключить запись", "Советы",
        "Говорите в ровном темпе для лучшего распознавания",
        "Используйте тихое помещение, чтобы уменьшить фоновый шум", "Расположите микрофон ближе ко рту"};
    page_ = show("help");
    ASSERT_NE(page_, nullptr);
    // The page keeps its instance while the translation changes under it.
    QPointer<QQuickItem> instance = page_;
    // Ends on "" again to check that the source texts come back after a translation has been
    // applied.
    for (const auto& [lang, expected] : {std::pair{"", kHelpSource}, {"en", english}, {"ru", russian},
                                         {"", kHelpSource}}) {
        SCOPED_TRACE(lang);
        // select_translation reports success; the ASSERT stops the test before comparing texts
        // under a translation that failed to load.
        ASSERT_TRUE(select_translation(lang));
        frame();
        EXPECT_EQ(texts_of(page_), expected);
        std::vector<QQuickItem*> items;
        collect_text_items(page_, items);
        // Every visible text must be a static text whose accessible name equals its shown text,
        // and must be set to plain text, so markup inside a translation is shown and read
        // literally.
        for (QQuickItem* text : items) {
            QAccessibleInterface* iface = accessible(text);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::StaticText);
            EXPECT_EQ(iface->text(QAccessible::Name), text->property("text").toString());
            EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
        }
    }
    // A QPointer becomes null once its object is destroyed, so equality here shows that the same
    // instance lived through all four translation changes.
    EXPECT_EQ(instance.data(), page_);
}

TEST_F(HelpAndTemplates, HelpCardsStackFromTheTopWithTheirRowsAndTips) {
    resize(1000, 800);
    page_ = show("help");
    ASSERT_NE(page_, nullptr);
    QQuickItem* scroll = in_page("help_scroll");
    // The page gets the window height less 144 (52 + 56 + 36) and the full width, so 1000 × 656
    // here; the scroll view fills it exactly.
    EXPECT_EQ(page_->size(), QSizeF(1000, 800 - 52 - 56 - 36));
    EXPECT_EQ(scroll->size(), page_->size());
    EXPECT_FALSE(bar_shown(scroll, "horizontal"));
    EXPECT_FALSE(bar_shown(scroll, "vertical"));

    // Cards sit 16 in from each side, giving 968, and pad 16 inside, so their contents are 1000 −
    // 64 = 936 wide.
    const double content = 1000 - 64;
    // The first card starts 16 from the top; each next one starts 16 below the previous card's
    // bottom.
    double y = 16;
    for (const char* name : {"steps_card", "shortcut_card", "tips_card"}) {
        SCOPED_TRACE(name);
        QQuickItem* card = in_page(name);
        QQuickItem* heading = one(card, "card_heading");
        QRectF r = rect_in(card, page_);
        EXPECT_EQ(r.x(), 16);
        EXPECT_EQ(r.y(), y);
        EXPECT_EQ(r.width(), 1000 - 32);
        EXPECT_EQ(rect_in(heading, card), QRectF(16, 16, content, heading->height()));
        EXPECT_EQ(heading->property("font").value<QFont>().pixelSize(), 15);
        EXPECT_EQ(heading->property("font").value<QFont>().weight(), QFont::DemiBold);
        // Heading, 8, body, padding 16 above and below.
        double body_bottom = 0;
        // The lowest bottom among the heading and its siblings, in card coordinates; adding the 16
        // bottom padding must give the card's height.
        for (QQuickItem* child : heading->parentItem()->childItems())
            body_bottom = std::max(body_bottom, rect_in(child, card).bottom());
        EXPECT_EQ(r.height(), body_bottom + 16);
        y += r.height() + 16;
    }

    // Steps: 4 below the heading's gap, rows 28 high and 8 apart; badge, then text at 36.
    QQuickItem* steps = in_page("steps_card");
    double heading_h = one(steps, "card_heading")->height();
    auto badges = all(steps, "step_badge");
    auto step_texts = all(steps, "step_text");
    auto numbers = all(steps, "step_number");
    ASSERT_EQ(badges.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QQuickItem* row = badges[i]->parentItem();
        // Rows are 28 high with an 8 gap, so they start 36 apart. With a heading 20 high, for
        // example, they sit at y 48, 84 and 120.
        EXPECT_EQ(rect_in(row, steps), QRectF(16, 16 + heading_h + 8 + 4 + 36 * i, content, 28));
        EXPECT_EQ(rect_in(badges[i], row), QRectF(0, 0, 28, 28));
        EXPECT_EQ(num(badges[i], "radius"), 14);
        // The text starts at 36, after the 28 badge and an 8 gap, and is as wide as its implicit
        // width rounded up to whole pixels.
        EXPECT_EQ(rect_in(step_texts[i], row), QRectF(36, 0, std::ceil(num(step_texts[i], "implicitWidth")), 28));
        EXPECT_EQ(step_texts[i]->property("verticalAlignment").toInt(), int(Qt::AlignVCenter));
        QRectF n = rect_in(numbers[i], badges[i]);
        // The number is centred in the 28-pixel badge on both axes.
        EXPECT_DOUBLE_EQ(n.x(), (28 - n.width()) / 2);
        EXPECT_DOUBLE_EQ(n.y(), (28 - n.height()) / 2);
    }
    // 3 × 28 for the rows plus one 16 for the two 8 gaps between them, then another 16 for the
    // card's bottom padding.
    EXPECT_EQ(rect_in(in_page("steps_card"), page_).height(), 16 + heading_h + 8 + 4 + 3 * 28 + 16 + 16);

    QQuickItem* chip = in_page("key_chip");
    QQuickItem* row = chip->parentItem();
    // The description starts at 108, after the 100-wide chip and an 8 gap, and shares the chip's
    // height of 36.
    EXPECT_EQ(rect_in(chip, row), QRectF(0, 0, 100, 36));
    QQuickItem* description = in_page("shortcut_description");
    EXPECT_EQ(rect_in(description, row), QRectF(108, 0, std::ceil(num(description, "implicitWidth")), 36));
    QRectF key = rect_in(in_page("key_text"), chip);
    // The key text is centred in the chip on both axes.
    EXPECT_DOUBLE_EQ(key.x(), (100 - key.width()) / 2);
    EXPECT_DOUBLE_EQ(key.y(), (36 - key.height()) / 2);

    // Tips: the content width, 4 apart, wrapped only when they must be.
    auto tips = all(page_, "tip");
    ASSERT_EQ(tips.size(), 3u);
    QQuickItem* tips_body = tips[0]->parentItem();
    for (int i = 0; i < 3; ++i) {
        // At 1000 wide each tip fits on one line; they are stacked with 4 between one's bottom and
        // the next one's top.
        EXPECT_EQ(rect_in(tips[i], tips_body).x(), 0);
        EXPECT_EQ(tips[i]->width(), content);
        if (i) {
            EXPECT_EQ(rect_in(tips[i], tips_body).y(), rect_in(tips[i - 1], tips_body).bottom() + 4);
        }
        EXPECT_EQ(tips[i]->property("lineCount").toInt(), 1);
    }

    // A step text taller than its badge makes its row taller; the badge stays at the top.
    QFont big = step_texts[0]->property("font").value<QFont>();
    // Setting the font directly replaces any binding on it; the test ends with this state, so
    // nothing else depends on the old font.
    big.setPixelSize(40);
    step_texts[0]->setProperty("font", big);
    frame();
    QQuickItem* first = badges[0]->parentItem();
    EXPECT_GT(first->height(), 28);
    // The row's height becomes the text's implicit height rounded up, instead of 28.
    EXPECT_EQ(first->height(), std::ceil(num(step_texts[0], "implicitHeight")));
    EXPECT_EQ(rect_in(badges[0], first), QRectF(0, 0, 28, 28));
    // The next row still follows 8 below the taller first row.
    EXPECT_EQ(rect_in(badges[1]->parentItem(), first->parentItem()).y(), first->height() + 8);
}

TEST_F(HelpAndTemplates, HelpScrollsWhenTheWindowIsTooSmallAndStartsAtTheTopAgain) {
    // English's third step is the longest single line; it never wraps, the page scrolls.
    ASSERT_TRUE(select_translation("en"));
    // 400×420 is smaller than the help content in both directions, so the page must scroll both
    // ways.
    resize(400, 420);
    page_ = show("help");
    QQuickItem* scroll = in_page("help_scroll");
    QQuickItem* step3 = all(page_, "step_text")[2];
    // Each text's width rounded up to whole pixels, plus what stands beside it in its row.
    double widest = 0;
    for (const char* name : {"step_text", "card_heading"})
        for (QQuickItem* t : all(page_, name))
            widest = std::max(widest, std::ceil(num(t, "implicitWidth")) + (QString(name) == "step_text" ? 36 : 0));
    widest = std::max(widest, std::ceil(num(in_page("shortcut_description"), "implicitWidth")) + 108);
    // The scrolled content is the widest row plus the same 64 of card margins and padding that the
    // 1000-wide layout used.
    EXPECT_EQ(num(scroll, "contentWidth"), widest + 64);
    EXPECT_EQ(step3->property("lineCount").toInt(), 1);
    EXPECT_FALSE(step3->property("truncated").toBool());
    EXPECT_GE(step3->width(), num(step3, "implicitWidth"));
    EXPECT_TRUE(bar_shown(scroll, "horizontal"));
    EXPECT_TRUE(bar_shown(scroll, "vertical"));
    // The tips wrap at the content width instead.
    for (QQuickItem* tip : all(page_, "tip")) EXPECT_EQ(tip->width(), widest);

    // Dragging the content does not scroll it; the wheel does.
    QQuickItem* flick = flickable(scroll);
    QPointF at = scene_rect(page_).center();
    // A 150-pixel diagonal drag in 10-pixel steps must leave both offsets at 0, so dragging does
    // not flick the content.
    QTest::mousePress(win, Qt::LeftButton, {}, at.toPoint());
    for (int d = 10; d <= 150; d += 10) QTest::mouseMove(win, at.toPoint() - QPoint(d, d));
    QTest::mouseRelease(win, Qt::LeftButton, {}, at.toPoint() - QPoint(150, 150));
    frame();
    EXPECT_EQ(num(flick, "contentY"), 0);
    EXPECT_EQ(num(flick, "contentX"), 0);
    // One notch downwards: an angle delta of (0, −120) with no pixel delta. A negative angle delta
    // moves the content down, so contentY must grow.
    QWheelEvent wheel(at, win->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(win, &wheel);
    frame();
    // Waits because the wheel scroll may be animated rather than applied at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return num(flick, "contentY") > 0; }, 20000));

    // Leaving the page and showing it again must bring the view back to the top left.
    w->set_current_page("dashboard");
    page_ = show("help");
    EXPECT_EQ(num(flickable(in_page("help_scroll")), "contentY"), 0);
    EXPECT_EQ(num(flickable(in_page("help_scroll")), "contentX"), 0);

    // Tall and wide enough: no scroll bar.
    resize(1000, 900);
    EXPECT_FALSE(bar_shown(in_page("help_scroll"), "horizontal"));
    EXPECT_FALSE(bar_shown(in_page("help_scroll"), "vertical"));
}

TEST_F(HelpAndTemplates, HelpPixelsInLightAndDark) {
    resize(1000, 800);
    page_ = show("help");
    QPointer<QQuickItem> instance = page_;
    // Returning to light after dark checks that the colours come back; the page instance must also
    // survive every theme switch.
    for (bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        set_dark(dark);
        QImage img = frame();
        Theme& t = w->theme();
        QPoint origin = scene_rect(page_).topLeft().toPoint();
        // 6 pixels in from the page's corner is the page's own background.
        EXPECT_EQ(img.pixelColor(origin + QPoint(6, 6)), t.theme_color_panel());
        for (const char* name : {"steps_card", "shortcut_card", "tips_card"}) {
            SCOPED_TRACE(name);
            QRect card = scene_rect(in_page(name)).toRect();
            // 10 pixels in from the top-right corner lies inside the card, clear of its border and
            // rounded corner.
            EXPECT_EQ(img.pixelColor(card.right() - 10, card.top() + 10), t.theme_color_surface());
            // The top edge's centre pixel is the card's border line.
            EXPECT_EQ(img.pixelColor(card.center().x(), card.top()), t.theme_color_border());
            // The shadow lies 4 down and right of the card: faint black on the panel (too faint
            // to change the dark panel's 8-bit value).
            QColor under = img.pixelColor(card.center().x(), card.bottom() + 3);
            EXPECT_TRUE(faintly_darker(under, t.theme_color_panel(), dark ? 0 : 1)) << under.name().toStdString();
            // 6 pixels left of the card is plain panel, since the shadow only falls down and to
            // the right.
            EXPECT_EQ(img.pixelColor(card.left() - 6, card.center().y()), t.theme_color_panel());
        }
        for (QQuickItem* badge : all(page_, "step_badge")) {
            QRect b = scene_rect(badge).toRect();
            // Four pixels in at mid-height is within the 14 radius of the circle's centre; the
            // corner pixel lies outside the circle, where the card's surface shows through.
            EXPECT_EQ(img.pixelColor(b.left() + 4, b.top() + 14), t.theme_color_primary());
            EXPECT_EQ(img.pixelColor(b.left(), b.top()), t.theme_color_surface());  // a circle
        }
        // The number's colour is checked on its property rather than in pixels, which antialiasing
        // would blur.
        for (QQuickItem* number : all(page_, "step_number")) EXPECT_EQ(colour(number), t.theme_color_deep_blue());
        QRect chip = scene_rect(in_page("key_chip")).toRect();
        EXPECT_EQ(img.pixelColor(chip.left() + 4, chip.top() + 4), t.theme_color_surface());
        EXPECT_EQ(img.pixelColor(chip.center().x(), chip.top()), t.theme_color_border());
        EXPECT_EQ(colour(in_page("key_text")), t.theme_color_text());
        EXPECT_EQ(colour(in_page("card_heading")), t.theme_color_text());
        EXPECT_EQ(colour(in_page("shortcut_description")), t.theme_color_grey());
        for (QQuickItem* tip : all(page_, "tip")) EXPECT_EQ(colour(tip), t.theme_color_grey());
    }
    EXPECT_EQ(instance.data(), page_);
}

// ---- templates page ----

TEST_F(HelpAndTemplates, TemplatesTextsInEachTranslation) {
    struct Case {
        const char* lang;
        QStringList texts;  // title, button, card heading, explanation, list heading, empty state
    };
    const QStringList english = {
        "Phrase templates", "+ Add template", "How templates work",
        "Enter a shortcut (e.g., \"ty\") and press Ctrl to expand it into a full phrase (e.g., \"Thank you!\").",
        "Your templates", "No templates yet. Click \"+ Add template\" to create one."};
    // No translation and "en" give the same English texts.
    const Case cases[] = {
        {"", english},
        {"en", english},
        {"ru",
         {"Шаблоны фраз", "+ Добавить шаблон", "Как работают шаблоны",
          "Введите сокращение (например, \"спс\") и нажмите Ctrl, чтобы развернуть его в полную фразу "
          "(например, \"Спасибо большое!\").",
          "Ваши шаблоны", "Пока нет шаблонов. Нажмите \"+ Добавить шаблон\", чтобы создать."}},
    };
    page_ = show("templates");
    ASSERT_NE(page_, nullptr);
    // In the same order as Case::texts.
    const char* names[] = {"templates_title", "add_template_button", "explanation_heading",
                           "explanation", "list_heading", "empty_message"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        ASSERT_TRUE(select_translation(c.lang));
        frame();
        for (int i = 0; i < 6; ++i) {
            QQuickItem* it = in_page(names[i]);
            ASSERT_NE(it, nullptr) << names[i];
            EXPECT_EQ(it->property("text").toString(), c.texts[i]);
            QAccessibleInterface* iface = accessible(it);
            EXPECT_EQ(iface->text(QAccessible::Name), c.texts[i]);
            // Index 1, the add button, is the only one with the button role.
            EXPECT_EQ(iface->role(), i == 1 ? QAccessible::Button : QAccessible::StaticText);
        }
    }
}

TEST_F(HelpAndTemplates, TemplatesLayoutAndEmptyState) {
    struct Case {
        int width;
        const char* lang;
    };
    // Covers a wide page, a narrower one, and a Russian page at 400, where the longer empty-state
    // line overflows its box.
    for (const Case c : {Case{1000, ""}, Case{580, ""}, Case{400, "ru"}}) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.lang);
        ASSERT_TRUE(select_translation(c.lang));
        resize(c.width, 700);
        page_ = show("templates");
        // 700 − 144 = 556 for every case.
        const double page_h = 700 - 52 - 56 - 36;
        EXPECT_EQ(page_->size(), QSizeF(c.width, page_h));
        QQuickItem* header = in_page("templates_header");
        QQuickItem* expl = in_page("explanation_card");
        QQuickItem* list_card = in_page("list_card");
        QQuickItem* button = in_page("add_template_button");
        QRectF h = rect_in(header, page_);
        // The header is inset 24 on the left, top and right; the title stays at its left edge and
        // the button at its right.
        EXPECT_EQ(h.topLeft(), QPointF(24, 24));
        EXPECT_EQ(h.width(), c.width - 48);
        EXPECT_GE(h.height(), 32);
        EXPECT_GE(button->width(), 32);
        EXPECT_EQ(rect_in(in_page("templates_title"), header).x(), 0);
        EXPECT_EQ(rect_in(button, header).right(), c.width - 48);  // space between
        EXPECT_EQ(rect_in(button, header).height(), h.height());

        QRectF e = rect_in(expl, page_);
        // The explanation card follows 20 below the header with the header's width.
        EXPECT_EQ(e, QRectF(24, h.bottom() + 20, c.width - 48, e.height()));
        QQuickItem* heading = in_page("explanation_heading");
        QQuickItem* text = in_page("explanation");
        // Inside the card, padding is 16, so the contents are c.width − 48 − 32 = c.width − 80
        // wide.
        EXPECT_EQ(rect_in(heading, expl), QRectF(16, 16, c.width - 80, heading->height()));
        EXPECT_EQ(rect_in(text, expl), QRectF(16, 16 + heading->height() + 8, c.width - 80, text->height()));
        // The explanation text wraps instead of being cut, so the card grows with its height, plus
        // 16 padding above and below.
        EXPECT_EQ(e.height(), heading->height() + 8 + text->height() + 32);
        EXPECT_EQ(text->property("wrapMode").toInt(), int(QTextOption::WordWrap));
        EXPECT_FALSE(text->property("truncated").toBool());

        // The templates card takes the rest, down to 24 above the bottom.
        QRectF l = rect_in(list_card, page_);
        // For example, with the explanation card ending at 150, the list card starts at 170 and is
        // 556 − 24 − 170 = 362 high.
        EXPECT_EQ(l, QRectF(24, e.bottom() + 20, c.width - 48, page_h - 24 - (e.bottom() + 20)));
        QQuickItem* list_heading = in_page("list_heading");
        EXPECT_EQ(rect_in(list_heading, list_card), QRectF(16, 16, c.width - 80, list_heading->height()));

        // Only the empty state: 80 high, its one line centred, even past the box's edges. The
        // column fills the card; the heading's cell takes the spare height, its line at the top,
        // so the empty state ends 16 above the card's bottom.
        EXPECT_EQ(layer_item("template_list_layer"), nullptr);
        QQuickItem* empty = layer_item("empty_state_layer");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(rect_in(empty, list_card), QRectF(16, l.height() - 16 - 80, c.width - 80, 80));
        // The card's height less 32 padding, a 12 gap and the 80-high empty state. With a card 362
        // high this gives 238.
        EXPECT_EQ(list_heading->height(), l.height() - 32 - 12 - 80);
        EXPECT_EQ(list_heading->property("verticalAlignment").toInt(), int(Qt::AlignTop));
        QQuickItem* message = in_page("empty_message");
        QRectF m = rect_in(message, empty);
        // The line is centred in the box and never wrapped, so at 400 in Russian it is wider than
        // the 320 box and x goes negative.
        EXPECT_DOUBLE_EQ(m.x(), (c.width - 80 - m.width()) / 2);
        EXPECT_DOUBLE_EQ(m.y(), (80 - m.height()) / 2);
        EXPECT_EQ(m.width(), num(message, "implicitWidth"));
        EXPECT_EQ(message->property("lineCount").toInt(), 1);
        EXPECT_TRUE(message->property("font").value<QFont>().italic());
        if (c.width == 400) {
            EXPECT_LT(m.x(), 0);
        }
        // Leaves the page so that the next case's show() switches to it again under the new width
        // and translation.
        w->set_current_page("dashboard");
    }
}

TEST_F(HelpAndTemplates, TemplateListFollowsTheModelAndRowsReportTheirIndex) {
    std::vector<int> toggled, removed;
    // The callbacks record every index that a click reports, in order.
    w->on_toggle_template([&](int i) { toggled.push_back(i); });
    w->on_remove_template([&](int i) { removed.push_back(i); });
    // Counts add_template emissions to show that clicking the add button emits none.
    QSignalSpy added(w.get(), &AppWindow::add_template);

    page_ = show("templates");
    // Three records: a shortcut, a phrase and an on/off flag each.
    w->set_templates(QList<TemplateItem>{{"ty", "Thank you!", true}, {"brb", "Be right back", false},
                                         {"omw", "On my way", true}});
    frame();
    EXPECT_EQ(layer_item("empty_state_layer"), nullptr);
    QQuickItem* list = layer_item("template_list_layer");
    ASSERT_NE(list, nullptr);
    QQuickItem* list_card = in_page("list_card");
    QQuickItem* heading = in_page("list_heading");
    QRectF lr = rect_in(list, list_card);
    // The list starts 12 below the heading and fills the rest of the card inside its 16 padding.
    // Its width, 580 − 80 = 500, ties this check to a 580-wide window, since this test does not
    // resize.
    EXPECT_EQ(lr, QRectF(16, 16 + heading->height() + 12, 580 - 80, list_card->height() - 32 - heading->height() - 12));
    // 3 rows of 52 plus 2 gaps of 8.
    EXPECT_EQ(num(list, "contentHeight"), 172);
    EXPECT_FALSE(bar_shown(list, "vertical"));
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Rows are 60 apart (52 + 8), as wide as the 500 list, and each row's index matches its
        // position.
        EXPECT_EQ(rect_in(r[i], list), QRectF(0, 60 * i, 500, 52));
        EXPECT_EQ(r[i]->property("index").toInt(), i);
    }
    EXPECT_EQ(one(r[1], "shortcut_text")->property("text").toString(), "brb");
    EXPECT_EQ(one(r[1], "phrase")->property("text").toString(), "Be right back");

    // Clicking the switch area of row 1 and the remove area of row 2 passes each row's own index
    // to the matching callback.
    click(one(r[1], "switch_area"));
    click(one(r[2], "remove_area"));
    EXPECT_EQ(toggled, std::vector<int>{1});
    EXPECT_EQ(removed, std::vector<int>{2});
    // A click never changes the record: the glyph waits for the model.
    EXPECT_EQ(one(r[1], "switch_glyph")->property("text").toString(), "○");

    // Row 0 removed from the model: the others move up and report their new indices.
    w->set_templates(QList<TemplateItem>{{"brb", "Be right back", true}, {"omw", "On my way", true}});
    frame();
    r = rows();
    ASSERT_EQ(r.size(), 2u);
    // The second row is now at 60 and its clicks must report 1, not its old 2.
    EXPECT_EQ(rect_in(r[1], layer_item("template_list_layer")).y(), 60);
    EXPECT_EQ(one(r[0], "switch_glyph")->property("text").toString(), "✓");
    click(one(r[1], "remove_area"));
    click(one(r[0], "switch_area"));
    // Each vector keeps the earlier click, so the new index is appended after it.
    EXPECT_EQ(removed, (std::vector<int>{2, 1}));
    EXPECT_EQ(toggled, (std::vector<int>{1, 0}));

    // The add button does nothing yet.
    click(in_page("add_template_button"));
    EXPECT_EQ(added.count(), 0);

    // More rows than fit: the list scrolls; its last row can reach the list's bottom.
    QList<TemplateItem> many;
    // 12 records with alternating flags, more than the list can show at once.
    for (int i = 0; i < 12; ++i) many.append({QString("s%1").arg(i), QString("phrase %1").arg(i), i % 2 == 0});
    w->set_templates(many);
    frame();
    list = layer_item("template_list_layer");
    // 12 × 52 + 11 × 8 = 712.
    EXPECT_EQ(num(list, "contentHeight"), 12 * 52 + 11 * 8);
    EXPECT_TRUE(bar_shown(list, "vertical"));
    QQuickItem* flick = flickable(list);
    // The flickable's largest contentY equals the overflow, so scrolling to the end brings the
    // last row's bottom exactly to the list's bottom edge.
    EXPECT_EQ(num(flick, "contentHeight") - flick->height(), 12 * 52 + 11 * 8 - list->height());

    // Empty again: the empty state is back, the list gone.
    w->set_templates(QList<TemplateItem>{});
    frame();
    EXPECT_EQ(layer_item("template_list_layer"), nullptr);
    EXPECT_NE(layer_item("empty_state_layer"), nullptr);

    // A new showing binds afresh to the current model.
    w->set_templates(QList<TemplateItem>{{"a", "b", false}});
    w->set_current_page("dashboard");
    page_ = show("templates");
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(HelpAndTemplates, TemplateRowGeometryWithShortLongAndEmptyTexts) {
    // The phrase is 380 characters and the shortcut 70, both far wider than a row at this window
    // size.
    const QString long_phrase = QString("a very long phrase ").repeated(20);
    const QString long_shortcut = QString("abcdefghij").repeated(7);
    page_ = show("templates");
    w->set_templates(QList<TemplateItem>{
        {"ty", "Thank you!", true}, {"ty", long_phrase, true}, {"", "no shortcut", false},
        {"empty", "", false}, {long_shortcut, long_phrase, true}});
    frame();
    auto r = rows();
    ASSERT_EQ(r.size(), 5u);
    QQuickItem* list = layer_item("template_list_layer");
    const double width = r[0]->width();
    // The long shortcut widens every row past the list, and the list scrolls sideways.
    EXPECT_GT(width, list->width());
    // Every row takes the width the fifth row needs for its long shortcut, so all rows stay
    // aligned.
    EXPECT_EQ(width, r[4]->property("minimum_width").toDouble());
    EXPECT_TRUE(bar_shown(list, "horizontal"));
    for (QQuickItem* row : r) {
        SCOPED_TRACE(row->property("index").toInt());
        EXPECT_EQ(row->width(), width);
        EXPECT_EQ(row->height(), 52);
        EXPECT_EQ(num(row, "radius"), 6);
        QQuickItem* left = one(row, "left_part");
        QQuickItem* line = one(row, "content_line");
        QQuickItem* chip = one(row, "shortcut_chip");
        QQuickItem* shortcut = one(row, "shortcut_text");
        QQuickItem* arrow = one(row, "arrow");
        QQuickItem* phrase = one(row, "phrase");
        // The left part, 28 high, and the 24-high content line are both centred in the 52-pixel
        // row, at y 12 and 14.
        EXPECT_EQ(rect_in(left, row), QRectF(12, 12, left->width(), 28));
        EXPECT_EQ(rect_in(line, row), QRectF(12, 14, left->width(), 24));
        // The chip is the shortcut's implicit width plus 8 of padding on each side.
        EXPECT_EQ(rect_in(chip, line), QRectF(0, 0, num(shortcut, "implicitWidth") + 16, 24));
        QRectF s = rect_in(shortcut, chip);
        EXPECT_DOUBLE_EQ(s.x(), (chip->width() - s.width()) / 2);
        EXPECT_DOUBLE_EQ(s.y(), (24 - s.height()) / 2);
        // The arrow follows 8 after the chip, with its implicit width and the line's height.
        EXPECT_EQ(rect_in(arrow, line), QRectF(chip->width() + 8, 0, num(arrow, "implicitWidth"), 24));
        QRectF p = rect_in(phrase, line);
        // The phrase starts 8 after the arrow and ends at the left part's right edge.
        EXPECT_EQ(p.x(), chip->width() + 8 + arrow->width() + 8);
        EXPECT_EQ(p.right(), left->width());
        // Both buttons 32 square at the right end, 12 from it, from row y 12 to 44.
        EXPECT_EQ(rect_in(one(row, "switch_button"), row), QRectF(width - 84, 12, 32, 32));
        EXPECT_EQ(rect_in(one(row, "remove_button"), row), QRectF(width - 44, 12, 32, 32));
    }
    auto phrase = [&](int i) { return one(r[i], "phrase"); };
    // A short phrase keeps its width; the free space lies between the parts.
    EXPECT_EQ(phrase(0)->width(), num(phrase(0), "implicitWidth"));
    EXPECT_FALSE(phrase(0)->property("truncated").toBool());
    // A long one is cut with an ellipsis, and so is the one next to the long shortcut.
    EXPECT_TRUE(phrase(1)->property("truncated").toBool());
    // A truncated phrase stretches the left part up to 12 before the 72 pixels the two buttons
    // take.
    EXPECT_EQ(rect_in(one(r[1], "left_part"), r[1]).right(), width - 12 - 72 - 12);
    EXPECT_TRUE(phrase(4)->property("truncated").toBool());
    // Even beside the long shortcut, the phrase keeps some width, showing the start of the text
    // and the ellipsis.
    EXPECT_GT(phrase(4)->width(), 0);
    // An empty shortcut still shows its chip, 16 wide; an empty phrase takes no room.
    EXPECT_EQ(one(r[2], "shortcut_chip")->width(), 16);
    EXPECT_EQ(phrase(3)->width(), 0);
    // With no phrase, the left part shrinks below the width of a row with a short phrase.
    EXPECT_LT(one(r[3], "left_part")->width(), one(r[0], "left_part")->width());
}

TEST_F(HelpAndTemplates, TemplateRowSwitchAndRemoveLookByStateHoverAndTheme) {
    page_ = show("templates");
    w->set_templates(QList<TemplateItem>{{"on", "enabled", true}, {"off", "disabled", false}});
    frame();
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    struct Case {
        bool dark;
        int row;  // 0 enabled, 1 disabled
        bool hovered;
        QColor background;
        const char* glyph;
        QColor glyph_colour;
    };
    // Each case combines a theme, the enabled or disabled row and the hover state, with the
    // background, glyph and glyph colour expected for it.
    const Case cases[] = {
        {false, 0, false, "#4CAF50", "✓", "#FFFFFF"}, {false, 0, true, "#5CB85C", "✓", "#FFFFFF"},
        {false, 1, false, "#F5F5F5", "○", "#757575"}, {false, 1, true, "#BDBDBD", "○", "#757575"},
        {true, 0, false, "#66BB6A", "✓", "#003C8F"},  {true, 0, true, "#81C784", "✓", "#003C8F"},
        {true, 1, false, "#2D2D2D", "○", "#9E9E9E"},  {true, 1, true, "#616161", "○", "#9E9E9E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dark ? "dark" : "light") << " row " << c.row
                                        << (c.hovered ? " hovered" : ""));
        set_dark(c.dark);
        QQuickItem* button = one(r[c.row], "switch_button");
        QQuickItem* glyph = one(r[c.row], "switch_glyph");
        // Pointing at the title takes hover away from the button, giving its resting colour.
        hover(c.hovered ? button : in_page("templates_title"));
        // The background may be animating, so the test waits for it to settle before comparing.
        EXPECT_TRUE(settles_on(button, c.background)) << colour(button).name().toStdString();
        EXPECT_EQ(glyph->property("text").toString(), c.glyph);
        EXPECT_EQ(colour(glyph), c.glyph_colour);
        QImage img = frame();
        QRect b = scene_rect(button).toRect();
        // Three pixels in at mid-height lies inside the rounded button, clear of its glyph.
        EXPECT_EQ(img.pixelColor(b.left() + 3, b.center().y()), c.background);
    }

    // Remove button: surface, and #FFEBEE / #4A2020 under the pointer; the cross keeps the
    // theme's red in both states.
    QQuickItem* remove = one(r[0], "remove_button");
    QQuickItem* cross = one(r[0], "remove_cross");
    struct Remove {
        bool dark, hovered;
        QColor background, cross;
    };
    // The light rows hover after resting and the dark rows before, so both directions of the hover
    // change are animated in each theme.
    const Remove looks[] = {{false, false, "#F5F5F5", "#F44336"}, {false, true, "#FFEBEE", "#F44336"},
                            {true, true, "#4A2020", "#EF5350"}, {true, false, "#2D2D2D", "#EF5350"}};
    for (const auto& l : looks) {
        SCOPED_TRACE(testing::Message() << (l.dark ? "dark" : "light") << (l.hovered ? " hovered" : ""));
        set_dark(l.dark);
        hover(l.hovered ? remove : in_page("templates_title"));
        EXPECT_TRUE(settles_on(remove, l.background)) << colour(remove).name().toStdString();
        EXPECT_EQ(colour(cross), l.cross);
        const QImage img = frame();
        const QRect b = scene_rect(remove).toRect();
        EXPECT_EQ(img.pixelColor(b.left() + 2, b.top() + 2), l.background);
        // The cross's strokes, clear of the rounded corners.
        EXPECT_EQ(glyphs_not_in(img, b.adjusted(4, 4, -4, -4), l.background, l.cross, false), "");
    }
}

TEST_F(HelpAndTemplates, TemplatesPixelsInLightAndDark) {
    page_ = show("templates");
    w->set_templates(QList<TemplateItem>{{"ty", "Thank you!", true}});
    // Parks the pointer at the window's corner, away from the row, so both buttons show their
    // resting colours.
    QTest::mouseMove(win, {1, 1});
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        set_dark(dark);
        Theme& t = w->theme();
        QQuickItem* row = rows().at(0);
        QQuickItem* sw = one(row, "switch_button");
        // The theme switch may animate the button colours; the ASSERT stops the pixel checks if
        // they never settle.
        ASSERT_TRUE(settles_on(sw, t.theme_color_green()));
        ASSERT_TRUE(settles_on(one(row, "remove_button"), t.theme_color_surface()));
        QImage img = frame();
        QPoint origin = scene_rect(page_).topLeft().toPoint();
        EXPECT_EQ(img.pixelColor(origin + QPoint(8, 8)), t.theme_color_panel());
        for (const char* card : {"explanation_card", "list_card"}) {
            QRect c = scene_rect(in_page(card)).toRect();
            EXPECT_EQ(img.pixelColor(c.right() - 8, c.top() + 8), t.theme_color_surface()) << card;
        }
        QRect rr = scene_rect(row).toRect();
        // Four pixels inside the row's left edge, at mid-height, the row shows the panel colour.
        EXPECT_EQ(img.pixelColor(rr.left() + 4, rr.center().y()), t.theme_color_panel());
        QRect chip = scene_rect(one(row, "shortcut_chip")).toRect();
        // Two pixels inside the chip's left edge, clear of its text.
        EXPECT_EQ(img.pixelColor(chip.left() + 2, chip.center().y()), t.theme_color_blue_inverse());
        QRect s = scene_rect(sw).toRect();
        EXPECT_EQ(img.pixelColor(s.left() + 3, s.center().y()), t.theme_color_green());
        QRect rm = scene_rect(one(row, "remove_button")).toRect();
        EXPECT_EQ(img.pixelColor(rm.left() + 3, rm.center().y()), t.theme_color_surface());
        EXPECT_EQ(colour(in_page("templates_title")), t.theme_color_text());
        EXPECT_EQ(colour(in_page("explanation")), t.theme_color_grey());
        EXPECT_EQ(colour(one(row, "shortcut_text")), t.theme_color_blue());
        EXPECT_EQ(colour(one(row, "arrow")), t.theme_color_grey());
        EXPECT_EQ(colour(one(row, "phrase")), t.theme_color_text());
    }
    // The empty state's line follows the theme at once.
    w->set_templates(QList<TemplateItem>{});
    frame();
    QQuickItem* message = in_page("empty_message");
    EXPECT_EQ(colour(message), w->theme().theme_color_grey());
    set_dark(false);
    EXPECT_EQ(colour(message), w->theme().theme_color_grey());
}

TEST_F(HelpAndTemplates, TemplateRowTextsExposedToAccessibility) {
    page_ = show("templates");
    // The phrase carries markup, which must be exposed and shown literally.
    w->set_templates(QList<TemplateItem>{{"ty", "Thank <b>you</b>!", false}});
    frame();
    QQuickItem* row = rows().at(0);
    // Each text in the row must be a plain-text static text whose accessible name is its exact
    // text.
    const std::pair<const char*, QString> expected[] = {
        {"shortcut_text", "ty"}, {"arrow", "→"}, {"phrase", "Thank <b>you</b>!"},
        {"switch_glyph", "○"}, {"remove_cross", "×"}};
    for (const auto& [name, label] : expected) {
        QAccessibleInterface* iface = accessible(one(row, name));
        ASSERT_NE(iface, nullptr) << name;
        EXPECT_EQ(iface->role(), QAccessible::StaticText) << name;
        EXPECT_EQ(iface->text(QAccessible::Name), label) << name;
        EXPECT_EQ(one(row, name)->property("textFormat").toInt(), int(Qt::PlainText)) << name;
    }
    // The add button is a button whose press action runs its (empty) click.
    QSignalSpy added(w.get(), &AppWindow::add_template);
    QAccessibleInterface* button = accessible(in_page("add_template_button"));
    ASSERT_NE(button->actionInterface(), nullptr);
    // Pressing through the accessibility action interface goes through the same click, and
    // add_template still does not fire.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(added.count(), 0);
}

}  // namespace
