#include "services/typer/paste.h"

#include <xcb/xcb.h>

#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "logging/log.h"
#include "services/typer/typer.h"
#include "process/run.h"
#include "utf8.h"
#include "x11/display_connection.h"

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

// A window-class probe answers at once; one that hangs must not hold up the paste.
constexpr std::chrono::seconds kProbeLimit{2};

// Runs a probe command without a shell and gives its standard output when it exits with
// success and the output is UTF-8; a probe that cannot run gives nothing.
std::optional<std::string> run_probe(const char* program, const std::vector<std::string>& args) {
    process::Outcome r = process::run(program, args, kProbeLimit);
    if (!r.succeeded() || !is_valid_utf8(r.out)) return std::nullopt;
    return std::move(r.out);
}

std::optional<std::string> trimmed_class(const std::optional<std::string>& out) {
    if (!out) return std::nullopt;
    QString cls = QString::fromStdString(*out).trimmed();
    if (cls.isEmpty()) return std::nullopt;
    return cls.toStdString();
}

// The text between the first `marker` in `text` and the next double quote.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view marker) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    size_t begin = at + marker.size();
    size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(begin, end - begin);
}

xcb_atom_t intern(xcb_connection_t* conn, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 1, uint16_t(name.size()), name.data()), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The class part of WM_CLASS of the window that the root's _NET_ACTIVE_WINDOW names: what
// "xdotool getactivewindow getwindowclassname" prints, for xdotool releases without that
// command (Debian 12's among them).
std::optional<std::string> x11_active_window_class() {
    auto connected = x11::connect_display();
    if (!connected) return std::nullopt;
    xcb_connection_t* conn = *connected;
    std::optional<std::string> cls;
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        const xcb_atom_t active = intern(conn, "_NET_ACTIVE_WINDOW");
        xcb_window_t window = XCB_NONE;
        if (active != XCB_ATOM_NONE) {
            auto* reply = xcb_get_property_reply(
                conn, xcb_get_property(conn, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
                window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
            std::free(reply);
        }
        if (window != XCB_NONE) {
            auto* reply = xcb_get_property_reply(
                conn,
                xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr);
            if (reply && reply->format == 8) {
                // Two NUL-ended strings: the instance name, then the class.
                std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                       size_t(xcb_get_property_value_length(reply)));
                size_t split = value.find('\0');
                if (split != std::string_view::npos) {
                    std::string_view klass = value.substr(split + 1);
                    klass = klass.substr(0, klass.find('\0'));
                    if (!klass.empty() && is_valid_utf8(klass)) cls = std::string(klass);
                }
            }
            std::free(reply);
        }
    }
    xcb_disconnect(conn);
    return cls;
}

// While the user holds a key, the paste keys would mix with it: a held Shift or Alt turns
// Ctrl+V into another combination, and while a global hotkey's key is down (F10 of Ctrl+F10)
// its passive grab sends the paste keys to the grabbing client instead of the focused window,
// and the text is lost. Waits, at most `limit`, until no key is down. Without an X display
// there is nothing to wait for.
void wait_for_keys_released(std::chrono::milliseconds limit) {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool held = false;
        if (auto* keys = xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr)) {
            for (int code = 8; code < 256 && !held; ++code) held = keys->keys[code / 8] >> (code % 8) & 1;
            std::free(keys);
        }
        if (!held || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_disconnect(conn);
}

}  // namespace

std::optional<std::string> sway_focused_class(std::string_view tree) {
    size_t focused = tree.find(R"("focused":true)");
    if (focused == std::string_view::npos) return std::nullopt;
    size_t begin = focused >= 500 ? focused - 500 : 0;
    size_t end = std::min(tree.size(), focused + 100);
    std::string_view window = tree.substr(begin, end - begin);
    if (auto app_id = quoted_after(window, R"("app_id":")");
        app_id && !app_id->empty() && *app_id != "null")
        return std::string(*app_id);
    if (auto cls = quoted_after(window, R"("class":")")) return std::string(*cls);
    return std::nullopt;
}

std::optional<std::string> hyprland_active_class(std::string_view answer) {
    if (auto cls = quoted_after(answer, R"("class":")")) return std::string(*cls);
    return std::nullopt;
}

bool is_terminal_class(std::string_view window_class) {
    if (window_class.empty()) return false;
    std::string lower = QString::fromUtf8(window_class.data(), qsizetype(window_class.size()))
                            .toLower()
                            .toStdString();
    for (std::string_view entry : kTerminals)
        if (lower.find(entry) != std::string::npos) return true;
    return false;
}

std::optional<std::string> detect_window_class() {
    const std::vector<std::string> active{"getactivewindow", "getwindowclassname"};
    if (auto cls = trimmed_class(run_probe("xdotool", active))) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (xdotool)", {"class", *cls});
        return cls;
    }
    if (auto cls = trimmed_class(run_probe("kdotool", active))) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (kdotool)", {"class", *cls});
        return cls;
    }
    if (auto tree = run_probe("swaymsg", {"-t", "get_tree"})) {
        if (auto cls = sway_focused_class(*tree)) {
            ZYQ_DEBUG(kTarget, "Got window class: {class} (sway)", {"class", *cls});
            return cls;
        }
    }
    if (auto answer = run_probe("hyprctl", {"activewindow", "-j"})) {
        if (auto cls = hyprland_active_class(*answer)) {
            ZYQ_DEBUG(kTarget, "Got window class: {class} (hyprland)", {"class", *cls});
            return cls;
        }
    }
    if (auto cls = x11_active_window_class()) {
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

    std::optional<std::string> cls = detect_window_class();
    const bool terminal = cls && is_terminal_class(*cls);
    if (terminal) ZYQ_DEBUG(kTarget, "Terminal detected, using Ctrl+Shift+V");

    wait_for_keys_released(kReadGrace);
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
