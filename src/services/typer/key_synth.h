#pragma once
// Keyboard input synthesis: keys are named by their X keysyms. The synthesiser also answers
// what a paste needs to know of the display it types into, over the same connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error.h"

namespace zyq::typer {

using Keysym = uint32_t;

inline constexpr Keysym kControlL = 0xFFE3;
inline constexpr Keysym kShiftL = 0xFFE1;
inline constexpr Keysym kBackSpace = 0xFF08;

// The keysym of the key that types `c`.
constexpr Keysym char_keysym(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000u | c;
}

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    virtual Result<void> press(Keysym key) = 0;
    virtual Result<void> release(Keysym key) = 0;
    virtual Result<void> click(Keysym key) {
        if (auto r = press(key); !r) return r;
        return release(key);
    }
    // The class of the window that has the keyboard focus as the display tells it, read afresh
    // on every call; nothing when it cannot tell.
    virtual std::optional<std::string> focused_window_class() { return std::nullopt; }
    // Waits, at most `limit`, until no key of the keyboard is down.
    virtual void wait_for_keys_released(std::chrono::milliseconds limit) {}
};

// XTest on the X11 display named by DISPLAY, through one connection that lives as long as
// the synthesiser.
Result<std::unique_ptr<KeySynthesizer>> create_xtest_synthesizer();

}  // namespace zyq::typer
