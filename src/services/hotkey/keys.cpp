/*
 * Turns configured key and modifier names into Code and Modifiers values, and maps each Code to
 * its X keysym. parse_key_code upper-cases the name and first tries letters, digits, DigitN and
 * F1–F12 by arithmetic, then scans the kNamed table. parse_modifiers ORs the recognised names
 * together. The offset arithmetic and code_keysym's range tests both rely on KeyA–KeyZ,
 * Digit0–Digit9 and F1–F12 being contiguous and in that order in Code.
 */
#include "services/hotkey/keys.h"

#include <QString>
#include <array>
#include <utility>

#include "logging/log.h"

namespace zyq::hotkey {

namespace {

// Upper-casing goes through QString, so letters beyond ASCII are upper-cased as well.
std::string upper(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toUpper().toStdString();
}

// Steps n places along the enum, so offset(KeyA, 2) is KeyC; this holds only while the target
// range is contiguous.
Code offset(Code first, int n) { return Code(int(first) + n); }

// Entries must be upper-case because names are compared after upper(); several names share one
// Code, such as ESC and ESCAPE.
constexpr std::array<std::pair<std::string_view, Code>, 35> kNamed = {{
    {"ESC", Code::Escape},           {"ESCAPE", Code::Escape},
    {"TAB", Code::Tab},              {"SPACE", Code::Space},
    {"ENTER", Code::Enter},          {"RETURN", Code::Enter},
    {"BACKSPACE", Code::Backspace},  {"INSERT", Code::Insert},
    {"DELETE", Code::Delete},        {"HOME", Code::Home},
    {"END", Code::End},              {"PAGEUP", Code::PageUp},
    {"PAGEDOWN", Code::PageDown},    {"'", Code::Quote},
    {"QUOTE", Code::Quote},          {",", Code::Comma},
    {"COMMA", Code::Comma},          {"-", Code::Minus},
    {"MINUS", Code::Minus},          {".", Code::Period},
    {"PERIOD", Code::Period},        {"/", Code::Slash},
    {"SLASH", Code::Slash},          {";", Code::Semicolon},
    {"SEMICOLON", Code::Semicolon},  {"=", Code::Equal},
    {"EQUAL", Code::Equal},          {"[", Code::BracketLeft},
    {"BRACKETLEFT", Code::BracketLeft}, {"]", Code::BracketRight},
    {"BRACKETRIGHT", Code::BracketRight}, {"\\", Code::Backslash},
    {"BACKSLASH", Code::Backslash},  {"`", Code::Backquote},
    {"BACKQUOTE", Code::Backquote},
}};

}  // namespace

std::optional<Code> parse_key_code(std::string_view name) {
    const std::string n = upper(name);
    // A single letter maps directly in either case, so "f" is KeyF, not an F-key.
    if (n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z') return offset(Code::KeyA, n[0] - 'A');
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return offset(Code::Digit0, n[0] - '0');
    // "Digit7" upper-cases to DIGIT7 and gives Digit0 + 7.
    if (n.size() == 6 && n.starts_with("DIGIT") && n[5] >= '0' && n[5] <= '9')
        return offset(Code::Digit0, n[5] - '0');
    // "f10" becomes F10, giving number 1*10+0 = 10 and so F1 + 9. "F13" gives 13 and fails, and
    // "F1X" fails without reaching the table. "F0" skips this branch and matches no table entry.
    if (n.size() >= 2 && n.size() <= 3 && n[0] == 'F' && n[1] >= '1' && n[1] <= '9') {
        int number = n[1] - '0';
        if (n.size() == 3) {
            if (n[2] < '0' || n[2] > '9') return std::nullopt;
            number = number * 10 + (n[2] - '0');
        }
        if (number <= 12) return offset(Code::F1, number - 1);
        return std::nullopt;
    }
    for (const auto& [named, code] : kNamed)
        if (n == named) return code;
    return std::nullopt;
}

// An empty list gives None, and repeated names set the same bit, so ["ctrl", "Control"] is just
// Control.
Modifiers parse_modifiers(const std::vector<std::string>& names) {
    Modifiers set = Modifiers::None;
    for (const std::string& name : names) {
        const std::string n = upper(name);
        if (n == "ALT")
            set |= Modifiers::Alt;
        else if (n == "CTRL" || n == "CONTROL")
            set |= Modifiers::Control;
        else if (n == "SHIFT")
            set |= Modifiers::Shift;
        else if (n == "WIN" || n == "CMD" || n == "META" || n == "SUPER")
            set |= Modifiers::Super;
        else
            ZYQ_WARN(kTarget, "Unknown modifier: {m}", {"m", name});
    }
    return set;
}

uint32_t code_keysym(Code code) {
    const int c = int(code);
    // Letters map to lower-case ASCII, so KeyC gives 'a' + 2; the range tests rely on letters,
    // then digits, then F-keys coming first in the enum.
    if (code <= Code::KeyZ) return 'a' + (c - int(Code::KeyA));
    if (code <= Code::Digit9) return '0' + (c - int(Code::Digit0));
    // F1–F12 are consecutive keysyms, so F3 gives 0xFFBE + 2 = 0xFFC0.
    if (code <= Code::F12) return 0xFFBE + (c - int(Code::F1));  // XK_F1
    switch (code) {
        case Code::Escape: return 0xFF1B;
        case Code::Tab: return 0xFF09;
        // Space and the punctuation keys return their own ASCII character as the keysym.
        case Code::Space: return ' ';
        case Code::Enter: return 0xFF0D;  // Return
        case Code::Backspace: return 0xFF08;
        case Code::Insert: return 0xFF63;
        case Code::Delete: return 0xFFFF;
        case Code::Home: return 0xFF50;
        case Code::End: return 0xFF57;
        case Code::PageUp: return 0xFF55;    // Prior
        case Code::PageDown: return 0xFF56;  // Next
        case Code::Quote: return '\'';
        case Code::Comma: return ',';
        case Code::Minus: return '-';
        case Code::Period: return '.';
        case Code::Slash: return '/';
        case Code::Semicolon: return ';';
        case Code::Equal: return '=';
        case Code::BracketLeft: return '[';
        case Code::BracketRight: return ']';
        case Code::Backslash: return '\\';
        case Code::Backquote: return '`';
        // Each enumerator is handled above, so only a value outside the enum reaches this and
        // yields 0.
        default: return 0;
    }
}

}  // namespace zyq::hotkey
