#pragma once
// Keyboard input synthesis: keys are named by their X keysyms.

#include <cstdint>
#include <memory>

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
};

// XTest on the X11 display named by DISPLAY.
Result<std::unique_ptr<KeySynthesizer>> create_xtest_synthesizer();

}  // namespace zyq::typer
