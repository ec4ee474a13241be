// The window object's contract: defaults, change notification, list models, callbacks; and
// the Theme's dark flag and colour pairs.
#include <gmock/gmock.h>

#include <QMetaProperty>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"
#include "window/translations.h"

using namespace zyq::app;

namespace {

// One scalar property of the window object: its name, the value a freshly made object reads, and a
// second value of the same type. The second value must differ from the first, or the notify-once
// check after writing it cannot pass.
struct Default {
    const char* name;
    QVariant value;
    QVariant other;  // a different value of the same type
};

// This table drives two tests. One checks defaults and notifications row by row. The other
// compares these names with the object's declared properties, so a new scalar property needs a row
// here or EveryPropertyIsCovered fails.
const std::vector<Default> kScalarDefaults = {
    {"app_version", QString(), QString("2.1.0")},
    {"has_microphone", true, false},
    {"selected_device_index", 0, 3},
    {"silence_timeout_ms", 500, 1500},
    {"show_recognition_notifications", true, false},
    {"auto_stop_enabled", true, false},
    {"ui_language", 0, 1},
    {"current_page", QString("dashboard"), QString("settings")},
    {"is_logged_in", false, true},
    {"user_name", QString(), QString("Ann")},
    {"is_recording", false, true},
    {"status_text", QString("Ready"), QString("Stopping...")},
    {"last_text", QString(), QString("Hello ")},
    {"last_text_time", QString(), QString("12:00:01")},
    {"selected_language", QString("ru-RU"), QString("en-US")},
    {"selected_language_name", QString(), QString("English")},
    {"selected_language_index", 0, 2},
    {"update_available", false, true},
    {"update_version", QString(), QString("2.0.1")},
    {"update_download_url", QString(), QString("https://example.invalid/d")},
    {"show_forgotten_warning", false, true},
    {"warning_countdown", 30, 10},
    {"login_state", 0, 2},
    {"login_url", QString(), QString("http://127.0.0.1/a")},
};

// Returns a model's rows, or the single row "<null>" when the pointer is null. A missing model
// then fails the list comparison with a readable value instead of crashing.
QStringList string_rows(const StringListModel* m) { return m ? m->rows() : QStringList{"<null>"}; }

// The translation is selected first because the status_text row expects "Ready", which the
// StatusText test shows is a default that follows the chosen translation.
TEST(WindowObject, ScalarPropertiesStartAtTheirDefaultsAndNotifyOnlyOnChange) {
    register_translations();
    ASSERT_TRUE(select_translation(""));
    AppWindow w;
    for (const auto& d : kScalarDefaults) {
        SCOPED_TRACE(d.name);
        // A name missing from the meta-object gives -1, so the check below stops this row before
        // property() is handed a bad index.
        int idx = w.metaObject()->indexOfProperty(d.name);
        ASSERT_GE(idx, 0);
        QMetaProperty prop = w.metaObject()->property(idx);
        ASSERT_TRUE(prop.hasNotifySignal());
        ASSERT_TRUE(prop.isWritable());
        EXPECT_EQ(prop.read(&w), d.value);

        // The spy is made after the default is read, so it counts only the writes below. Writing
        // the value already held emits nothing, the other value emits once, and repeating that
        // value still leaves the count at one.
        QSignalSpy spy(&w, prop.notifySignal());
        prop.write(&w, d.value);
        EXPECT_EQ(spy.count(), 0);
        prop.write(&w, d.other);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(prop.read(&w), d.other);
        prop.write(&w, d.other);
        EXPECT_EQ(spy.count(), 1);
    }
}

// Starting at propertyOffset skips the properties inherited from QObject, such as objectName.
// After both lists are sorted, any extra or missing declared property makes them unequal.
TEST(WindowObject, EveryPropertyIsCovered) {
    AppWindow w;
    const QStringList models{"audio_devices", "all_languages", "language_names",
                             "filtered_languages", "recent_languages", "templates"};
    QStringList names;
    for (int i = w.metaObject()->propertyOffset(); i < w.metaObject()->propertyCount(); ++i)
        names << w.metaObject()->property(i).name();
    QStringList expected = models;
    for (const auto& d : kScalarDefaults) expected << d.name;
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);
}

// Each list model has fixed starting rows: one placeholder row for devices and language names, and
// nothing for the rest.
TEST(WindowObject, ListModelsHaveTheirDefaultRowsAndChangeByObject) {
    AppWindow w;
    EXPECT_EQ(string_rows(w.get_audio_devices()), QStringList{"Default Microphone"});
    EXPECT_EQ(string_rows(w.get_language_names()), QStringList{"Loading..."});
    EXPECT_EQ(string_rows(w.get_recent_languages()), QStringList{});
    EXPECT_EQ(w.get_all_languages()->count(), 0);
    EXPECT_EQ(w.get_filtered_languages()->count(), 0);
    EXPECT_EQ(w.get_templates()->count(), 0);

    // The QPointer holds the first model so the test can later see whether it was destroyed.
    QSignalSpy spy(&w, &AppWindow::recent_languages_changed);
    QPointer<StringListModel> first = w.get_recent_languages();
    // The same rows in a new object still count as a change: views rebuild by object.
    w.set_recent_languages(QList<QString>{});
    EXPECT_EQ(spy.count(), 1);
    // The model must be a different object after the replacement, even though its rows are the
    // same.
    EXPECT_NE(w.get_recent_languages(), first.data());
    // A model passed in directly becomes the window's child. Setting the same pointer twice
    // notifies only once, so the count goes from 1 to 2, not 3.
    auto* model = new StringListModel({"en-US", "de-DE"});
    w.set_recent_languages(model);
    w.set_recent_languages(model);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(model->parent(), &w);
    EXPECT_EQ(model->at(1), "de-DE");

    w.set_all_languages(QList<LanguageItem>{{"ru-RU", "Russian"}, {"en-US", "English"}});
    auto* langs = w.get_all_languages();
    EXPECT_EQ(langs->rowCount(), 2);
    EXPECT_EQ(langs->data(langs->index(1), LanguageItemModel::CodeRole).toString(), "en-US");
    EXPECT_EQ(langs->data(langs->index(1), LanguageItemModel::NameRole).toString(), "English");
    // Row 2 lies past the two rows set above, so data() gives an invalid QVariant rather than a
    // value.
    EXPECT_FALSE(langs->data(langs->index(2), LanguageItemModel::CodeRole).isValid());
    // QML delegates reach the roles by these names, so the name mapping is checked along with the
    // data.
    EXPECT_EQ(langs->roleNames().value(LanguageItemModel::CodeRole), "code");

    w.set_templates(QList<TemplateItem>{{"brb", "be right back", true}});
    auto* t = w.get_templates();
    EXPECT_EQ(t->data(t->index(0), TemplateItemModel::ExpansionRole).toString(), "be right back");
    EXPECT_TRUE(t->data(t->index(0), TemplateItemModel::EnabledRole).toBool());

    // The replaced model goes away once the event loop has run, not under a view's feet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer turns null only when the first model is destroyed. This proves that flushing
    // the deferred deletes disposed of it.
    EXPECT_TRUE(first.isNull());
}

// Selecting the "ru" translation re-emits status_text_changed, and the default text comes back
// translated.
TEST(WindowObject, StatusTextShowsTranslatedReadyUntilFirstSet) {
    register_translations();
    AppWindow w;
    QSignalSpy spy(&w, &AppWindow::status_text_changed);
    ASSERT_TRUE(select_translation("ru"));
    EXPECT_EQ(w.get_status_text(), QString::fromUtf8("Готово"));
    EXPECT_GE(spy.count(), 1);

    // Setting the text it already shows ends the default for good, without a notification.
    int before = spy.count();
    w.set_status_text(QString::fromUtf8("Готово"));
    EXPECT_EQ(spy.count(), before);
    // The text stays Russian after switching to "en", and no signal fires. This shows that the
    // explicit set replaced the translated default.
    ASSERT_TRUE(select_translation("en"));
    EXPECT_EQ(w.get_status_text(), QString::fromUtf8("Готово"));
    EXPECT_EQ(spy.count(), before);
    // Restores the empty translation so later tests in the same process start from the default
    // text.
    ASSERT_TRUE(select_translation(""));
}

// Registering a handler replaces the one before it, so each callback runs at most one handler.
TEST(WindowObject, CallbacksRunTheOneInstalledHandler) {
    AppWindow w;
    w.invoke_toggle_recording();  // no handler: nothing happens

    std::vector<std::string> calls;
    w.on_toggle_recording([&] { calls.push_back("first"); });
    w.on_toggle_recording([&] { calls.push_back("second"); });
    w.invoke_toggle_recording();
    // The second registration replaced the first, so only "second" is recorded.
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    QString shortcut, expansion;
    w.on_add_template([&](const QString& s, const QString& e) { shortcut = s, expansion = e; });
    w.invoke_add_template("brb", "be right back");
    EXPECT_EQ(shortcut, "brb");
    EXPECT_EQ(expansion, "be right back");

    int index = -1;
    w.on_language_combo_selected([&](int i) { index = i; });
    // Calling through the meta-object by name reaches the invoker the same way QML would.
    QMetaObject::invokeMethod(&w, "invoke_language_combo_selected", Q_ARG(int, 4));
    EXPECT_EQ(index, 4);

    // A handler may change the window at once; the change is seen after the call.
    w.on_warning_stop([&] {
        w.set_show_forgotten_warning(false);
        w.set_is_recording(false);
    });
    // Both flags are set true first, so the handler's writes have something to clear.
    w.set_show_forgotten_warning(true);
    w.set_is_recording(true);
    w.invoke_warning_stop();
    EXPECT_FALSE(w.get_show_forgotten_warning());
    EXPECT_FALSE(w.get_is_recording());
}

// Each of the 22 callbacks needs exactly one signal of its own name and a meta-method named
// invoke_ plus that name.
TEST(WindowObject, EveryCallbackHasAnInvokerForQml) {
    const char* callbacks[] = {
        "toggle_recording", "copy_text", "login_clicked", "language_search_changed",
        "language_selected", "language_combo_selected", "audio_device_changed",
        "silence_timeout_changed", "settings_changed", "ui_language_changed", "logout_clicked",
        "add_template", "remove_template", "toggle_template", "navigate", "update_download",
        "warning_continue", "warning_stop", "dismiss_warning", "login_cancelled",
        "open_browser_manually", "copy_login_url"};
    const QMetaObject* mo = &AppWindow::staticMetaObject;
    int found = 0;
    for (const char* name : callbacks) {
        SCOPED_TRACE(name);
        int signals_named = 0;
        bool invoker = false;
        // Starting at methodOffset limits the search to methods AppWindow declares itself.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            QMetaMethod m = mo->method(i);
            if (m.name() == name && m.methodType() == QMetaMethod::Signal) ++signals_named;
            if (m.name() == QByteArray("invoke_") + name && m.methodType() == QMetaMethod::Method)
                invoker = true;
        }
        // One signal of that name: no property's change signal shares it, so on_<name> and
        // &AppWindow::<name> need no overload pick.
        EXPECT_EQ(signals_named, 1);
        bool signal = signals_named == 1;
        EXPECT_TRUE(invoker);
        found += signal && invoker;
    }
    // found reaches 22, the length of the array, only when every name passed both checks.
    EXPECT_EQ(found, 22);
}

// ---- Theme ----

TEST(UiTheme, DarkFlagByChoiceAndDesktopPreference) {
    // Choice 0 follows the desktop, 1 is always light and 2 always dark. The out-of-range choices
    // 3 and -1 read as light even when the desktop is dark.
    struct Case {
        int choice;
        bool desktop_dark;
        bool dark;
    };
    const Case cases[] = {{0, false, false}, {0, true, true},  {1, false, false},
                          {1, true, false},  {2, false, true}, {2, true, true},
                          {3, true, false},  {-1, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << c.choice << " desktop " << c.desktop_dark);
        Theme t;
        t.set_theme_choice(c.choice);
        t.set_desktop_prefers_dark(c.desktop_dark);
        EXPECT_EQ(t.is_dark(), c.dark);
        // Flipping the desktop flag and applying the setters in the other order must give the same
        // result. is_dark depends only on the final pair of values, not on which setter ran last.
        t.set_desktop_prefers_dark(!c.desktop_dark);
        t.set_theme_choice(c.choice);
        t.set_desktop_prefers_dark(c.desktop_dark);
        EXPECT_EQ(t.is_dark(), c.dark);
    }
}

// The defaults are choice 0 with a light desktop, so the theme starts light.
TEST(UiTheme, NotifiesOnlyRealChanges) {
    Theme t;
    EXPECT_EQ(t.theme_choice(), 0);
    EXPECT_FALSE(t.desktop_prefers_dark());
    EXPECT_FALSE(t.is_dark());
    QSignalSpy choice(&t, &Theme::theme_choice_changed);
    QSignalSpy dark(&t, &Theme::is_dark_changed);
    t.set_theme_choice(0);
    EXPECT_EQ(choice.count(), 0);
    t.set_theme_choice(1);  // light while the desktop is light: no colour changes
    EXPECT_EQ(choice.count(), 1);
    EXPECT_EQ(dark.count(), 0);
    t.set_desktop_prefers_dark(true);  // ignored while the choice is light
    EXPECT_EQ(dark.count(), 0);
    // The dark preference stored while the choice was light takes effect now. Returning to choice
    // 0 makes the theme dark, with one notification.
    t.set_theme_choice(0);
    EXPECT_EQ(dark.count(), 1);
    EXPECT_TRUE(t.is_dark());
}

// Each colour property has a dark value under choice 2 and a light value under choice 1, compared
// as full rgba including alpha.
TEST(UiTheme, EveryColourPair) {
    struct Pair {
        const char* name;
        QRgb dark, light;
    };
    const Pair pairs[] = {
        {"theme_color_background", 0xFF121212, 0xFFFAFAFA},
        {"theme_color_red", 0xFFEF5350, 0xFFF44336},
        {"theme_color_black_white", 0xFF000000, 0xFFFFFFFF},
        {"theme_color_deep_blue", 0xFF003C8F, 0xFFFFFFFF},
        {"theme_color_blue", 0xFFBBDEFB, 0xFF0D47A1},
        {"theme_color_card", 0xFF263238, 0xFFFFFFFF},
        {"theme_color_text", 0xFFE0E0E0, 0xFF212121},
        {"theme_color_grey", 0xFF9E9E9E, 0xFF757575},
        {"theme_color_border", 0xFF424242, 0xFFE0E0E0},
        {"theme_color_divider", 0xFF616161, 0xFFBDBDBD},
        {"theme_color_primary", 0xFF90CAF9, 0xFF2196F3},
        {"theme_color_blue_inverse", 0xFF0D47A1, 0xFFBBDEFB},
        {"theme_color_blue_grey", 0xFFB0BEC5, 0xFF607D8B},
        {"theme_color_shadow", 0x40000000, 0x20000000},
        {"theme_color_green", 0xFF66BB6A, 0xFF4CAF50},
        {"theme_color_panel", 0xFF1E1E1E, 0xFFFFFFFF},
        {"theme_color_surface", 0xFF2D2D2D, 0xFFF5F5F5},
        {"theme_color_orange", 0xFFFFA726, 0xFFFF9800},
    };
    Theme t;
    int colours = 0;
    for (int i = t.metaObject()->propertyOffset(); i < t.metaObject()->propertyCount(); ++i)
        colours += QByteArray(t.metaObject()->property(i).name()).startsWith("theme_color_");
    // Counting the theme_color_ properties makes a new colour without a row here fail, not pass
    // unchecked.
    EXPECT_EQ(colours, int(std::size(pairs)));
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        t.set_theme_choice(2);
        EXPECT_EQ(t.property(p.name).value<QColor>().rgba(), p.dark);
        t.set_theme_choice(1);
        EXPECT_EQ(t.property(p.name).value<QColor>().rgba(), p.light);
    }
}

// The two colour operations of the window's states, against the values they give the pages:
// the Sign In button's shades and the faded greys.
TEST(UiTheme, DarkenedAndMadeTransparent) {
    // The expected results of Theme::darkened for two blues at two amounts. The 0x80 row keeps its
    // alpha byte, and black stays black at any amount.
    struct Darkened {
        QRgb from;
        double by;
        QRgb to;
    };
    const Darkened darkened[] = {
        {0xFF2196F3, 0.15, 0xFF1D82D3}, {0xFF2196F3, 0.3, 0xFF1973BB},
        {0xFF90CAF9, 0.15, 0xFF7DB0D9}, {0xFF90CAF9, 0.3, 0xFF6F9BC0},
        {0x802196F3, 0.3, 0x801973BB},  // alpha kept
        {0xFF000000, 0.5, 0xFF000000},
    };
    for (const auto& d : darkened)
        EXPECT_EQ(Theme::darkened(QColor::fromRgba(d.from), d.by).rgba(), d.to) << d.by;
    struct Faded {
        QRgb from;
        double by;
        int alpha;
    };
    // The expected alphas fit the current alpha scaled by 1 − by and rounded. For example, 255 ×
    // 0.7 = 178.5 gives 179, a half-transparent 128 × 0.5 gives 64, by 0 keeps 255, and by 1 gives
    // 0.
    const Faded faded[] = {
        {0xFF757575, 0.3, 179}, {0xFF9E9E9E, 0.5, 128}, {0xFF757575, 0.7, 77},
        {0xFF2196F3, 0.6, 102}, {0x80FFFFFF, 0.5, 64}, {0xFF000000, 0, 255}, {0xFF000000, 1, 0},
    };
    for (const auto& f : faded) {
        const QColor c = Theme::transparent(QColor::fromRgba(f.from), f.by);
        EXPECT_EQ(c.alpha(), f.alpha) << f.by;
        // Only the alpha may change: the red, green and blue stay those of the input.
        EXPECT_EQ(c.rgb(), QColor::fromRgba(f.from).rgb()) << f.by;
    }
}

// The window's palette, bound role by role in QML, is the standard palette of the scheme.
TEST(UiTheme, PaletteRolesFollowTheScheme) {
    // Each palette_ property is paired with the QPalette role it must equal.
    const std::pair<const char*, QPalette::ColorRole> roles[] = {
        {"palette_window", QPalette::Window},
        {"palette_window_text", QPalette::WindowText},
        {"palette_base", QPalette::Base},
        {"palette_alternate_base", QPalette::AlternateBase},
        {"palette_text", QPalette::Text},
        {"palette_button", QPalette::Button},
        {"palette_button_text", QPalette::ButtonText},
        {"palette_bright_text", QPalette::BrightText},
        {"palette_highlight", QPalette::Highlight},
        {"palette_highlighted_text", QPalette::HighlightedText},
        {"palette_light", QPalette::Light},
        {"palette_midlight", QPalette::Midlight},
        {"palette_mid", QPalette::Mid},
        {"palette_dark", QPalette::Dark},
        {"palette_shadow", QPalette::Shadow},
        {"palette_link", QPalette::Link},
        {"palette_link_visited", QPalette::LinkVisited},
        {"palette_tool_tip_base", QPalette::ToolTipBase},
        {"palette_tool_tip_text", QPalette::ToolTipText},
        {"palette_placeholder_text", QPalette::PlaceholderText},
    };
    Theme t;
    QSignalSpy changed(&t, &Theme::is_dark_changed);
    for (bool dark : {true, false}) {
        t.set_theme_choice(dark ? 2 : 1);
        // The reference is the theme's own standard palette for the same darkness. The properties
        // are compared with its Active group, and disabled text with its Disabled group.
        const QPalette p = Theme::standard_palette(dark);
        for (const auto& [name, role] : roles) {
            SCOPED_TRACE(testing::Message() << name << (dark ? " dark" : " light"));
            EXPECT_EQ(t.property(name).value<QColor>(), p.color(QPalette::Active, role));
        }
        EXPECT_EQ(t.property("palette_disabled_text").value<QColor>(),
                  p.color(QPalette::Disabled, QPalette::Text));
    }
    // Two darkness changes are expected: light to dark when the choice becomes 2, and back when it
    // becomes 1.
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
