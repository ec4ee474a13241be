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

struct Default {
    const char* name;
    QVariant value;
    QVariant other;  // a different value of the same type
};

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

QStringList string_rows(const StringListModel* m) { return m ? m->rows() : QStringList{"<null>"}; }

TEST(WindowObject, ScalarPropertiesStartAtTheirDefaultsAndNotifyOnlyOnChange) {
    register_translations();
    ASSERT_TRUE(select_translation(""));
    AppWindow w;
    for (const auto& d : kScalarDefaults) {
        SCOPED_TRACE(d.name);
        int idx = w.metaObject()->indexOfProperty(d.name);
        ASSERT_GE(idx, 0);
        QMetaProperty prop = w.metaObject()->property(idx);
        ASSERT_TRUE(prop.hasNotifySignal());
        ASSERT_TRUE(prop.isWritable());
        EXPECT_EQ(prop.read(&w), d.value);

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

TEST(WindowObject, ListModelsHaveTheirDefaultRowsAndChangeByObject) {
    AppWindow w;
    EXPECT_EQ(string_rows(w.get_audio_devices()), QStringList{"Default Microphone"});
    EXPECT_EQ(string_rows(w.get_language_names()), QStringList{"Loading..."});
    EXPECT_EQ(string_rows(w.get_recent_languages()), QStringList{});
    EXPECT_EQ(w.get_all_languages()->count(), 0);
    EXPECT_EQ(w.get_filtered_languages()->count(), 0);
    EXPECT_EQ(w.get_templates()->count(), 0);

    QSignalSpy spy(&w, &AppWindow::recent_languages_changed);
    QPointer<StringListModel> first = w.get_recent_languages();
    // The same rows in a new object still count as a change: views rebuild by object.
    w.set_recent_languages(QList<QString>{});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_NE(w.get_recent_languages(), first.data());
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
    EXPECT_FALSE(langs->data(langs->index(2), LanguageItemModel::CodeRole).isValid());
    EXPECT_EQ(langs->roleNames().value(LanguageItemModel::CodeRole), "code");

    w.set_templates(QList<TemplateItem>{{"brb", "be right back", true}});
    auto* t = w.get_templates();
    EXPECT_EQ(t->data(t->index(0), TemplateItemModel::ExpansionRole).toString(), "be right back");
    EXPECT_TRUE(t->data(t->index(0), TemplateItemModel::EnabledRole).toBool());

    // The replaced model goes away once the event loop has run, not under a view's feet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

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
    ASSERT_TRUE(select_translation("en"));
    EXPECT_EQ(w.get_status_text(), QString::fromUtf8("Готово"));
    EXPECT_EQ(spy.count(), before);
    ASSERT_TRUE(select_translation(""));
}

TEST(WindowObject, CallbacksRunTheOneInstalledHandler) {
    AppWindow w;
    w.invoke_toggle_recording();  // no handler: nothing happens

    std::vector<std::string> calls;
    w.on_toggle_recording([&] { calls.push_back("first"); });
    w.on_toggle_recording([&] { calls.push_back("second"); });
    w.invoke_toggle_recording();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    QString shortcut, expansion;
    w.on_add_template([&](const QString& s, const QString& e) { shortcut = s, expansion = e; });
    w.invoke_add_template("brb", "be right back");
    EXPECT_EQ(shortcut, "brb");
    EXPECT_EQ(expansion, "be right back");

    int index = -1;
    w.on_language_combo_selected([&](int i) { index = i; });
    QMetaObject::invokeMethod(&w, "invoke_language_combo_selected", Q_ARG(int, 4));
    EXPECT_EQ(index, 4);

    // A handler may change the window at once; the change is seen after the call.
    w.on_warning_stop([&] {
        w.set_show_forgotten_warning(false);
        w.set_is_recording(false);
    });
    w.set_show_forgotten_warning(true);
    w.set_is_recording(true);
    w.invoke_warning_stop();
    EXPECT_FALSE(w.get_show_forgotten_warning());
    EXPECT_FALSE(w.get_is_recording());
}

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
    EXPECT_EQ(found, 22);
}

// ---- Theme ----

TEST(UiTheme, DarkFlagByChoiceAndDesktopPreference) {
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
        t.set_desktop_prefers_dark(!c.desktop_dark);
        t.set_theme_choice(c.choice);
        t.set_desktop_prefers_dark(c.desktop_dark);
        EXPECT_EQ(t.is_dark(), c.dark);
    }
}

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
    t.set_theme_choice(0);
    EXPECT_EQ(dark.count(), 1);
    EXPECT_TRUE(t.is_dark());
}

TEST(UiTheme, EveryColourPair) {
    struct Pair {
        const char* name;
        QRgb dark, light;
    };
    const Pair pairs[] = {
        {"theme_color_background", 0xFF121212, 0xFFFAFAFA},
        {"theme_color_red", 0xFFE57373, 0xFFD32F2F},
        {"theme_color_black_white", 0xFF000000, 0xFFFFFFFF},
        {"theme_color_deep_blue", 0xFF003C8F, 0xFFFFFFFF},
        {"theme_color_blue", 0xFFBBDEFB, 0xFF0D47A1},
        {"theme_color_card", 0xFF263238, 0xFFFFFFFF},
        {"theme_color_text", 0xFFE0E0E0, 0xFF212121},
        {"theme_color_grey", 0xFF9E9E9E, 0xFF707070},
        {"theme_color_border", 0xFF424242, 0xFFE0E0E0},
        {"theme_color_divider", 0xFF616161, 0xFFBDBDBD},
        {"theme_color_primary", 0xFF90CAF9, 0xFF1976D2},
        {"theme_color_blue_inverse", 0xFF0D47A1, 0xFFBBDEFB},
        {"theme_color_blue_grey", 0xFFB0BEC5, 0xFF607D8B},
        {"theme_color_shadow", 0x40000000, 0x20000000},
        {"theme_color_green", 0xFF66BB6A, 0xFF4CAF50},
        {"theme_color_panel", 0xFF1E1E1E, 0xFFFFFFFF},
        {"theme_color_surface", 0xFF2D2D2D, 0xFFF5F5F5},
        {"theme_color_orange", 0xFFFFA726, 0xFFFF9800},
        {"theme_color_primary_hover", 0xFFACD7FB, 0xFF13599E},
        {"theme_color_primary_pressed", 0xFFC2E2FC, 0xFF0E4174},
        {"theme_color_red_hover", 0xFFEC9696, 0xFF9E2323},
        {"theme_color_red_pressed", 0xFFF1B2B2, 0xFF741A1A},
        {"theme_color_green_hover", 0xFF8CCC8F, 0xFF39833C},
        {"theme_color_red_wash", 0xFF433535, 0xFFF1DDDD},
    };
    Theme t;
    int colours = 0;
    for (int i = t.metaObject()->propertyOffset(); i < t.metaObject()->propertyCount(); ++i)
        colours += QByteArray(t.metaObject()->property(i).name()).startsWith("theme_color_");
    EXPECT_EQ(colours, int(std::size(pairs)));
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        t.set_theme_choice(2);
        EXPECT_EQ(t.property(p.name).value<QColor>().rgba(), p.dark);
        t.set_theme_choice(1);
        EXPECT_EQ(t.property(p.name).value<QColor>().rgba(), p.light);
    }
}

// The hover and pressed shades of the filled buttons keep their labels (deep blue: white in
// light, dark blue in dark) at least as readable as the idle colour, at 4.5:1 or more where
// the idle colour reaches it, and each differs from the idle colour.
TEST(UiTheme, StateShadesKeepTheLabelReadable) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto luminance = [&](QColor c) {
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    auto contrast = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    struct Shades {
        const char* idle;
        std::vector<const char*> states;
    };
    const Shades shades[] = {
        {"theme_color_primary", {"theme_color_primary_hover", "theme_color_primary_pressed"}},
        {"theme_color_red", {"theme_color_red_hover", "theme_color_red_pressed"}},
        {"theme_color_green", {"theme_color_green_hover"}},
    };
    Theme t;
    for (int choice : {1, 2}) {
        t.set_theme_choice(choice);
        const QColor label = t.theme_color_deep_blue();
        for (const auto& s : shades) {
            const QColor idle = t.property(s.idle).value<QColor>();
            double previous = contrast(idle, label);
            for (const char* state : s.states) {
                SCOPED_TRACE(testing::Message() << state << (choice == 2 ? " dark" : " light"));
                const QColor c = t.property(state).value<QColor>();
                EXPECT_GE(contrast(c, idle), 1.15);
                EXPECT_GT(contrast(c, label), previous);
                if (contrast(idle, label) >= 4.5) {
                    EXPECT_GE(contrast(c, label), 4.5);
                }
                previous = contrast(c, label);
            }
        }
        // The red cross under the pointer on its wash.
        EXPECT_GE(contrast(t.theme_color_red_hover(), t.theme_color_red_wash()), 4.5);
    }
}

// The window's palette, bound role by role in QML, is the standard palette of the scheme.
TEST(UiTheme, PaletteRolesFollowTheScheme) {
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
        const QPalette p = Theme::standard_palette(dark);
        for (const auto& [name, role] : roles) {
            SCOPED_TRACE(testing::Message() << name << (dark ? " dark" : " light"));
            EXPECT_EQ(t.property(name).value<QColor>(), p.color(QPalette::Active, role));
        }
        EXPECT_EQ(t.property("palette_disabled_text").value<QColor>(),
                  p.color(QPalette::Disabled, QPalette::Text));
    }
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
