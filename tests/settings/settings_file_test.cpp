// Locating, loading and saving "settings.json".
#include <dirent.h>
#include <gmock/gmock.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "logging/filter.h"
#include "support/log_capture.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;
using namespace zyq;
using namespace zyq::settings;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The file that a save of a new record writes: 28 lines, 682 bytes, no final line break.
const std::string kNewRecordFile = R"({
  "selected_device_index": null,
  "selected_device_id": null,
  "hotkey": null,
  "theme": "system",
  "window_position": null,
  "selected_language": "ru-RU",
  "recent_languages": [
    "ru-RU",
    "en-US",
    "de-DE"
  ],
  "recording_reminder_interval_minutes": 5,
  "instructions_collapsed": true,
  "ui_language": "auto",
  "silence_timeout_ms": 1000,
  "show_recognition_notifications": false,
  "auto_stop_config": {
    "enabled": true,
    "silence_threshold_secs": 300,
    "window_duration_secs": 600,
    "min_session_duration_secs": 300,
    "warning_countdown_secs": 30,
    "warning_cooldown_secs": 300,
    "play_sound": true,
    "quality_threshold": 30
  }
})";

// Every field away from its default, sub-records present.
const std::string kFullRecordFile = R"({
  "selected_device_index": 18446744073709551615,
  "selected_device_id": "USB Mic",
  "hotkey": {
    "key": "F11",
    "modifiers": [
      "ctrl",
      "shift"
    ]
  },
  "theme": "dark",
  "window_position": {
    "x": -2147483648,
    "y": 2147483647,
    "width": 4294967295,
    "height": 0
  },
  "selected_language": "en-US",
  "recent_languages": [],
  "recording_reminder_interval_minutes": 0,
  "instructions_collapsed": false,
  "ui_language": "english",
  "silence_timeout_ms": 5000,
  "show_recognition_notifications": true,
  "auto_stop_config": {
    "enabled": false,
    "silence_threshold_secs": 1,
    "window_duration_secs": 2,
    "min_session_duration_secs": 3,
    "warning_countdown_secs": 4,
    "warning_cooldown_secs": 5,
    "play_sound": false,
    "quality_threshold": 255
  }
})";

// Builds the record that kFullRecordFile describes, field by field, so the writer and the strict
// reader can be checked against each other in both directions. Each integer sits at an edge of its
// type: the device index is the largest u64, x the smallest i32, y the largest i32, width the
// largest u32 and height zero.
AppSettings full_record() {
    AppSettings s;
    s.selected_device_index = 18446744073709551615ull;
    s.selected_device_id = "USB Mic";
    s.hotkey = HotKeyConfig{"F11", {"ctrl", "shift"}};
    s.theme = ThemePreference::Dark;
    // The smallest i32 is spelled -2147483647 - 1 so that the expression stays an int, because the
    // literal 2147483648 on its own does not fit in int. The four values follow the file's order
    // of x, y, width, height.
    s.window_position = WindowPosition{-2147483647 - 1, 2147483647, 4294967295u, 0};
    s.selected_language = "en-US";
    s.recent_languages = {};
    s.recording_reminder_interval_minutes = 0;
    s.instructions_collapsed = false;
    s.ui_language = UiLanguage::English;
    s.silence_timeout_ms = 5000;
    s.show_recognition_notifications = true;
    // Positional initialisation whose slots line up with the file's auto_stop_config order:
    // enabled false, the five second-counts 1 through 5, play_sound false, then quality_threshold
    // 255.
    s.auto_stop_config = AutoStopConfig{false, 1, 2, 3, 4, 5, false, 255};
    return s;
}

// ---------------------------------------------------------------------------------------
// Log capture: one pipeline for the whole test process, with a sink that keeps every event.

using Captured = zyq::testing::CapturedEvent;

// Every call goes through install with the default filter, so the fixture, the helpers and the
// tests all read one shared capture. The events list therefore keeps growing across tests unless
// clear() is called, which SetUp does.
zyq::testing::LogCapture& capture() { return zyq::testing::LogCapture::install(log::Filter::kDefault); }

// Reads the whole file in binary mode, so line endings and any other bytes come back unchanged for
// exact comparison. If the file cannot be opened, nothing is streamed and the result is an empty
// string, not an error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates first, so a shorter text never leaves the tail of an older one behind. Binary mode and
// the string overload write every byte as given, embedded NULs included.
void write_bytes(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sorts the names, so a comparison with an expected vector does not depend on the order the
// directory returns. Only direct entries are listed, never deeper ones.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Masks off the file-type bits and keeps the permission bits plus setuid, setgid and sticky. When
// stat fails, the EXPECT records the failure and the zero-initialised stat yields 0, so the
// caller's comparison fails too instead of reading garbage.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Remembers an environment variable and puts it back.
class EnvGuard {
public:
    // Copies the value into a std::string at once, because the pointer getenv returns may no
    // longer be valid after a later setenv. The name is only stored as a pointer, so it must
    // outlive the guard; every use here passes a string literal.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    // An empty optional means the variable was unset at construction, so it is removed again
    // rather than set to an empty string. That keeps "unset" and "set but empty" apart, which the
    // HOME and XDG tests depend on.
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Borrowed pointer to the variable's name; the guard never copies or frees it.
    const char* name_;
    // The value seen at construction, or nothing when the variable was not set.
    std::optional<std::string> old_;
};

// A private scratch directory, with HOME and XDG_CONFIG_HOME pointed into it.
class SettingsFileTest : public ::testing::Test {
protected:
    // Runs after the member guards have already saved the real HOME and XDG_CONFIG_HOME, so
    // overwriting both here is undone when the fixture is destroyed. mkdtemp replaces the XXXXXX
    // in place inside the string's buffer, which is why root_ is assigned from tmpl only after
    // that call. The home folder is created, but the xdg folder is not; tests expect settings_path
    // to build that one.
    void SetUp() override {
        capture().clear();
        std::string tmpl = (fs::temp_directory_path() / "zyq-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    }
    // Every step uses error_code overloads, so a missing or half-removed tree never throws during
    // cleanup.
    void TearDown() override {
        std::error_code ec;
        // Give back any write permission a test took away, so the tree can be removed.
        for (auto it = fs::recursive_directory_iterator(root_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Symbolic links are skipped because chmod follows them, and is_directory alone would
            // be true for a link to a folder. Mode 0700 lets remove_all enter and empty folders
            // that a test made read-only, such as the 0500 one.
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(root_, ec);
    }

    // Keeps only events whose target equals kTarget, so log lines from other code do not change
    // the counts the tests assert on.
    std::vector<Captured> settings_events() const {
        std::vector<Captured> out;
        for (const auto& e : capture().events())
            if (e.target == kTarget) out.push_back(e);
        return out;
    }

    // A directory holding "settings.json" with the given text.
    fs::path file_with(const std::string& text) {
        // The path is always root_/files/settings.json, so a second call within one test
        // overwrites the same file. Loops use this to reuse one path per case, and tests that list
        // the folder can expect a single entry.
        fs::path dir = root_ / "files";
        fs::create_directories(dir);
        fs::path p = dir / "settings.json";
        write_bytes(p, text);
        return p;
    }

    // Members are constructed in declaration order before SetUp runs and destroyed after TearDown.
    // These two therefore capture the environment before it is changed and restore it after the
    // temporary tree is gone.
    EnvGuard home_guard_{"HOME"};
    EnvGuard xdg_guard_{"XDG_CONFIG_HOME"};
    fs::path root_;
    fs::path home_;
};

// ---------------------------------------------------------------------------------------
// The writer

TEST(SettingsSerialize, NewRecordIsTheExactFile) {
    // A record built with no arguments is the "new record". Its text must match byte for byte: 682
    // bytes, 27 line breaks giving 28 lines, and a closing brace as the last byte, meaning no
    // final newline.
    std::string text = serialize_settings(AppSettings{});
    EXPECT_EQ(text, kNewRecordFile);
    EXPECT_EQ(text.size(), 682u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);  // 28 lines
    EXPECT_EQ(text.back(), '}');
}

TEST(SettingsSerialize, NewRecordRoundTripsToTheSameBytes) {
    // The reader and writer must agree exactly. Parsing the new-record file gives a record equal
    // to AppSettings{}, and writing that record again gives the identical bytes.
    auto parsed = parse_settings(kNewRecordFile);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(*parsed, AppSettings{});
    EXPECT_EQ(serialize_settings(*parsed), kNewRecordFile);
}

// The same two-way check at every edge value: writer to file, file to record, and record back to
// the same text.
TEST(SettingsSerialize, FullRecordLayoutAndRoundTrip) {
    EXPECT_EQ(serialize_settings(full_record()), kFullRecordFile);
    auto parsed = parse_settings(kFullRecordFile);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(*parsed, full_record());
    EXPECT_EQ(serialize_settings(*parsed), kFullRecordFile);
}

TEST(SettingsSerialize, EscapesAndNonAsciiRoundTrip) {
    AppSettings s;
    // The NUL is appended through std::string(1, '\0') because inside a literal it would end the C
    // string early. The value mixes a quote, a backslash, a tab, non-ASCII letters, control bytes
    // 0x01 and 0x1f, DEL (0x7f) and \b \f \n \r.
    s.selected_device_id = std::string("Mic \"Pro\" \\ a\tb Ünïcödé 麦克风 ") + '\x01' + '\x1f' +
                           '\x7f' + "\b\f\n\r" + std::string(1, '\0') + "end";
    std::string text = serialize_settings(s);
    EXPECT_THAT(text, HasSubstr("\n  \"selected_device_id\": \"Mic \\\"Pro\\\" \\\\ a\\tb "
                                "Ünïcödé 麦克风 \\u0001\\u001f\x7f\\b\\f\\n\\r\\u0000end\",\n"));
    auto parsed = parse_settings(text);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->selected_device_id, s.selected_device_id);
    // Writing the parsed record again must give the same text, so the escaping is stable through a
    // round trip.
    EXPECT_EQ(serialize_settings(*parsed), text);
}

TEST(SettingsSerialize, InvalidUtf8InTheRecordIsWrittenAsReplacementCharacters) {
    AppSettings s;
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "\xffb" would be read as one escape rather than 0xff followed by b.
    s.selected_language = std::string("a\xff") + "b";
    std::string text = serialize_settings(s);
    // The invalid 0xff byte must come out as the replacement character's three UTF-8 bytes. The
    // string is split before "b" for the same hex-escape reason as above.
    EXPECT_THAT(text, HasSubstr("\"selected_language\": \"a\xEF\xBF\xBD" "b\""));
    // The replaced text is valid UTF-8, so the file the writer produced parses again.
    EXPECT_TRUE(parse_settings(text));
}

TEST(SettingsSerialize, HotkeyWithEmptyModifiersKeepsTheBracketsTogether) {
    // An empty modifiers list must be written as "[]" on the same line as its key, while the
    // hotkey object itself keeps its four-space inner indentation.
    auto parsed = parse_settings(R"({"theme": "system", "hotkey": {"key": "F11", "modifiers": []}})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    ASSERT_TRUE(parsed->hotkey);
    EXPECT_EQ(parsed->hotkey->key, "F11");
    EXPECT_TRUE(parsed->hotkey->modifiers.empty());
    EXPECT_THAT(serialize_settings(*parsed),
                HasSubstr("\n  \"hotkey\": {\n    \"key\": \"F11\",\n    \"modifiers\": []\n  },\n"));
}

// ---------------------------------------------------------------------------------------
// The strict reader

TEST(SettingsParse, OnlyThemeGivesTheKeyAbsentValues) {
    // Only "theme" is required, and every absent key takes its own key-absent value. Those values
    // are not all the new record's: instructions_collapsed becomes false and
    // show_recognition_notifications becomes true here, the opposite of AppSettings{} (compare the
    // loading test that finds no file).
    auto parsed = parse_settings(R"({"theme": "dark"})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    const AppSettings& s = *parsed;
    EXPECT_EQ(s.theme, ThemePreference::Dark);
    EXPECT_FALSE(s.instructions_collapsed);
    EXPECT_TRUE(s.show_recognition_notifications);
    EXPECT_EQ(s.selected_language, "ru-RU");
    EXPECT_EQ(s.recent_languages, (std::vector<std::string>{"ru-RU", "en-US", "de-DE"}));
    EXPECT_EQ(s.recording_reminder_interval_minutes, 5u);
    EXPECT_EQ(s.silence_timeout_ms, 1000u);
    EXPECT_EQ(s.ui_language, UiLanguage::Auto);
    EXPECT_FALSE(s.selected_device_index);
    EXPECT_FALSE(s.selected_device_id);
    EXPECT_FALSE(s.hotkey);
    EXPECT_FALSE(s.window_position);
    EXPECT_EQ(s.auto_stop_config, AutoStopConfig{});
}

TEST(SettingsParse, EmptyAutoStopObjectGivesAllDefaults) {
    // An empty auto_stop_config object is accepted, and each of its absent fields takes a value
    // equal to AutoStopConfig{}.
    auto parsed = parse_settings(R"({"theme": "light", "auto_stop_config": {}})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->auto_stop_config, AutoStopConfig{});
    EXPECT_EQ(parsed->theme, ThemePreference::Light);
}

TEST(SettingsParse, PartialAutoStopKeepsTheOtherDefaults) {
    // Fields inside auto_stop_config default one by one, so giving two of them leaves the other
    // six at their usual values.
    auto parsed = parse_settings(
        R"({"theme": "system", "auto_stop_config": {"quality_threshold": 255, "enabled": false}})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    AutoStopConfig expected;
    expected.quality_threshold = 255;
    expected.enabled = false;
    EXPECT_EQ(parsed->auto_stop_config, expected);
}

TEST(SettingsParse, NullWindowPositionIsAbsent) {
    // An explicit null is accepted for the four optional fields and means "absent". This differs
    // from auto_stop_config, where null is an error.
    auto parsed = parse_settings(R"({"theme": "system", "window_position": null, "hotkey": null,
        "selected_device_index": null, "selected_device_id": null})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_FALSE(parsed->window_position);
    EXPECT_FALSE(parsed->hotkey);
}

TEST(SettingsParse, UnknownKeysAreIgnoredAndDroppedAtSave) {
    // Unknown keys are skipped at the top level and inside hotkey and auto_stop_config, whatever
    // their value, nesting or repetition. Duplicate names inside a skipped value are not checked.
    // None of them survive into the written file.
    auto parsed = parse_settings(R"({
  "extra": 1,
  "theme": "dark",
  "extra": {"a": [1, {"b": null, "b": true}], "a": "x"},
  "extra": [[[]]],
  "hotkey": {"key": "F9", "modifiers": ["alt"], "note": "x", "note": 2},
  "auto_stop_config": {"future": -1.5e3, "future": null}
})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->theme, ThemePreference::Dark);
    EXPECT_EQ(parsed->hotkey, (HotKeyConfig{"F9", {"alt"}}));
    std::string text = serialize_settings(*parsed);
    EXPECT_THAT(text, Not(HasSubstr("extra")));
    EXPECT_THAT(text, Not(HasSubstr("note")));
    EXPECT_THAT(text, Not(HasSubstr("future")));
}

TEST(SettingsParse, KeysMatchAfterUnescaping) {
    auto parsed = parse_settings(R"({"th\u0065me": "d\u0061rk"})");
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(parsed->theme, ThemePreference::Dark);
}

TEST(SettingsParse, WhiteSpaceAroundTheValueIsAccepted) {
    // The four JSON whitespace characters (space, tab, CR, LF) may surround the top-level object
    // on both sides.
    EXPECT_TRUE(parse_settings(" \t\r\n{\"theme\":\"dark\"} \t\r\n"));
}

// Messages with their positions: the line and the column of the last character read.
TEST(SettingsParse, MessagesNameTheProblemAndItsPosition) {
    // Checks the whole message text, and that a parse error from parse_settings carries no
    // separate causes: the position is part of the message itself.
    auto expect_error = [](std::string_view text, const std::string& message) {
        auto r = parse_settings(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), message) << text;
        EXPECT_TRUE(r.error().causes().empty());
    };
    expect_error("{}", "missing field `theme` at line 1 column 2");
    expect_error("{\n  \"theme\": \"dark\",\n  \"theme\": \"dark\"\n}",
                 "duplicate field `theme` at line 3 column 9");
    expect_error("{\n  \"theme\": \"dark\",\n  \"silence_timeout_ms\": -1\n}",
                 "invalid value: integer `-1`, expected u32 at line 3 column 26");
    // Column 16 is the closing quote of "Dark": the brace is 1, the key with quotes spans 2–8, the
    // colon is 9, the space 10, and "Dark" with quotes spans 11–16. Enum spellings are matched
    // exactly, and the message lists the accepted lowercase ones.
    expect_error("{\"theme\": \"Dark\"}",
                 "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 16");
    expect_error("{\"theme\":\"dark\",\"ui_language\":\"English\"}",
                 "unknown variant `English`, expected one of `auto`, `russian`, `english` at line 1 "
                 "column 39");
    // A number written with a fraction is typed as floating point and refused for an integer
    // field, even when its value is whole. Column 57 is the "0" of 5.0, after the 35-character
    // key.
    expect_error("{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":5.0}",
                 "invalid type: floating point `5.0`, expected u64 at line 1 column 57");
    expect_error("{\"theme\":\"dark\",\"window_position\":{\"x\":1,\"y\":2,\"width\":3}}",
                 "missing field `height` at line 1 column 57");
    expect_error("{\"theme\":\"dark\",\"auto_stop_config\":null}",
                 "invalid type: null, expected struct AutoStopConfig at line 1 column 39");
    expect_error("{\"theme\":\"dark\",\"selected_language\":\"x\",\"selected_language\":\"y\"}",
                 "duplicate field `selected_language` at line 1 column 59");
    expect_error("{\"theme\":\"dark\",\"auto_stop_config\":{\"play_sound\":true,\"play_sound\":true}}",
                 "duplicate field `play_sound` at line 1 column 66");
    expect_error("{\"theme\":\"dark\",\"silence_timeout_ms\":\"5\"}",
                 "invalid type: string \"5\", expected u32 at line 1 column 40");
}

// One row of the edge-case table: a label for the trace, the input text, whether it must load, and
// a substring the error message must contain.
struct Case {
    const char* name;
    const char* text;
    bool loads;
    // Empty for the rows that load, so it is ignored there.
    const char* message_part;  // part of the cause when the load fails
};

// Rows are grouped by what they probe: non-objects, the theme enum, numeric ranges, kinds and
// nulls, sub-records, duplicates and text escapes. Some less obvious rules they fix: a byte-order
// mark is rejected, "-0" and "5e0" count as floating point, keys are case-sensitive, an empty
// hotkey or window object reports its first declared field missing, and duplicate unknown keys or
// a known name inside another record are allowed.
const Case kCases[] = {
    // Not an object at all
    {"empty text", "", false, "unexpected end of input"},
    {"white space only", " \n\t\r ", false, "unexpected end of input"},
    {"string", "\"theme\"", false, "expected struct AppSettings"},
    {"number", "5", false, "invalid type: integer `5`, expected struct AppSettings"},
    {"null", "null", false, "invalid type: null, expected struct AppSettings"},
    {"array", "[\"system\"]", false, "invalid type: sequence, expected struct AppSettings"},
    {"malformed", "{\"theme\": \"dark\",}", false, "syntax error"},
    {"trailing garbage", "{\"theme\": \"dark\"} x", false, "expected end of input"},
    {"second object", "{\"theme\": \"dark\"}{}", false, "expected end of input"},
    {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"dark\"}", false, "expected value"},
    {"comment", "{\"theme\": \"dark\"} // no", false, "syntax error"},
    // theme
    {"empty object", "{}", false, "missing field `theme`"},
    {"key case matters", "{\"Theme\": \"dark\"}", false, "missing field `theme`"},
    {"theme capital", "{\"theme\": \"Dark\"}", false, "unknown variant `Dark`"},
    {"theme null", "{\"theme\": null}", false, "invalid type: null, expected enum ThemePreference"},
    {"theme number", "{\"theme\": 2}", false, "invalid type: integer `2`"},
    {"theme object", "{\"theme\": {\"dark\": null}}", false, "invalid type: map"},
    {"theme lower", "{\"theme\": \"light\"}", true, ""},
    {"ui_language capital", "{\"theme\":\"dark\",\"ui_language\":\"English\"}", false,
     "unknown variant `English`"},
    {"ui_language russian", "{\"theme\":\"dark\",\"ui_language\":\"russian\"}", true, ""},
    // ranges
    {"u8 256", "{\"theme\":\"dark\",\"auto_stop_config\":{\"quality_threshold\":256}}", false,
     "invalid value: integer `256`, expected u8"},
    {"u8 255", "{\"theme\":\"dark\",\"auto_stop_config\":{\"quality_threshold\":255}}", true, ""},
    {"u8 negative", "{\"theme\":\"dark\",\"auto_stop_config\":{\"quality_threshold\":-1}}", false,
     "expected u8"},
    {"u32 -1", "{\"theme\":\"dark\",\"silence_timeout_ms\":-1}", false,
     "invalid value: integer `-1`, expected u32"},
    {"u32 2^32", "{\"theme\":\"dark\",\"silence_timeout_ms\":4294967296}", false,
     "invalid value: integer `4294967296`, expected u32"},
    {"u32 max", "{\"theme\":\"dark\",\"silence_timeout_ms\":4294967295}", true, ""},
    {"u32 -0", "{\"theme\":\"dark\",\"silence_timeout_ms\":-0}", false, "floating point `-0`"},
    {"u64 5.0", "{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":5.0}", false,
     "invalid type: floating point `5.0`, expected u64"},
    {"u64 exponent", "{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":5e0}", false,
     "floating point `5e0`"},
    {"u64 string of digits", "{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":\"5\"}",
     false, "invalid type: string \"5\", expected u64"},
    {"u64 max", "{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":18446744073709551615}",
     true, ""},
    {"u64 2^64", "{\"theme\":\"dark\",\"recording_reminder_interval_minutes\":18446744073709551616}",
     false, "invalid value: integer `18446744073709551616`, expected u64"},
    {"device index negative", "{\"theme\":\"dark\",\"selected_device_index\":-3}", false,
     "expected u64"},
    {"i32 min", "{\"theme\":\"dark\",\"window_position\":{\"x\":-2147483648,\"y\":0,\"width\":0,\"height\":0}}",
     true, ""},
    {"i32 below min",
     "{\"theme\":\"dark\",\"window_position\":{\"x\":-2147483649,\"y\":0,\"width\":0,\"height\":0}}",
     false, "invalid value: integer `-2147483649`, expected i32"},
    {"i32 above max",
     "{\"theme\":\"dark\",\"window_position\":{\"x\":0,\"y\":2147483648,\"width\":0,\"height\":0}}",
     false, "invalid value: integer `2147483648`, expected i32"},
    {"width negative",
     "{\"theme\":\"dark\",\"window_position\":{\"x\":0,\"y\":0,\"width\":-1,\"height\":0}}", false,
     "expected u32"},
    // kinds and nulls
    {"bool as string", "{\"theme\":\"dark\",\"instructions_collapsed\":\"true\"}", false,
     "invalid type: string \"true\", expected a boolean"},
    {"bool null", "{\"theme\":\"dark\",\"show_recognition_notifications\":null}", false,
     "invalid type: null, expected a boolean"},
    {"language null", "{\"theme\":\"dark\",\"selected_language\":null}", false,
     "invalid type: null, expected a string"},
    {"language number", "{\"theme\":\"dark\",\"selected_language\":7}", false,
     "invalid type: integer `7`, expected a string"},
    {"device id number", "{\"theme\":\"dark\",\"selected_device_id\":7}", false, "expected a string"},
    {"recent null", "{\"theme\":\"dark\",\"recent_languages\":null}", false,
     "invalid type: null, expected a sequence"},
    {"recent string", "{\"theme\":\"dark\",\"recent_languages\":\"ru-RU\"}", false,
     "expected a sequence"},
    {"recent number item", "{\"theme\":\"dark\",\"recent_languages\":[\"ru-RU\",5]}", false,
     "invalid type: integer `5`, expected a string"},
    {"recent null item", "{\"theme\":\"dark\",\"recent_languages\":[null]}", false,
     "invalid type: null, expected a string"},
    {"recent nested array", "{\"theme\":\"dark\",\"recent_languages\":[[]]}", false,
     "invalid type: sequence, expected a string"},
    {"recent many", "{\"theme\":\"dark\",\"recent_languages\":[\"a\",\"b\",\"c\",\"d\",\"e\"]}", true, ""},
    {"auto_stop null", "{\"theme\":\"dark\",\"auto_stop_config\":null}", false,
     "invalid type: null, expected struct AutoStopConfig"},
    {"auto_stop empty", "{\"theme\":\"dark\",\"auto_stop_config\":{}}", true, ""},
    {"auto_stop array", "{\"theme\":\"dark\",\"auto_stop_config\":[]}", false,
     "invalid type: sequence, expected struct AutoStopConfig"},
    {"auto_stop bool null", "{\"theme\":\"dark\",\"auto_stop_config\":{\"enabled\":null}}", false,
     "expected a boolean"},
    // sub-records
    {"window without height", "{\"theme\":\"dark\",\"window_position\":{\"x\":1,\"y\":2,\"width\":3}}",
     false, "missing field `height`"},
    {"window empty names x first", "{\"theme\":\"dark\",\"window_position\":{}}", false,
     "missing field `x`"},
    {"window null", "{\"theme\":\"dark\",\"window_position\":null}", true, ""},
    {"window string", "{\"theme\":\"dark\",\"window_position\":\"0,0\"}", false,
     "expected struct WindowPosition"},
    {"hotkey empty names key first", "{\"theme\":\"dark\",\"hotkey\":{}}", false, "missing field `key`"},
    {"hotkey without modifiers", "{\"theme\":\"dark\",\"hotkey\":{\"key\":\"F11\"}}", false,
     "missing field `modifiers`"},
    {"hotkey modifiers null", "{\"theme\":\"dark\",\"hotkey\":{\"key\":\"F11\",\"modifiers\":null}}",
     false, "expected a sequence"},
    {"hotkey empty modifiers", "{\"theme\":\"dark\",\"hotkey\":{\"key\":\"F11\",\"modifiers\":[]}}", true,
     ""},
    // duplicates
    {"duplicate theme", "{\"theme\":\"dark\",\"theme\":\"dark\"}", false, "duplicate field `theme`"},
    {"duplicate null field", "{\"theme\":\"dark\",\"hotkey\":null,\"hotkey\":null}", false,
     "duplicate field `hotkey`"},
    {"duplicate in auto_stop",
     "{\"theme\":\"dark\",\"auto_stop_config\":{\"quality_threshold\":1,\"quality_threshold\":1}}",
     false, "duplicate field `quality_threshold`"},
    {"duplicate in window",
     "{\"theme\":\"dark\",\"window_position\":{\"x\":1,\"x\":1,\"y\":2,\"width\":3,\"height\":4}}", false,
     "duplicate field `x`"},
    {"duplicate in hotkey", "{\"theme\":\"dark\",\"hotkey\":{\"key\":\"a\",\"key\":\"b\",\"modifiers\":[]}}",
     false, "duplicate field `key`"},
    {"duplicate unknown", "{\"theme\":\"dark\",\"other\":1,\"other\":[1,2]}", true, ""},
    {"same name in another record", "{\"theme\":\"dark\",\"auto_stop_config\":{\"theme\":1}}", true, ""},
    // text
    {"invalid escape", "{\"theme\":\"da\\qrk\"}", false, "invalid string"},
    {"raw control character", "{\"theme\":\"dark\",\"selected_language\":\"a\tb\"}", false,
     "invalid string"},
    {"lone surrogate", "{\"theme\":\"dark\",\"selected_language\":\"\\ud800\"}", false,
     "invalid string"},
};

// Each case runs under SCOPED_TRACE, so a failure names its row. ASSERT_FALSE stops the whole test
// at the first row that loads when it should not, since the error would not exist to inspect.
TEST(SettingsParse, EdgeCaseTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = parse_settings(c.text);
        if (c.loads) {
            EXPECT_TRUE(r) << (r ? "" : r.error().full());
        } else {
            ASSERT_FALSE(r);
            EXPECT_THAT(r.error().message(), HasSubstr(c.message_part));
            // Every failure, even on empty input, must end with a " at line N column M" suffix.
            EXPECT_THAT(r.error().message(), ::testing::ContainsRegex(" at line [0-9]+ column [0-9]+$"));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The directory

TEST_F(SettingsFileTest, XdgConfigHomeWhenAbsolute) {
    // With XDG_CONFIG_HOME set by SetUp to an absolute path, the base directory is that path plus
    // "zyq".
    auto dir = config_base_dir();
    ASSERT_TRUE(dir) << dir.error().full();
    EXPECT_EQ(*dir, root_ / "xdg" / "zyq");
}

TEST_F(SettingsFileTest, RelativeOrEmptyXdgConfigHomeIsIgnored) {
    // Any value that is not absolute is ignored and HOME/.config is used instead. That includes
    // the empty string and "~/.config", which means a tilde is not expanded.
    for (const char* value : {"relative/config", "", "./x", "~/.config"}) {
        SCOPED_TRACE(value);
        ::setenv("XDG_CONFIG_HOME", value, 1);
        auto dir = config_base_dir();
        ASSERT_TRUE(dir) << dir.error().full();
        EXPECT_EQ(*dir, home_ / ".config" / "zyq");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    // The same fallback applies when the variable is unset altogether.
    EXPECT_EQ(config_base_dir().value(), home_ / ".config" / "zyq");
}

// Without XDG, a HOME that is unset or empty falls back to the password entry's home directory.
TEST_F(SettingsFileTest, WithoutHomeThePasswordEntryIsUsed) {
    ::unsetenv("XDG_CONFIG_HOME");
    struct passwd* pw = ::getpwuid(::getuid());
    // Skipped rather than failed when the account has no password entry or no home in it.
    if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no password entry with a home";
    // Copied at once, because getpwuid's result may be overwritten by later lookups, including any
    // made inside config_base_dir.
    std::string pw_home = pw->pw_dir;
    for (bool set_empty : {false, true}) {
        if (set_empty) ::setenv("HOME", "", 1);
        else ::unsetenv("HOME");
        auto dir = config_base_dir();
        ASSERT_TRUE(dir) << dir.error().full();
        EXPECT_EQ(*dir, fs::path(pw_home) / ".config" / "zyq");
    }
}

// settings_path creates every missing level of its folder, including XDG_CONFIG_HOME itself, each
// with mode 0700. It does not create the settings file or anything else inside the folders.
// Development maps to the folder name "dev".
TEST_F(SettingsFileTest, SettingsPathCreatesTheDirectoryAndItsParents) {
    fs::path xdg = root_ / "a" / "b" / "c";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    auto path = settings_path(config::Environment::Development);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_EQ(*path, xdg / "zyq" / "dev" / "settings.json");
    EXPECT_TRUE(fs::is_directory(xdg / "zyq" / "dev"));
    EXPECT_EQ(mode_of(xdg / "zyq"), 0700u);
    EXPECT_EQ(mode_of(xdg / "zyq" / "dev"), 0700u);
    EXPECT_EQ(mode_of(xdg), 0700u);
    // Nothing is created inside, and the file is not.
    EXPECT_TRUE(listing(xdg / "zyq" / "dev").empty());
    EXPECT_EQ(listing(xdg / "zyq"), std::vector<std::string>{"dev"});
}

// Staging and Production map to the folders "staging" and "prod". environment_dir returns the same
// folder without the file name.
TEST_F(SettingsFileTest, EachEnvironmentHasItsDirectory) {
    auto staging = settings_path(config::Environment::Staging);
    auto prod = settings_path(config::Environment::Production);
    ASSERT_TRUE(staging && prod);
    EXPECT_EQ(*staging, root_ / "xdg" / "zyq" / "staging" / "settings.json");
    EXPECT_EQ(*prod, root_ / "xdg" / "zyq" / "prod" / "settings.json");
    auto env_dir = environment_dir(config::Environment::Production);
    ASSERT_TRUE(env_dir);
    EXPECT_EQ(*env_dir, root_ / "xdg" / "zyq" / "prod");
}

// Folders that already exist keep their modes (0755 and 0751 here) and their contents, so
// settings_path only creates and never repairs.
TEST_F(SettingsFileTest, AnExistingDirectoryIsNotTouched) {
    fs::path dir = root_ / "xdg" / "zyq" / "prod";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    ::chmod((root_ / "xdg" / "zyq").c_str(), 0751);
    write_bytes(dir / "tokens.enc", "secret");
    auto path = settings_path(config::Environment::Production);
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_EQ(mode_of(root_ / "xdg" / "zyq"), 0751u);
    EXPECT_EQ(read_bytes(dir / "tokens.enc"), "secret");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"tokens.enc"});
}

// XDG_CONFIG_HOME points beneath a regular file, so creating the folders must fail. The error
// carries a fixed message and exactly one cause holding the OS error text.
TEST_F(SettingsFileTest, ACreationFailureIsReported) {
    write_bytes(root_ / "plain-file", "x");
    ::setenv("XDG_CONFIG_HOME", (root_ / "plain-file" / "cfg").c_str(), 1);
    auto path = settings_path(config::Environment::Production);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Failed to create config directory");
    ASSERT_EQ(path.error().causes().size(), 1u);
    EXPECT_THAT(path.error().causes()[0], HasSubstr("os error"));
}

// ---------------------------------------------------------------------------------------
// Loading

TEST_F(SettingsFileTest, NoFileGivesANewRecordAndWritesNothing) {
    // A missing file loads as the new record and writes nothing. Note that the new record has
    // instructions_collapsed true and notifications false, unlike the key-absent values of a file
    // that gives only theme. Exactly one Info event records the fallback.
    auto path = settings_path(config::Environment::Production);
    ASSERT_TRUE(path);
    fs::path dir = path->parent_path();
    auto loaded = load_settings(*path);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, AppSettings{});
    EXPECT_TRUE(loaded->instructions_collapsed);
    EXPECT_FALSE(loaded->show_recognition_notifications);
    EXPECT_TRUE(listing(dir).empty());

    auto events = settings_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].message, "No settings file found, using defaults");
}

// A successful load logs one Info event whose message ends with the path in double quotes. The
// event also carries a structured "path" field with the same quoted text.
TEST_F(SettingsFileTest, LoadLogsThePathInQuotes) {
    fs::path p = file_with(kFullRecordFile);
    auto loaded = load_settings(p);
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, full_record());
    auto events = settings_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].message, "Loaded settings: \"" + p.string() + "\"");
    auto field = std::find_if(events[0].fields.begin(), events[0].fields.end(),
                              [](const log::Field& f) { return f.name == "path"; });
    ASSERT_NE(field, events[0].fields.end());
    EXPECT_EQ(field->text, "\"" + p.string() + "\"");
}

// Bytes that are not UTF-8 make the load fail at the read step, before parsing, with one cause and
// no log event. The writer, by contrast, replaces such bytes.
TEST_F(SettingsFileTest, NonUtf8ContentFailsToRead) {
    fs::path p = file_with("{\"theme\": \"dark\", \"selected_language\": \"\xff\xfe\"}");
    auto loaded = load_settings(p);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Failed to read settings file");
    EXPECT_EQ(loaded.error().causes().size(), 1u);
    EXPECT_TRUE(settings_events().empty());
}

// A folder in the file's place exists, so this is not the "no file" case: the read fails with the
// OS error as its single cause.
TEST_F(SettingsFileTest, ADirectoryInPlaceOfTheFileFailsToRead) {
    fs::path p = root_ / "settings.json";
    fs::create_directories(p);
    auto loaded = load_settings(p);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Failed to read settings file");
    ASSERT_EQ(loaded.error().causes().size(), 1u);
    EXPECT_THAT(loaded.error().causes()[0], HasSubstr("os error"));
}

// Each input puts 10 MiB of "a" where the reader rejects it: a bad escape, an unknown variant and
// a string for a number. The full error text must stay under 300 characters yet still quote part
// of the input.
TEST_F(SettingsFileTest, ErrorsQuoteOnlyAShortExcerptOfTheInput) {
    const std::string big(10 * 1024 * 1024, 'a');
    const std::string cases[] = {
        R"({"theme": "dark", "selected_language": ")" + big + R"(\q"})",  // bad escape
        R"({"theme": ")" + big + R"("})",                                   // unknown variant
        R"({"theme": "dark", "silence_timeout_ms": ")" + big + R"("})",     // wrong kind
    };
    for (const auto& text : cases) {
        auto loaded = load_settings(file_with(text));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "Failed to parse settings file");
        // The failure output is cut to 300 characters so a broken run does not print megabytes.
        EXPECT_LT(loaded.error().full().size(), 300u) << loaded.error().full().substr(0, 300);
        EXPECT_THAT(loaded.error().full(), HasSubstr("aaaa"));
    }
}

// Whatever makes the file's status unavailable means "no settings yet"; a FIFO fails at once
// instead (the open does not wait for a writer).
TEST_F(SettingsFileTest, AFileWhoseStatusCannotBeHadMeansDefaults) {
    fs::path loop = root_ / "loop" / "settings.json";
    fs::create_directories(loop.parent_path());
    fs::create_symlink(loop, loop);
    fs::path not_dir = root_ / "plain";
    { std::ofstream(not_dir) << "x"; }
    fs::path dangling = root_ / "dangling" / "settings.json";
    fs::create_directories(dangling.parent_path());
    fs::create_symlink(root_ / "dangling" / "gone.json", dangling);
    for (const fs::path& p : {root_ / "absent" / "settings.json", loop, not_dir / "settings.json", dangling}) {
        SCOPED_TRACE(p);
        capture().clear();
        auto loaded = load_settings(p);
        ASSERT_TRUE(loaded) << loaded.error().full();
        EXPECT_EQ(*loaded, AppSettings{});
        EXPECT_TRUE(capture().has("No settings file found, using defaults"));
    }
    EXPECT_FALSE(fs::exists(root_ / "absent"));
    EXPECT_FALSE(fs::exists(root_ / "dangling" / "gone.json"));

    // A FIFO's status can be read, so it is not treated as absent. Its read must fail straight
    // away instead of blocking while it waits for a writer.
    fs::path fifo = root_ / "fifo" / "settings.json";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loaded = load_settings(fifo);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Failed to read settings file");
}

// Reader failures are wrapped in a fixed message, with the reader's own message (position
// included) as the single cause. None of them produce a log event.
TEST_F(SettingsFileTest, BadContentFailsToParseWithTheReadersMessage) {
    struct {
        const char* text;
        const char* cause;
    } cases[] = {
        {"", "unexpected end of input"},
        {"  \n ", "unexpected end of input"},
        {"{}", "missing field `theme` at line 1 column 2"},
        {"{\"theme\": \"Dark\"}", "unknown variant `Dark`"},
        {"{\"theme\": \"dark\"}\n}", "expected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto loaded = load_settings(file_with(c.text));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "Failed to parse settings file");
        ASSERT_EQ(loaded.error().causes().size(), 1u);
        EXPECT_THAT(loaded.error().causes()[0], HasSubstr(c.cause));
    }
    EXPECT_TRUE(settings_events().empty());
}

// ---------------------------------------------------------------------------------------
// Saving

TEST_F(SettingsFileTest, SaveWritesTheExactFileAndNothingElse) {
    // The file written holds exactly the new-record text. The folder afterwards contains only
    // settings.json, so no temporary or backup file is left beside it.
    auto path = settings_path(config::Environment::Production);
    ASSERT_TRUE(path);
    auto saved = save_settings(*path, AppSettings{});
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(read_bytes(*path), kNewRecordFile);
    EXPECT_EQ(listing(path->parent_path()), std::vector<std::string>{"settings.json"});

    // One Info event per save, with the path quoted the same way as in the load event.
    auto events = settings_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].message, "Saved settings: \"" + path->string() + "\"");
    auto field = std::find_if(events[0].fields.begin(), events[0].fields.end(),
                              [](const log::Field& f) { return f.name == "path"; });
    ASSERT_NE(field, events[0].fields.end());
    EXPECT_EQ(field->text, "\"" + path->string() + "\"");
}

// Both the new and the full record survive save, load and save again with their exact bytes.
// value() throws if the parse fails, which would end the test.
TEST_F(SettingsFileTest, LoadThenSaveGivesTheSameBytes) {
    auto path = settings_path(config::Environment::Development);
    ASSERT_TRUE(path);
    for (const std::string& text : {kNewRecordFile, kFullRecordFile}) {
        ASSERT_TRUE(save_settings(*path, parse_settings(text).value()));
        auto loaded = load_settings(*path);
        ASSERT_TRUE(loaded) << loaded.error().full();
        ASSERT_TRUE(save_settings(*path, *loaded));
        EXPECT_EQ(read_bytes(*path), text);
    }
}

// A compact hand-written file with a repeated unknown key loads, and its next save rewrites it
// into the writer's layout. The unknown key is dropped, and the key-absent values it was loaded
// with (false and true) are written as they are rather than swapped for the new record's.
TEST_F(SettingsFileTest, AHandWrittenFileTakesTheLayoutAtItsNextSave) {
    fs::path p = file_with(
        "{\"theme\":\"dark\",\"zzz\":1,\"zzz\":2,\"hotkey\":{\"key\":\"F8\",\"modifiers\":[]}}");
    auto loaded = load_settings(p);
    ASSERT_TRUE(loaded) << loaded.error().full();
    ASSERT_TRUE(save_settings(p, *loaded));
    std::string text = read_bytes(p);
    EXPECT_EQ(text, serialize_settings(*loaded));
    EXPECT_THAT(text, Not(HasSubstr("zzz")));
    // Key-absent values are written as they were taken.
    EXPECT_THAT(text, HasSubstr("\"instructions_collapsed\": false,"));
    EXPECT_THAT(text, HasSubstr("\"show_recognition_notifications\": true,"));
    EXPECT_THAT(text, HasSubstr("    \"modifiers\": []\n"));
}

// The old file is longer by 4096 spaces and a newline, so any leftover bytes past the new end
// would show. The existing mode 0600 must survive the save, and no extra file may remain.
TEST_F(SettingsFileTest, AnExistingFileIsReplacedWhole) {
    std::string longer = kFullRecordFile + std::string(4096, ' ') + "\n";
    fs::path p = file_with(longer);
    ::chmod(p.c_str(), 0600);
    ASSERT_TRUE(save_settings(p, AppSettings{}));
    EXPECT_EQ(read_bytes(p), kNewRecordFile);
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(listing(p.parent_path()), std::vector<std::string>{"settings.json"});
}

// RLIMIT_FSIZE caps file growth even for root, unlike a permission change. SIGXFSZ is ignored so
// that going past the cap makes the write return an error instead of killing the process. The
// limit and the handler are put back before any assertion, because a failing ASSERT would
// otherwise return with the process still capped.
TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileIntact) {
    fs::path p = file_with(kFullRecordFile);
    // Files may not grow beyond 16 bytes for a moment: the write of the new text fails
    // whoever runs the test, root included.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_settings(p, AppSettings{});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    // The failed write reports one OS-error cause, leaves the old bytes and the single listing
    // entry unchanged, and logs nothing.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Failed to write settings file");
    ASSERT_EQ(saved.error().causes().size(), 1u);
    EXPECT_THAT(saved.error().causes()[0], HasSubstr("os error"));
    EXPECT_EQ(read_bytes(p), kFullRecordFile);
    EXPECT_EQ(listing(p.parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(settings_events().empty());
}

TEST_F(SettingsFileTest, AReadOnlyDirectoryFailsTheSaveAndKeepsTheOldFile) {
    // Skipped under root, whose writes ignore the folder's missing write bit.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    fs::path p = file_with(kFullRecordFile);
    // Mode 0500 keeps listing and reading possible but forbids creating or renaming entries in the
    // folder. The mode is restored before the asserts so that later reads and cleanup do not
    // depend on the outcome.
    ASSERT_EQ(::chmod(p.parent_path().c_str(), 0500), 0);
    auto saved = save_settings(p, AppSettings{});
    ::chmod(p.parent_path().c_str(), 0700);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Failed to write settings file");
    EXPECT_EQ(read_bytes(p), kFullRecordFile);
    EXPECT_EQ(listing(p.parent_path()), std::vector<std::string>{"settings.json"});
}

// The file's values are loaded as it holds them: a list of recent languages of any length and
// content, the whole 32-bit range of the pause tolerance, a language code with control
// characters (the window drops those, not the record), and unknown keys whose values, nested
// however deep, are read past.
TEST_F(SettingsFileTest, LoadingKeepsTheFilesValuesAsWritten) {
    // Builds a JSON array of 100,000 strings "xx-0", "xx-1" and so on, with a comma before every
    // entry except the first. The same codes go into many_codes for the expected record.
    std::string many = "[";
    std::vector<std::string> many_codes;
    for (int i = 0; i < 100000; ++i) {
        many_codes.push_back("xx-" + std::to_string(i));
        many += std::string(i ? "," : "") + "\"" + many_codes.back() + "\"";
    }
    many += "]";
    // 100,000 opening brackets followed by as many closing ones: an empty array nested 100,000
    // levels deep.
    const std::string deep_arrays = std::string(100000, '[') + std::string(100000, ']');
    std::string deep_objects;
    // Nests {"k":[ 100,000 times around a null, then closes each level with "]}", so objects and
    // arrays alternate all the way down.
    for (int i = 0; i < 100000; ++i) deep_objects += R"({"k":[)";
    deep_objects += "null";
    for (int i = 0; i < 100000; ++i) deep_objects += "]}";
    struct Case {
        const char* name;
        std::string members;  // after "theme"
        std::function<void(AppSettings&)> expect;  // on the key-absent record
    };
    const Case cases[] = {
        {"100,000 recent languages", R"("recent_languages":)" + many,
         [&](AppSettings& s) { s.recent_languages = many_codes; }},
        {"recent languages of any content",
         R"("recent_languages":["en-US","en-US","","a b","-x","\u001b[31m","x\ny",")" + std::string(36, 'a') + R"("])",
         [](AppSettings& s) { s.recent_languages = {"en-US", "en-US", "", "a b", "-x", "\x1b[31m", "x\ny", std::string(36, 'a')}; }},
        {"no recent languages", R"("recent_languages":[])", [](AppSettings& s) { s.recent_languages = {}; }},
        {"language code with control characters", R"("selected_language":"en\u001b[2J\r\nUS\u0007")",
         [](AppSettings& s) { s.selected_language = "en\x1b[2J\r\nUS\a"; }},
        {"largest pause", R"("silence_timeout_ms":4294967295)", [](AppSettings& s) { s.silence_timeout_ms = 4294967295u; }},
        {"zero pause", R"("silence_timeout_ms":0)", [](AppSettings& s) { s.silence_timeout_ms = 0; }},
        {"pause beyond the slider", R"("silence_timeout_ms":5001)", [](AppSettings& s) { s.silence_timeout_ms = 5001; }},
        {"unknown keys nested 100,000 deep",
         R"("x":)" + deep_arrays + R"(,"x":)" + deep_objects + R"(,"auto_stop_config":{"y":)" + deep_arrays +
             R"(,"enabled":false},"hotkey":{"key":"F9","modifiers":[],"z":)" + deep_objects + "}",
         [](AppSettings& s) {
             s.auto_stop_config.enabled = false;
             s.hotkey = HotKeyConfig{"F9", {}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_settings(file_with(R"({"theme":"dark",)" + c.members + "}"));
        // Caps the failure output at 300 characters, since these inputs are large.
        ASSERT_TRUE(loaded) << loaded.error().full().substr(0, 300);
        AppSettings want = parse_settings(R"({"theme":"dark"})").value();
        c.expect(want);
        EXPECT_TRUE(*loaded == want);
    }
}

// Unlike settings_path, a save does not create missing folders: it fails and leaves no folder
// behind.
TEST_F(SettingsFileTest, AMissingDirectoryFailsTheSave) {
    auto saved = save_settings(root_ / "missing" / "settings.json", AppSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Failed to write settings file");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// settings.json is a non-empty folder, so replacing it fails. The folder must still list only that
// name, which shows that whatever was written first was removed, and the content of the folder is
// left untouched.
TEST_F(SettingsFileTest, AFailedRenameLeavesNoTemporaryFile) {
    fs::path dir = root_ / "files";
    fs::create_directories(dir / "settings.json");
    write_bytes(dir / "settings.json" / "inside", "x");
    auto saved = save_settings(dir / "settings.json", AppSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "Failed to write settings file");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_bytes(dir / "settings.json" / "inside"), "x");
}

// Where a save puts the record and with what mode: a new file gets 0666 less the umask, an
// existing one keeps its mode, and a link in the file's place (as dotfile managers keep them)
// is written through to the file it names and stays. Every link aims into the test's folder.
TEST_F(SettingsFileTest, ASaveKeepsModesAndWritesThroughLinks) {
    // One scenario per row: the umask in force during the save, a maker that builds what stands at
    // the name and returns the file that must receive the record, the mode expected on that file,
    // and the expected OS error text or null.
    struct Case {
        const char* name;
        mode_t umask;
        // Makes what stands at `name` before the save; returns the file the record must reach.
        std::function<fs::path(const fs::path& name, const fs::path& dotfiles)> make;
        mode_t mode;        // of that file afterwards
        const char* cause;  // of the failure, or null when the save succeeds
    };
    // Puts the full-record text at p with the given mode, so a successful save is seen to replace
    // real content.
    auto existing = [](const fs::path& p, mode_t mode) {
        write_bytes(p, kFullRecordFile);
        ::chmod(p.c_str(), mode);
        return p;
    };
    // Worked modes: a new file gets 0666 with the umask bits cleared, so umask 022 gives 0644 and
    // umask 077 gives 0600. An existing file or link target keeps its mode (0640 or 0664) whatever
    // the umask. The failing rows expect strerror texts for a missing folder, a link loop and a
    // folder target.
    const Case cases[] = {
        {"new file, umask 022", 022, [](const fs::path& n, const fs::path&) { return n; }, 0644, nullptr},
        {"new file, umask 077", 077, [](const fs::path& n, const fs::path&) { return n; }, 0600, nullptr},
        {"existing file keeps 0640 under umask 077", 077,
         [&](const fs::path& n, const fs::path&) { return existing(n, 0640); }, 0640, nullptr},
        {"link to a file of mode 0640", 022,
         [&](const fs::path& n, const fs::path& d) {
             fs::create_symlink(d / "zyq.json", n);
             return existing(d / "zyq.json", 0640);
         },
         0640, nullptr},
        {"relative link to a relative link", 077,
         [&](const fs::path& n, const fs::path& d) {
             // The first link is resolved relative to the config folder, so "../dotfiles/hop"
             // reaches the second link. That link's "zyq.json" is resolved relative to dotfiles,
             // so the record lands in dotfiles/zyq.json.
             fs::create_symlink("../dotfiles/hop", n);
             fs::create_symlink("zyq.json", d / "hop");
             return existing(d / "zyq.json", 0664);
         },
         0664, nullptr},
        {"dangling link: its file is made", 022,
         [](const fs::path& n, const fs::path& d) {
             fs::create_symlink(d / "zyq.json", n);
             return d / "zyq.json";
         },
         0644, nullptr},
        {"dangling link into a missing folder", 022,
         [](const fs::path& n, const fs::path& d) {
             fs::create_symlink(d / "missing" / "zyq.json", n);
             return d / "missing" / "zyq.json";
         },
         0, "No such file or directory"},
        {"link loop", 022,
         [](const fs::path& n, const fs::path& d) {
             // The name and the dotfiles entry point at each other, so resolving either never
             // ends.
             fs::create_symlink(d / "zyq.json", n);
             fs::create_symlink(n, d / "zyq.json");
             return n;
         },
         0, "Too many levels of symbolic links"},
        {"link to a folder", 022,
         [](const fs::path& n, const fs::path& d) {
             fs::create_directories(d / "folder");
             write_bytes(d / "folder" / "inside", "x");
             fs::create_symlink(d / "folder", n);
             return d / "folder";
         },
         0, "Is a directory"},
    };
    // A counter gives each case its own base folder, so no leftovers from one case can affect the
    // next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root_ / ("case-" + std::to_string(n++));
        const fs::path config = base / "config", dotfiles = base / "dotfiles";
        fs::create_directories(config);
        fs::create_directories(dotfiles);
        const fs::path name = config / "settings.json";
        const fs::path target = c.make(name, dotfiles);
        // The link state and both listings are taken before the save, so the checks afterwards can
        // show that the save changed only the target file.
        const bool link = fs::is_symlink(name);
        const fs::path link_text = link ? fs::read_symlink(name) : fs::path();
        const auto config_before = listing(config), dotfiles_before = listing(dotfiles);

        // The umask applies to the whole process, so it is set only around the save and restored
        // straight after.
        const mode_t old_umask = ::umask(c.umask);
        auto saved = save_settings(name, AppSettings{});
        ::umask(old_umask);

        // For failing rows, EXPECT is used instead of ASSERT so that the link and listing checks
        // below still run when a save wrongly succeeds.
        if (c.cause) {
            EXPECT_FALSE(saved);
            if (!saved) {
                EXPECT_EQ(saved.error().message(), "Failed to write settings file");
                EXPECT_THAT(saved.error().full(), HasSubstr(c.cause));
            }
        } else {
            EXPECT_TRUE(saved) << saved.error().full();
            EXPECT_EQ(read_bytes(target), kNewRecordFile);
            EXPECT_EQ(mode_of(target), c.mode);
        }
        // A link stays as it was; nothing else appears beside the name or the file it names.
        EXPECT_EQ(fs::is_symlink(name), link);
        if (link && fs::is_symlink(name)) {
            EXPECT_EQ(fs::read_symlink(name), link_text);
        }
        // Expected listing of a folder: its earlier listing, plus the target's name when a
        // successful save created that file in this folder and it was not there before. For
        // "dangling link: its file is made", dotfiles goes from empty to {"zyq.json"} while config
        // stays {"settings.json"}; for "new file", config goes from empty to {"settings.json"}.
        auto expected = [&](const fs::path& folder, std::vector<std::string> names) {
            const std::string made = target.filename().string();
            if (!c.cause && target.parent_path() == folder && std::find(names.begin(), names.end(), made) == names.end()) {
                names.push_back(made);
                std::sort(names.begin(), names.end());
            }
            return names;
        };
        EXPECT_EQ(listing(config), expected(config, config_before));
        EXPECT_EQ(listing(dotfiles), expected(dotfiles, dotfiles_before));
    }
}

// An existing file keeps its owner and group too, where the process may give them.
TEST_F(SettingsFileTest, ASaveKeepsTheFilesOwner) {
    // Changing a file's owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    fs::path p = file_with(kFullRecordFile);
    // The file is given to a different user and group first, so keeping them can only come from
    // the save itself.
    ASSERT_EQ(::chown(p.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(save_settings(p, AppSettings{}));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(read_bytes(p), kNewRecordFile);
}

// debug_name gives the capitalised variant names, which differ from the lowercase spellings the
// file uses. The reader rejects these capitalised forms, as in the "theme capital" row.
TEST(SettingsNames, DebugNamesAreTheVariantNames) {
    EXPECT_STREQ(debug_name(ThemePreference::System), "System");
    EXPECT_STREQ(debug_name(ThemePreference::Light), "Light");
    EXPECT_STREQ(debug_name(ThemePreference::Dark), "Dark");
    EXPECT_STREQ(debug_name(UiLanguage::Auto), "Auto");
    EXPECT_STREQ(debug_name(UiLanguage::Russian), "Russian");
    EXPECT_STREQ(debug_name(UiLanguage::English), "English");
}

}  // namespace
