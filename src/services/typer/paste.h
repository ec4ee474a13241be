#pragma once
// Pasting a text into the focused window: clipboard, Ctrl+V (Ctrl+Shift+V in a terminal),
// and the clipboard's previous text put back afterwards.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "services/typer/clipboard.h"
#include "services/typer/key_synth.h"

namespace zyq::typer {

class PasteDeadline;

// Probes answer within milliseconds; together they get a second, so that probes that hang
// cost each paste that second at most, not one each.
inline constexpr std::chrono::milliseconds kProbesLimit{1000};

// Puts `text` into the focused window; failures are only logged. With `until`, a paste whose
// deadline has passed by the time its keys would go (a held key, a slow window-class probe)
// sends none, puts the clipboard back and returns false. `probes_limit` is the window-class
// probes' share (tests that need a probe's answer on a busy machine give a longer one).
bool paste_text(KeySynthesizer& synth, ClipboardAccess& clipboard, const std::string& text,
                const PasteDeadline* until = nullptr, std::chrono::milliseconds probes_limit = kProbesLimit);

// The focused window's class, asked afresh on every call of "xdotool", "kdotool", "swaymsg" and
// "hyprctl" in that order (each found on PATH, no shell, empty input; together they have
// `limit`, and a probe still running then is killed and the rest not asked), then of the display
// the synthesiser types into; logs where it came from. A class over 1 KiB is no answer.
std::optional<std::string> detect_window_class(KeySynthesizer& synth,
                                               std::chrono::milliseconds limit = kProbesLimit);

// The class in "swaymsg -t get_tree" output: read as plain text around the first
// `"focused":true`, the app id first, then the X class.
std::optional<std::string> sway_focused_class(std::string_view tree);
// The class in "hyprctl activewindow -j" output, read as plain text; may be empty.
std::optional<std::string> hyprland_active_class(std::string_view answer);

// Whether a window class names a terminal emulator (one that pastes with Ctrl+Shift+V).
bool is_terminal_class(std::string_view window_class);

}  // namespace zyq::typer
