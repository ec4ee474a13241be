#include "window/theme.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace zyq::app {

Theme::Theme(QObject* parent) : QObject(parent) {}

void Theme::set_theme_choice(int choice) {
    if (choice == choice_) return;
    choice_ = choice;
    emit theme_choice_changed();
    update_dark();
}

void Theme::set_desktop_prefers_dark(bool dark) {
    if (dark == desktop_dark_) return;
    desktop_dark_ = dark;
    emit desktop_prefers_dark_changed();
    update_dark();
}

void Theme::update_dark() {
    bool dark = false;
    switch (ThemeChoice(choice_)) {
        case ThemeChoice::Dark: dark = true; break;
        case ThemeChoice::System: dark = desktop_dark_; break;
        default: dark = false; break;
    }
    if (dark == is_dark_) return;
    is_dark_ = dark;
    emit is_dark_changed();
}

namespace {

// Nearest integer, halves away from zero; the nudge keeps a product such as 255 × 0.7, which
// binary floating point holds as 178.4999..., on the half it stands for.
int round_channel(double v) { return int(std::lround(v + (v < 0 ? -1e-9 : 1e-9))); }

}  // namespace

QColor Theme::darkened(QColor c, double f) {
    auto d = [f](int v) { return round_channel(v / (1 + f)); };
    return QColor(d(c.red()), d(c.green()), d(c.blue()), c.alpha());
}

QColor Theme::transparent(QColor c, double f) {
    c.setAlpha(std::clamp(round_channel(c.alpha() * (1 - f)), 0, 255));
    return c;
}

QPalette Theme::standard_palette(bool dark) {
    struct Roles {
        QRgb window, window_text, base, alternate_base, text, button, button_text, bright_text,
            highlight, highlighted_text, light, midlight, mid, dark, shadow, link, tooltip_base,
            tooltip_text, placeholder;
    };
    // The default text colour of the style: white when dark, black at 90 % when light. Mid is
    // the scroll bars' handle: a mid grey in the dark scheme, so it shows on the dark panels.
    // Highlighted rows and placeholders keep 4.5:1 with their text and background.
    static constexpr Roles kDark{0xFF1E1E1E, 0xFFFFFFFF, 0xFF2D2D2D, 0xFF262626, 0xFFFFFFFF,
                                 0xFF353535, 0xFFFFFFFF, 0xFFFF5252, 0xFF1976D2, 0xFFFFFFFF,
                                 0xFF505050, 0xFF424242, 0xFF7A7A7A, 0xFF1A1A1A, 0xFF000000,
                                 0xFF90CAF9, 0xFF2D2D2D, 0xFFFFFFFF, 0x80FFFFFF};
    static constexpr Roles kLight{0xFFFAFAFA, 0xE6000000, 0xFFFFFFFF, 0xFFF5F5F5, 0xE6000000,
                                  0xFFEFEFEF, 0xE6000000, 0xFFFFFFFF, 0xFF1976D2, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFE3E3E3, 0xFFA0A0A0, 0xFF9F9F9F, 0xFF767676,
                                  0xFF0D47A1, 0xFFFFFFDC, 0xE6000000, 0x8A000000};
    const Roles& r = dark ? kDark : kLight;
    auto c = [](QRgb v) { return QColor::fromRgba(v); };
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c(r.window));
        p.setColor(group, QPalette::WindowText, c(r.window_text));
        p.setColor(group, QPalette::Base, c(r.base));
        p.setColor(group, QPalette::AlternateBase, c(r.alternate_base));
        p.setColor(group, QPalette::Text, c(r.text));
        p.setColor(group, QPalette::Button, c(r.button));
        p.setColor(group, QPalette::ButtonText, c(r.button_text));
        p.setColor(group, QPalette::BrightText, c(r.bright_text));
        p.setColor(group, QPalette::Highlight, c(r.highlight));
        p.setColor(group, QPalette::HighlightedText, c(r.highlighted_text));
        p.setColor(group, QPalette::Light, c(r.light));
        p.setColor(group, QPalette::Midlight, c(r.midlight));
        p.setColor(group, QPalette::Mid, c(r.mid));
        p.setColor(group, QPalette::Dark, c(r.dark));
        p.setColor(group, QPalette::Shadow, c(r.shadow));
        p.setColor(group, QPalette::Link, c(r.link));
        p.setColor(group, QPalette::LinkVisited, c(r.link));
        p.setColor(group, QPalette::ToolTipBase, c(r.tooltip_base));
        p.setColor(group, QPalette::ToolTipText, c(r.tooltip_text));
        p.setColor(group, QPalette::PlaceholderText, c(r.placeholder));
    }
    // Disabled controls read as faded in both schemes.
    QColor faded = c(r.window_text);
    faded.setAlphaF(0.4f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faded);
    return p;
}

}  // namespace zyq::app
