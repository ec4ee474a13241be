#include "services/typer/paste.h"

#include <QString>
#include <array>
#include <chrono>
#include <thread>

#include "logging/log.h"
#include "services/typer/typer.h"

namespace zyq::typer {

namespace {

constexpr std::array<std::string_view, 30> kTerminals = {
    "kitty",        "konsole",        "gnome-terminal", "gnome-terminal-server",
    "alacritty",    "terminator",     "tilix",          "xterm",
    "urxvt",        "rxvt",           "st",             "st-256color",
    "xfce4-terminal", "mate-terminal", "lxterminal",    "terminology",
    "sakura",       "guake",          "tilda",          "yakuake",
    "wezterm",      "wezterm-gui",    "foot",           "rio",
    "cool-retro-term", "qterminal",   "deepin-terminal", "kgx",
    "blackbox",     "ptyxis"};

// How long after the paste keys' 50 ms pause a window may still take to fetch the text.
constexpr std::chrono::milliseconds kReadGrace{1000};

log::Value err(const Error& e) { return log::Value::name(e.full()); }

}  // namespace

bool is_terminal_class(std::string_view window_class) {
    if (window_class.empty()) return false;
    std::string lower = QString::fromUtf8(window_class.data(), qsizetype(window_class.size()))
                            .toLower()
                            .toStdString();
    for (std::string_view entry : kTerminals)
        if (lower.find(entry) != std::string::npos) return true;
    return false;
}

std::optional<std::string> detect_window_class(KeySynthesizer& synth) {
    if (auto cls = synth.focused_window_class()) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (x11)", {"class", *cls});
        return cls;
    }
    ZYQ_DEBUG(kTarget, "Could not detect window class");
    return std::nullopt;
}

bool paste_text(KeySynthesizer& synth, ClipboardAccess& clipboard, const std::string& text,
                const PasteDeadline* until) {
    using namespace std::chrono_literals;
    ZYQ_DEBUG(kTarget, "Using clipboard paste for text input");
    if (auto opened = clipboard.open(); !opened) {
        ZYQ_ERROR(kTarget, "Failed to access clipboard: {e:?}", {"e", err(opened.error())});
        return true;
    }
    std::optional<std::string> previous;
    if (auto current = clipboard.text()) previous = std::move(current.value());

    if (auto written = clipboard.set_text(text); !written) {
        ZYQ_ERROR(kTarget, "Failed to set clipboard text: {e:?}", {"e", err(written.error())});
        clipboard.close();
        return true;
    }
    std::this_thread::sleep_for(10ms);

    std::optional<std::string> cls = detect_window_class(synth);
    const bool terminal = cls && is_terminal_class(*cls);
    if (terminal) ZYQ_DEBUG(kTarget, "Terminal detected, using Ctrl+Shift+V");

    // While the user holds a key, the paste keys would mix with it: a held Shift or Alt turns
    // Ctrl+V into another combination, and while a global hotkey's key is down (F10 of
    // Ctrl+F10) its passive grab sends the paste keys to the grabbing client instead of the
    // focused window, and the text is lost.
    synth.wait_for_keys_released(kReadGrace);
    if (until && until->passed()) {
        if (previous && clipboard.holds_own_text()) (void)clipboard.set_text(*previous);
        clipboard.close();
        return false;
    }
    if (auto r = synth.press(kControlL); !r) {
        ZYQ_ERROR(kTarget, "Failed to press modifier: {e:?}", {"e", err(r.error())});
        clipboard.close();
        return true;
    }
    if (terminal) {
        if (auto r = synth.press(kShiftL); !r) {
            ZYQ_ERROR(kTarget, "Failed to press Shift: {e:?}", {"e", err(r.error())});
            (void)synth.release(kControlL);
            clipboard.close();
            return true;
        }
    }
    if (auto r = synth.click(char_keysym(U'v')); !r)
        ZYQ_ERROR(kTarget, "Failed to press V: {e:?}", {"e", err(r.error())});
    if (terminal) (void)synth.release(kShiftL);
    if (auto r = synth.release(kControlL); !r)
        ZYQ_ERROR(kTarget, "Failed to release modifier: {e:?}", {"e", err(r.error())});

    std::this_thread::sleep_for(50ms);
    // Replacing the text before the window has fetched it (with the previous text, or with the
    // next paste when there was none) would paste that instead: a busy window gets a little longer.
    (void)clipboard.wait_until_read(kReadGrace);
    // Whatever was put on the clipboard since (a Copy in our window, another program) stays.
    if (previous) {
        if (clipboard.holds_own_text()) {
            (void)clipboard.set_text(*previous);
        } else {
            ZYQ_DEBUG(kTarget, "Clipboard changed since the paste, previous text not put back");
        }
    }
    clipboard.close();
    return true;
}

}  // namespace zyq::typer
