#pragma once
// The window-wide theme: the user's choice, the desktop's dark preference, the dark flag
// derived from both and the named colours, each a dark and a light value picked by the flag.
// QML reaches it as the singleton `Theme` of `import Zyq.App`; the controller through
// AppWindow::theme(). UI thread only.

#include <QColor>
#include <QObject>
#include <QPalette>

namespace zyq::app {

// The numbering of the settings' ThemePreference, so values copy across unchanged.
enum class ThemeChoice : int { System = 0, Light = 1, Dark = 2 };

// Q_PROPERTY(QColor name READ name NOTIFY is_dark_changed) and its getter; the values are
// 0xAARRGGBB.
#define ZYQ_THEME_COLOR(name, dark, light)                   \
    Q_PROPERTY(QColor name READ name NOTIFY is_dark_changed) \
public:                                                      \
    QColor name() const { return QColor::fromRgba(is_dark_ ? (dark) : (light)); }

// Q_PROPERTY(QColor name READ name NOTIFY is_dark_changed): one role of standard_palette().
#define ZYQ_THEME_PALETTE_ROLE(name, group, role)            \
    Q_PROPERTY(QColor name READ name NOTIFY is_dark_changed) \
public:                                                      \
    QColor name() const { return standard_palette(is_dark_).color(QPalette::group, QPalette::role); }

class Theme : public QObject {
    Q_OBJECT
    // system 0, light 1, dark 2; any other value counts as light.
    Q_PROPERTY(int theme_choice READ theme_choice WRITE set_theme_choice NOTIFY theme_choice_changed)
    Q_PROPERTY(bool desktop_prefers_dark READ desktop_prefers_dark WRITE set_desktop_prefers_dark
                   NOTIFY desktop_prefers_dark_changed)
    Q_PROPERTY(bool is_dark READ is_dark NOTIFY is_dark_changed)
    // The standard controls' colours for the current scheme, one per palette role
    // (palette_disabled_text: the faded text of disabled controls): the window binds its
    // palette to them, so every control follows the flag from its creation on.
    ZYQ_THEME_PALETTE_ROLE(palette_window, Active, Window)
    ZYQ_THEME_PALETTE_ROLE(palette_window_text, Active, WindowText)
    ZYQ_THEME_PALETTE_ROLE(palette_base, Active, Base)
    ZYQ_THEME_PALETTE_ROLE(palette_alternate_base, Active, AlternateBase)
    ZYQ_THEME_PALETTE_ROLE(palette_text, Active, Text)
    ZYQ_THEME_PALETTE_ROLE(palette_button, Active, Button)
    ZYQ_THEME_PALETTE_ROLE(palette_button_text, Active, ButtonText)
    ZYQ_THEME_PALETTE_ROLE(palette_bright_text, Active, BrightText)
    ZYQ_THEME_PALETTE_ROLE(palette_highlight, Active, Highlight)
    ZYQ_THEME_PALETTE_ROLE(palette_highlighted_text, Active, HighlightedText)
    ZYQ_THEME_PALETTE_ROLE(palette_light, Active, Light)
    ZYQ_THEME_PALETTE_ROLE(palette_midlight, Active, Midlight)
    ZYQ_THEME_PALETTE_ROLE(palette_mid, Active, Mid)
    ZYQ_THEME_PALETTE_ROLE(palette_dark, Active, Dark)
    ZYQ_THEME_PALETTE_ROLE(palette_shadow, Active, Shadow)
    ZYQ_THEME_PALETTE_ROLE(palette_link, Active, Link)
    ZYQ_THEME_PALETTE_ROLE(palette_link_visited, Active, LinkVisited)
    ZYQ_THEME_PALETTE_ROLE(palette_tool_tip_base, Active, ToolTipBase)
    ZYQ_THEME_PALETTE_ROLE(palette_tool_tip_text, Active, ToolTipText)
    ZYQ_THEME_PALETTE_ROLE(palette_placeholder_text, Active, PlaceholderText)
    ZYQ_THEME_PALETTE_ROLE(palette_disabled_text, Disabled, Text)

    ZYQ_THEME_COLOR(theme_color_background, 0xFF121212, 0xFFFAFAFA)
    ZYQ_THEME_COLOR(theme_color_red, 0xFFEF5350, 0xFFF44336)
    ZYQ_THEME_COLOR(theme_color_black_white, 0xFF000000, 0xFFFFFFFF)
    ZYQ_THEME_COLOR(theme_color_deep_blue, 0xFF003C8F, 0xFFFFFFFF)
    ZYQ_THEME_COLOR(theme_color_blue, 0xFFBBDEFB, 0xFF0D47A1)
    ZYQ_THEME_COLOR(theme_color_card, 0xFF263238, 0xFFFFFFFF)
    ZYQ_THEME_COLOR(theme_color_text, 0xFFE0E0E0, 0xFF212121)
    ZYQ_THEME_COLOR(theme_color_grey, 0xFF9E9E9E, 0xFF757575)
    ZYQ_THEME_COLOR(theme_color_border, 0xFF424242, 0xFFE0E0E0)
    ZYQ_THEME_COLOR(theme_color_divider, 0xFF616161, 0xFFBDBDBD)
    ZYQ_THEME_COLOR(theme_color_primary, 0xFF90CAF9, 0xFF2196F3)
    ZYQ_THEME_COLOR(theme_color_blue_inverse, 0xFF0D47A1, 0xFFBBDEFB)
    ZYQ_THEME_COLOR(theme_color_blue_grey, 0xFFB0BEC5, 0xFF607D8B)
    ZYQ_THEME_COLOR(theme_color_shadow, 0x40000000, 0x20000000)
    ZYQ_THEME_COLOR(theme_color_green, 0xFF66BB6A, 0xFF4CAF50)
    ZYQ_THEME_COLOR(theme_color_panel, 0xFF1E1E1E, 0xFFFFFFFF)
    ZYQ_THEME_COLOR(theme_color_surface, 0xFF2D2D2D, 0xFFF5F5F5)
    ZYQ_THEME_COLOR(theme_color_orange, 0xFFFFA726, 0xFFFF9800)

public:
    explicit Theme(QObject* parent = nullptr);

    int theme_choice() const { return choice_; }
    void set_theme_choice(int choice);
    bool desktop_prefers_dark() const { return desktop_dark_; }
    void set_desktop_prefers_dark(bool dark);
    bool is_dark() const { return is_dark_; }

    // The two colour operations the window's states use. Darkened by f: hue, saturation and
    // alpha kept, the HSV value divided by 1 + f (so each channel divided, then rounded).
    // Made transparent by f: the alpha multiplied by 1 - f and rounded, halves away from zero.
    Q_INVOKABLE static QColor darkened(QColor c, double f);
    Q_INVOKABLE static QColor transparent(QColor c, double f);

    // The standard controls' palette for a scheme: complete, so nothing falls back to the
    // desktop's own scheme.
    static QPalette standard_palette(bool dark);

signals:
    void theme_choice_changed();
    void desktop_prefers_dark_changed();
    void is_dark_changed();

private:
    void update_dark();

    int choice_ = int(ThemeChoice::System);
    bool desktop_dark_ = false;
    bool is_dark_ = false;
};

#undef ZYQ_THEME_COLOR
#undef ZYQ_THEME_PALETTE_ROLE

}  // namespace zyq::app
