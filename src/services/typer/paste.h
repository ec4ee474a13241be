#pragma once
// Pasting a text into the focused window: clipboard, Ctrl+V (Ctrl+Shift+V in a terminal),
// and the clipboard's previous text put back afterwards.

#include <optional>
#include <string>
#include <string_view>

#include "services/typer/clipboard.h"
#include "services/typer/key_synth.h"

namespace zyq::typer {

class PasteDeadline;

// Puts `text` into the focused window; failures are only logged. With `until`, a paste whose
// deadline has passed by the time its keys would go (a held key, a slow window-class probe)
// sends none, puts the clipboard back and returns false.
bool paste_text(KeySynthesizer& synth, ClipboardAccess& clipboard, const std::string& text,
                const PasteDeadline* until = nullptr);

// The focused window's class, asked of the display the synthesiser types into (the keys reach
// X windows only, so no other desktop's answer would matter); no process is started.
std::optional<std::string> detect_window_class(KeySynthesizer& synth);

// Whether a window class names a terminal emulator (one that pastes with Ctrl+Shift+V).
bool is_terminal_class(std::string_view window_class);

}  // namespace zyq::typer
