#include "services/typer/paste.h"

#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "process/run.h"
#include "services/typer/typer.h"
#include "utf8.h"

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

// How long a held key may delay the paste keys.
constexpr std::chrono::milliseconds kKeysReleasedLimit{1000};
// How long after the paste keys' 50 ms pause a window may still take to fetch the text: a
// window busy with the previous paste or anything else takes the keys late. Time in which our
// own UI thread, which answers the fetch, is busy is not counted.
constexpr std::chrono::milliseconds kFetchLimit{3000};

// Texts the focused window has not taken within kFetchLimit during this run.
std::atomic<size_t> g_not_taken{0};

log::Value err(const Error& e) { return log::Value::name(e.full()); }

// Far more than any desktop's window tree.
constexpr size_t kMaxProbeOutput = 8u << 20;
// Far more than any window class; a longer one is no answer (it would be logged whole).
constexpr size_t kMaxClass = 1024;

using ProbeDeadline = std::chrono::steady_clock::time_point;

// A probe's standard output, when it ran before the probes' deadline, exited with success and
// printed UTF-8; a command that is missing gives nothing.
std::optional<std::string> run_probe(ProbeDeadline deadline, const char* program,
                                     const std::vector<std::string>& args) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    process::Outcome r = process::run(program, args, left, kMaxProbeOutput);
    if (!r.succeeded() || !is_valid_utf8(r.out)) return std::nullopt;
    return std::move(r.out);
}

std::optional<std::string> bounded(std::optional<std::string> cls) {
    if (cls && cls->size() > kMaxClass) return std::nullopt;
    return cls;
}

std::optional<std::string> trimmed_class(const std::optional<std::string>& out) {
    if (!out) return std::nullopt;
    QString cls = QString::fromStdString(*out).trimmed();
    if (cls.isEmpty()) return std::nullopt;
    return bounded(cls.toStdString());
}

// The text between the first `marker` in `text` and the next double quote after it.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view marker) {
    const size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t begin = at + marker.size();
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> sway_focused_class(std::string_view tree) {
    const size_t focused = tree.find(R"("focused":true)");
    if (focused == std::string_view::npos) return std::nullopt;
    const size_t begin = focused >= 500 ? focused - 500 : 0;
    const size_t end = std::min(tree.size(), focused + 100);
    const std::string_view window = tree.substr(begin, end - begin);
    if (auto app_id = quoted_after(window, R"("app_id":")"); app_id && !app_id->empty() && *app_id != "null")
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

std::optional<std::string> detect_window_class(KeySynthesizer& synth, std::chrono::milliseconds limit) {
    const ProbeDeadline deadline = std::chrono::steady_clock::now() + limit;
    const std::vector<std::string> active{"getactivewindow", "getwindowclassname"};
    if (auto cls = trimmed_class(run_probe(deadline, "xdotool", active))) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (xdotool)", {"class", *cls});
        return cls;
    }
    if (auto cls = trimmed_class(run_probe(deadline, "kdotool", active))) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (kdotool)", {"class", *cls});
        return cls;
    }
    if (auto tree = run_probe(deadline, "swaymsg", {"-t", "get_tree"})) {
        if (auto cls = bounded(sway_focused_class(*tree))) {
            ZYQ_DEBUG(kTarget, "Got window class: {class} (sway)", {"class", *cls});
            return cls;
        }
    }
    if (auto answer = run_probe(deadline, "hyprctl", {"activewindow", "-j"})) {
        if (auto cls = bounded(hyprland_active_class(*answer))) {
            ZYQ_DEBUG(kTarget, "Got window class: {class} (hyprland)", {"class", *cls});
            return cls;
        }
    }
    // Without these commands (or with an xdotool too old to name a class) a terminal would get
    // Ctrl+V, which types nothing there: the display itself is asked last.
    if (auto cls = synth.focused_window_class()) {
        ZYQ_DEBUG(kTarget, "Got window class: {class} (x11)", {"class", *cls});
        return cls;
    }
    ZYQ_DEBUG(kTarget, "Could not detect window class");
    return std::nullopt;
}

bool paste_text(KeySynthesizer& synth, ClipboardAccess& clipboard, const std::string& text,
                const PasteDeadline* until, std::chrono::milliseconds probes_limit) {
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

    std::optional<std::string> cls = detect_window_class(synth, probes_limit);
    const bool terminal = cls && is_terminal_class(*cls);
    if (terminal) ZYQ_DEBUG(kTarget, "Terminal detected, using Ctrl+Shift+V");

    // While the user holds a key, the paste keys would mix with it: a held Shift or Alt turns
    // Ctrl+V into another combination, and while a global hotkey's key is down (F10 of
    // Ctrl+F10) its passive grab sends the paste keys to the grabbing client instead of the
    // focused window, and the text is lost.
    synth.wait_for_keys_released(kKeysReleasedLimit);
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
    // Until the window has fetched the text, nothing else may take the clipboard: neither the
    // previous text nor the next paste. A busy window would paste that instead, or nothing at
    // all, since the owner refuses a request older than its ownership.
    if (!clipboard.wait_until_read(kFetchLimit)) {
        ZYQ_WARN(kTarget, "Pasted text not taken by the focused window within 3 s, it may be lost ({count} so far)",
                 {"count", ++g_not_taken});
    }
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
