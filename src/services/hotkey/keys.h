#pragma once
// Hotkey combinations: a set of modifiers and one key, the key named by its UI Events code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::hotkey {

inline constexpr const char* kTarget = "zyq_desk_v2::services::hotkey";

enum class Code : uint8_t {
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Escape, Tab, Space, Enter, Backspace, Insert, Delete, Home, End, PageUp, PageDown,
    Quote, Comma, Minus, Period, Slash, Semicolon, Equal, BracketLeft, BracketRight,
    Backslash, Backquote,
};

enum class Modifiers : uint8_t { None = 0, Alt = 1, Control = 2, Shift = 4, Super = 8 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
    return Modifiers(uint8_t(a) | uint8_t(b));
}
constexpr Modifiers& operator|=(Modifiers& a, Modifiers b) { return a = a | b; }
constexpr bool has(Modifiers set, Modifiers m) { return (uint8_t(set) & uint8_t(m)) != 0; }

struct HotKey {
    Modifiers modifiers = Modifiers::None;
    Code key = Code::KeyA;
    // Equal for equal combinations.
    uint32_t id() const { return uint32_t(modifiers) << 8 | uint32_t(key); }
    bool operator==(const HotKey&) const = default;
};

// The key of a name (upper-cased first; no trimming, no splitting); nothing for other names.
std::optional<Code> parse_key_code(std::string_view name);

// The union of the named modifiers; an unknown name is logged and skipped.
Modifiers parse_modifiers(const std::vector<std::string>& names);

// The X keysym of a key.
uint32_t code_keysym(Code code);

}  // namespace zyq::hotkey
