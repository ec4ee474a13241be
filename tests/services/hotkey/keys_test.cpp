// Key and modifier names, and registration without any X display.

#include <gmock/gmock.h>

#include <cstdlib>

#include "services/hotkey/hotkey.h"
#include "support/log_capture.h"

namespace zyq::hotkey {
namespace {

using zyq::testing::LogCapture;

// Steps n places forward in the Code enum through its integer value. The loops below pass only if
// letters, digits and F-keys are declared in order: nth(Code::KeyA, 2) must be the code for "c".
Code nth(Code first, int n) { return Code(int(first) + n); }

// Letters are tried in both cases, digits bare and with a "Digit" prefix, F-keys in lower case,
// and punctuation as its character and as a word. Spellings such as "RETURN", "esc" and "PageUp"
// show that matching ignores case.
TEST(ParseKeyCode, AcceptsTheNamedKeysAfterUpperCasing) {
    for (int i = 0; i < 26; ++i) {
        const char lower[2] = {char('a' + i), 0};
        const char upper[2] = {char('A' + i), 0};
        EXPECT_EQ(parse_key_code(lower), nth(Code::KeyA, i)) << lower;
        EXPECT_EQ(parse_key_code(upper), nth(Code::KeyA, i)) << upper;
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(parse_key_code(std::to_string(i)), nth(Code::Digit0, i));
        EXPECT_EQ(parse_key_code("Digit" + std::to_string(i)), nth(Code::Digit0, i));
    }
    // Key "fi" maps to F1 plus i-1, so "f12" must be eleven places after F1.
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(parse_key_code("f" + std::to_string(i)), nth(Code::F1, i - 1)) << i;
    const std::pair<const char*, Code> named[] = {
        {"esc", Code::Escape},         {"Escape", Code::Escape},
        {"tab", Code::Tab},            {"Space", Code::Space},
        {"enter", Code::Enter},        {"RETURN", Code::Enter},
        {"backspace", Code::Backspace}, {"insert", Code::Insert},
        {"delete", Code::Delete},      {"home", Code::Home},
        {"end", Code::End},            {"PageUp", Code::PageUp},
        {"pagedown", Code::PageDown},  {"'", Code::Quote},
        {"quote", Code::Quote},        {",", Code::Comma},
        {"comma", Code::Comma},        {"-", Code::Minus},
        {"minus", Code::Minus},        {".", Code::Period},
        {"period", Code::Period},      {"/", Code::Slash},
        {"slash", Code::Slash},        {";", Code::Semicolon},
        {"semicolon", Code::Semicolon}, {"=", Code::Equal},
        {"equal", Code::Equal},        {"[", Code::BracketLeft},
        {"bracketleft", Code::BracketLeft}, {"]", Code::BracketRight},
        {"BracketRight", Code::BracketRight}, {"\\", Code::Backslash},
        {"backslash", Code::Backslash}, {"`", Code::Backquote},
        {"backquote", Code::Backquote},
    };
    for (const auto& [name, code] : named) EXPECT_EQ(parse_key_code(name), code) << name;
}

// Nothing is trimmed or combined. Surrounding spaces, a modifier prefix, a leading zero, F-keys
// outside 1..12, keys absent from the table, the empty string, two letters, a non-ASCII letter and
// an inner space all give nullopt.
TEST(ParseKeyCode, RejectsEverythingElse) {
    for (const char* name : {"Ctrl+F11", " F11", "F11 ", "F13", "F0", "F01", "F1a", "Up", "Left",
                             "Numpad1", "CapsLock", "PrintScreen", "+", ":", "@", "", "Digit10",
                             "ab", "ß", "PAGE UP"})
        EXPECT_EQ(parse_key_code(name), std::nullopt) << name;
}

// Known names combine with bitwise or, so "ctrl" and "Control" collapse into one flag. Four
// spellings give Super, an empty list gives None, and none of these calls logs anything.
TEST(ParseModifiers, UnitesKnownNamesAndWarnsAboutOthers) {
    auto& logs = LogCapture::install();
    logs.clear();
    EXPECT_EQ(parse_modifiers({"ctrl", "Shift", "Control"}), Modifiers::Control | Modifiers::Shift);
    EXPECT_EQ(parse_modifiers({"alt"}), Modifiers::Alt);
    for (const char* super : {"Meta", "win", "CMD", "super"})
        EXPECT_EQ(parse_modifiers({super}), Modifiers::Super) << super;
    EXPECT_EQ(parse_modifiers({}), Modifiers::None);
    EXPECT_TRUE(logs.events().empty());

    // An unknown name adds no flag but is logged on each call, hence two warnings from two calls.
    // A known name beside it still counts.
    EXPECT_EQ(parse_modifiers({"Hyper", "ctrl"}), Modifiers::Control);
    EXPECT_EQ(parse_modifiers({"Hyper"}), Modifiers::None);
    EXPECT_EQ(logs.count("Unknown modifier: Hyper"), 2u);
}

// id() must differ when only the key differs, when only the modifier set differs, and when the set
// is empty.
TEST(HotKeyId, EqualForEqualCombinationsOnly) {
    const HotKey ctrl_f11{Modifiers::Control, Code::F11};
    EXPECT_EQ(ctrl_f11.id(), (HotKey{Modifiers::Control, Code::F11}.id()));
    EXPECT_NE(ctrl_f11.id(), (HotKey{Modifiers::Control, Code::F10}.id()));
    EXPECT_NE(ctrl_f11.id(), (HotKey{Modifiers::Control | Modifiers::Shift, Code::F11}.id()));
    EXPECT_NE(ctrl_f11.id(), (HotKey{Modifiers::None, Code::F11}.id()));
}

TEST(RegisterHotkeys, FailsWithACauseWithoutAnXDisplay) {
    // Without DISPLAY the hotkey manager cannot be created. This changes the environment of the
    // whole test process.
    unsetenv("DISPLAY");
    auto r = register_hotkeys("F11", {"Control"}, "F10", {"Control"});
    ASSERT_FALSE(r.ok());
    // The error keeps its own outer message and exactly one cause, which carries the X display
    // text.
    EXPECT_EQ(r.error().message(), "Failed to create hotkey manager");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_THAT(r.error().causes()[0], ::testing::HasSubstr("Cannot open the X display"));
}

}  // namespace
}  // namespace zyq::hotkey
