#include "services/typer/paste.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <thread>

#include "logging/log.h"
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

log::Value err(const Error& e) { return log::Value::name(e.full()); }

// Runs a probe command without a shell and gives its standard output when it exits with
// success and the output is UTF-8; a probe that cannot run gives nothing.
std::optional<std::string> run_probe(const char* program, const QStringList& args) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(program), args);
    if (!process.waitForStarted(-1)) return std::nullopt;
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QByteArray out = process.readAllStandardOutput();
    if (!is_valid_utf8(std::string_view(out.constData(), size_t(out.size())))) return std::nullopt;
    return out.toStdString();
}

std::optional<std::string> trimmed_class(const std::optional<std::string>& out) {
    if (!out) return std::nullopt;
    QString cls = QString::fromStdString(*out).trimmed();
    if (cls.isEmpty()) return std::nullopt;
    return cls.toStdString();
}

// The text between `marker` and the next double quote, both searched in `text` from `from`.
std::optional<std::string_view> quoted_after(std::string_view text, std::string_view marker) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    size_t begin = at + marker.size();
    size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(begin, end - begin);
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
    const QStringList active{"getactivewindow", "getwindowclassname"};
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
    ZYQ_DEBUG(kTarget, "Could not detect window class");
    return std::nullopt;
}

void paste_text(KeySynthesizer& synth, ClipboardAccess& clipboard, const std::string& text) {
    using namespace std::chrono_literals;
    ZYQ_DEBUG(kTarget, "Using clipboard paste for text input");
    if (auto opened = clipboard.open(); !opened) {
        ZYQ_ERROR(kTarget, "Failed to access clipboard: {e:?}", {"e", err(opened.error())});
        return;
    }
    std::optional<std::string> previous;
    if (auto current = clipboard.text()) previous = std::move(current.value());

    if (auto written = clipboard.set_text(text); !written) {
        ZYQ_ERROR(kTarget, "Failed to set clipboard text: {e:?}", {"e", err(written.error())});
        clipboard.close();
        return;
    }
    std::this_thread::sleep_for(10ms);

    std::optional<std::string> cls = detect_window_class();
    const bool terminal = cls && is_terminal_class(*cls);
    if (terminal) ZYQ_DEBUG(kTarget, "Terminal detected, using Ctrl+Shift+V");

    if (auto r = synth.press(kControlL); !r) {
        ZYQ_ERROR(kTarget, "Failed to press modifier: {e:?}", {"e", err(r.error())});
        clipboard.close();
        return;
    }
    if (terminal) {
        if (auto r = synth.press(kShiftL); !r) {
            ZYQ_ERROR(kTarget, "Failed to press Shift: {e:?}", {"e", err(r.error())});
            (void)synth.release(kControlL);
            clipboard.close();
            return;
        }
    }
    if (auto r = synth.click(char_keysym(U'v')); !r)
        ZYQ_ERROR(kTarget, "Failed to press V: {e:?}", {"e", err(r.error())});
    if (terminal) (void)synth.release(kShiftL);
    if (auto r = synth.release(kControlL); !r)
        ZYQ_ERROR(kTarget, "Failed to release modifier: {e:?}", {"e", err(r.error())});

    std::this_thread::sleep_for(50ms);
    if (previous) (void)clipboard.set_text(*previous);
    clipboard.close();
}

}  // namespace zyq::typer
