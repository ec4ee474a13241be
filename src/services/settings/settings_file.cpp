// Locating, loading and saving "settings.json".
//
// The reader is strict: it walks the text with nlohmann-json's SAX parser so that repeated
// keys, wrong kinds, ranges and missing required keys can be told apart and reported with the
// line and column where they were found. The writer produces the exact pretty-printed layout
// by hand.
#include "services/settings/settings_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"
#include "utf8.h"

namespace zyq::settings {

const char* debug_name(ThemePreference t) {
    switch (t) {
        case ThemePreference::System: return "System";
        case ThemePreference::Light: return "Light";
        case ThemePreference::Dark: return "Dark";
    }
    // Reached only for a value outside the three enumerators.
    return "System";
}

const char* debug_name(UiLanguage l) {
    switch (l) {
        case UiLanguage::Auto: return "Auto";
        case UiLanguage::Russian: return "Russian";
        case UiLanguage::English: return "English";
    }
    return "Auto";
}

namespace {

namespace fs = std::filesystem;

// The system error of an errno value, worded like the rest of the program's system errors.
Error sys_error(int err) {
    // Example: errno 2 gives strerror's text followed by " (os error 2)".
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// ---------------------------------------------------------------------------------------
// Directories

std::string env_value(const char* name) {
    // An unset variable and one set to an empty string both come back empty, so callers treat them
    // alike.
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME when set and not empty, else the user's password-database entry when that is not empty.
std::string home_dir() {
    std::string home = env_value("HOME");
    if (!home.empty()) return home;

    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when it has no suggestion; the buffer then starts at 16384 bytes.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles (16 KiB, 32 KiB, …) while it is
        // under 1 MiB. Past that, ERANGE falls through to the failure branch below.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // Any lookup error, a missing entry or a null home field gives an empty string, which
        // `config_base_dir` treats as failure.
        if (rc != 0 || !found || !found->pw_dir) return {};
        return std::string(found->pw_dir);
    }
}

// Creates `dir` and every missing parent, each with mode 0700. Existing components are left
// as they are.
Result<void> create_dir_all(const fs::path& dir) {
    fs::path partial;
    // The path is rebuilt one component at a time, creating each prefix. The root itself is
    // skipped, since `mkdir("/")` would only report EEXIST.
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the directory is ours, so set it exactly.
            ::chmod(partial.c_str(), 0700);
            continue;
        }
        int err = errno;
        // Any error except EEXIST stops at the first component that could not be made. EEXIST is
        // accepted only when `stat` confirms a directory. A file in the way, or a failing `stat`,
        // returns the EEXIST error.
        if (err == EEXIST) {
            // Made meanwhile by someone else, or in the way as something else.
            struct stat st;
            if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        return sys_error(err);
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Reading

// Reads the whole file; the error is the system error.
Result<std::string> read_file(const fs::path& path) {
    int fd;
    do {
        // Interrupted opens are retried; any other failure is returned as the system error.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return sys_error(errno);

    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before `close`, which may overwrite it.
            int err = errno;
            ::close(fd);
            return sys_error(err);
        }
        // A zero-byte read is end of file; partial reads just append and loop.
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// An iterator over the text whose every step records how many bytes the JSON reader has
// consumed, so that the SAX callbacks know where they are.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Every copy shares the same `consumed_` counter, so whichever copy the reader advances
    // updates the one value the SAX handler reads.
    CountingIterator() = default;
    CountingIterator(const char* base, const char* p, size_t* consumed)
        : base_(base), p_(p), consumed_(consumed) {}

    reference operator*() const { return *p_; }
    // The counter is the offset just past the last byte handed out. After the first `{` of the
    // text is read it is 1.
    CountingIterator& operator++() {
        ++p_;
        *consumed_ = static_cast<size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only the position is compared, so an end iterator equals any iterator at the same address
    // regardless of its counter.
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* base_ = nullptr;
    const char* p_ = nullptr;
    size_t* consumed_ = nullptr;
};

// Where a value goes: the field that the last key named, or an array item.
enum class Slot {
    // None: no key is waiting for its value. Root: the first top-level value. Ignore: a value
    // under an unknown key, skipped without checks.
    None,
    Root,
    Ignore,
    // AppSettings
    DeviceIndex,
    DeviceId,
    Hotkey,
    Theme,
    WindowPos,
    SelectedLanguage,
    RecentLanguages,
    ReminderMinutes,
    InstructionsCollapsed,
    UiLang,
    SilenceTimeout,
    ShowNotifications,
    AutoStop,
    // HotKeyConfig
    HotkeyKey,
    HotkeyModifiers,
    // WindowPosition
    PosX,
    PosY,
    PosWidth,
    PosHeight,
    // AutoStopConfig
    AsEnabled,
    AsSilenceThreshold,
    AsWindowDuration,
    AsMinSession,
    AsCountdown,
    AsCooldown,
    AsPlaySound,
    AsQuality,
    // an item of a string array
    ArrayItem,
};

// The index of an entry in its table is also its bit in the frame's `seen` mask.
struct FieldDef {
    const char* name;
    Slot slot;
};

// Order matters: `end_object` checks bit 3 for `theme`, so inserting a key before it moves that
// bit. A table may hold at most 32 entries, because `seen` is 32 bits wide.
constexpr FieldDef kSettingsFields[] = {
    {"selected_device_index", Slot::DeviceIndex},
    {"selected_device_id", Slot::DeviceId},
    {"hotkey", Slot::Hotkey},
    {"theme", Slot::Theme},
    {"window_position", Slot::WindowPos},
    {"selected_language", Slot::SelectedLanguage},
    {"recent_languages", Slot::RecentLanguages},
    {"recording_reminder_interval_minutes", Slot::ReminderMinutes},
    {"instructions_collapsed", Slot::InstructionsCollapsed},
    {"ui_language", Slot::UiLang},
    {"silence_timeout_ms", Slot::SilenceTimeout},
    {"show_recognition_notifications", Slot::ShowNotifications},
    {"auto_stop_config", Slot::AutoStop},
};
constexpr FieldDef kHotkeyFields[] = {
    {"key", Slot::HotkeyKey},
    {"modifiers", Slot::HotkeyModifiers},
};
constexpr FieldDef kPositionFields[] = {
    {"x", Slot::PosX},
    {"y", Slot::PosY},
    {"width", Slot::PosWidth},
    {"height", Slot::PosHeight},
};
constexpr FieldDef kAutoStopFields[] = {
    {"enabled", Slot::AsEnabled},
    {"silence_threshold_secs", Slot::AsSilenceThreshold},
    {"window_duration_secs", Slot::AsWindowDuration},
    {"min_session_duration_secs", Slot::AsMinSession},
    {"warning_countdown_secs", Slot::AsCountdown},
    {"warning_cooldown_secs", Slot::AsCooldown},
    {"play_sound", Slot::AsPlaySound},
    {"quality_threshold", Slot::AsQuality},
};

enum class IntKind { U8, U32, I32, U64 };

// Names the integer kinds exactly as range-error messages print them.
const char* int_kind_name(IntKind k) {
    switch (k) {
        case IntKind::U8: return "u8";
        case IntKind::U32: return "u32";
        case IntKind::I32: return "i32";
        case IntKind::U64: return "u64";
    }
    return "u64";
}

// What the value of a slot must be, as the messages name it.
std::string expected_text(Slot s) {
    // `int_kind_of` decides integer kinds from these strings. Rewording one changes how numbers
    // for that slot are checked, not just the message.
    switch (s) {
        case Slot::DeviceIndex:
        case Slot::ReminderMinutes: return "u64";
        case Slot::SilenceTimeout:
        case Slot::PosWidth:
        case Slot::PosHeight:
        case Slot::AsSilenceThreshold:
        case Slot::AsWindowDuration:
        case Slot::AsMinSession:
        case Slot::AsCountdown:
        case Slot::AsCooldown: return "u32";
        case Slot::PosX:
        case Slot::PosY: return "i32";
        case Slot::AsQuality: return "u8";
        case Slot::DeviceId:
        case Slot::SelectedLanguage:
        case Slot::HotkeyKey:
        case Slot::ArrayItem: return "a string";
        case Slot::InstructionsCollapsed:
        case Slot::ShowNotifications:
        case Slot::AsEnabled:
        case Slot::AsPlaySound: return "a boolean";
        case Slot::RecentLanguages:
        case Slot::HotkeyModifiers: return "a sequence";
        case Slot::Theme: return "enum ThemePreference";
        case Slot::UiLang: return "enum UiLanguage";
        case Slot::Hotkey: return "struct HotKeyConfig";
        case Slot::WindowPos: return "struct WindowPosition";
        case Slot::AutoStop: return "struct AutoStopConfig";
        case Slot::Root: return "struct AppSettings";
        case Slot::None:
        case Slot::Ignore: break;
    }
    return "a value";
}

// True only for slots whose expected text names one of the four integer kinds; strings, booleans,
// enums and structs give false.
bool int_kind_of(Slot s, IntKind& kind) {
    std::string e = expected_text(s);
    if (e == "u8") kind = IntKind::U8;
    else if (e == "u32") kind = IntKind::U32;
    else if (e == "i32") kind = IntKind::I32;
    else if (e == "u64") kind = IntKind::U64;
    else return false;
    return true;
}

class SettingsSax {
public:
    using json = nlohmann::json;

    // `consumed` must be the counter the `CountingIterator`s update, and both it and `text` must
    // outlive the handler.
    SettingsSax(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed) {
        // Keys that a file lacks take these values; only two differ from a new record.
        result.instructions_collapsed = false;
        result.show_recognition_notifications = true;
    }

    AppSettings result;
    const std::string& error() const { return error_; }

    // --- SAX interface ------------------------------------------------------------------

    bool null() {
        adjust_ = 0;
        if (skip_) return true;
        Slot s = take_slot();
        // Only the four optional fields accept null, which resets them. Null for any other known
        // key is a type error.
        switch (s) {
            case Slot::Ignore: return true;
            case Slot::DeviceIndex: result.selected_device_index.reset(); return true;
            case Slot::DeviceId: result.selected_device_id.reset(); return true;
            case Slot::Hotkey: result.hotkey.reset(); return true;
            case Slot::WindowPos: result.window_position.reset(); return true;
            default: return invalid_type("null", s);
        }
    }

    bool boolean(bool v) {
        adjust_ = 0;
        if (skip_) return true;
        Slot s = take_slot();
        // Booleans land in `autostop_` for the nested config, which is copied into `result` only
        // when that object closes.
        switch (s) {
            case Slot::Ignore: return true;
            case Slot::InstructionsCollapsed: result.instructions_collapsed = v; return true;
            case Slot::ShowNotifications: result.show_recognition_notifications = v; return true;
            case Slot::AsEnabled: autostop_.enabled = v; return true;
            case Slot::AsPlaySound: autostop_.play_sound = v; return true;
            default:
                return invalid_type(std::string("boolean `") + (v ? "true" : "false") + "`", s);
        }
    }

    // Non-negative integers are range-checked against the slot's kind. An i32 slot accepts up to
    // `INT32_MAX`, so `"x": 3000000000` fails.
    bool number_unsigned(json::number_unsigned_t v) {
        if (skip_) return true;
        number_seen(std::to_string(v));
        Slot s = take_slot();
        if (s == Slot::Ignore) return true;
        IntKind kind;
        if (!int_kind_of(s, kind)) return invalid_type("integer `" + std::to_string(v) + "`", s);
        uint64_t max = 0;
        switch (kind) {
            case IntKind::U8: max = std::numeric_limits<uint8_t>::max(); break;
            case IntKind::U32: max = std::numeric_limits<uint32_t>::max(); break;
            case IntKind::I32: max = std::numeric_limits<int32_t>::max(); break;
            case IntKind::U64: max = std::numeric_limits<uint64_t>::max(); break;
        }
        // Example: `"quality_threshold": 300` exceeds 255 and fails with "invalid value: integer
        // `300`, expected u8".
        if (v > max) return invalid_value("integer `" + std::to_string(v) + "`", kind);
        store_int(s, static_cast<int64_t>(v), v);
        return true;
    }

    // Negative integers fit only i32 slots (`x`, `y`). Example: `"width": -1` gives "invalid
    // value: integer `-1`, expected u32".
    bool number_integer(json::number_integer_t v) {
        if (skip_) return true;
        number_seen(v == 0 ? std::string("-0") : std::to_string(v));
        // The reader gives non-negative integers to number_unsigned, so a zero here was
        // written "-0", which is not a plain integer: treat it as a floating-point number.
        if (v == 0) return floating("-0");
        Slot s = take_slot();
        if (s == Slot::Ignore) return true;
        IntKind kind;
        if (!int_kind_of(s, kind)) return invalid_type("integer `" + std::to_string(v) + "`", s);
        // Passing the kind check only means an i32 slot, so the lower bound is the only range left
        // to test here.
        if (kind != IntKind::I32 || v < std::numeric_limits<int32_t>::min())
            return invalid_value("integer `" + std::to_string(v) + "`", kind);
        // Only i32 slots reach this point, and they read the signed argument, so the unsigned one
        // is unused.
        store_int(s, v, 0);
        return true;
    }

    bool number_float(json::number_float_t, const std::string& raw) {
        // Fractions and exponents are never accepted; `floating` picks the message.
        if (skip_) return true;
        number_seen(raw);
        return floating(raw);
    }

    // Both enum fields are read from their lowercase names, the same spellings `theme_text` and
    // `ui_language_text` write.
    bool string(std::string& v) {
        adjust_ = 0;
        if (skip_) return true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: return true;
            case Slot::DeviceId: result.selected_device_id = std::move(v); return true;
            case Slot::SelectedLanguage: result.selected_language = std::move(v); return true;
            case Slot::HotkeyKey: hotkey_.key = std::move(v); return true;
            // `array_` points at whichever list the enclosing array fills: `recent_languages` or
            // the hotkey's modifiers.
            case Slot::ArrayItem: array_->push_back(std::move(v)); return true;
            case Slot::Theme:
                if (v == "system") result.theme = ThemePreference::System;
                else if (v == "light") result.theme = ThemePreference::Light;
                else if (v == "dark") result.theme = ThemePreference::Dark;
                else return fail("unknown variant `" + v + "`, expected one of `system`, `light`, `dark`");
                return true;
            case Slot::UiLang:
                if (v == "auto") result.ui_language = UiLanguage::Auto;
                else if (v == "russian") result.ui_language = UiLanguage::Russian;
                else if (v == "english") result.ui_language = UiLanguage::English;
                else return fail("unknown variant `" + v + "`, expected one of `auto`, `russian`, `english`");
                return true;
            default: return invalid_type("string " + log::debug_quote(v), s);
        }
    }

    bool binary(json::binary_t&) { return fail("unexpected binary value"); }

    bool start_object(std::size_t) {
        adjust_ = 0;
        // Inside a skipped value each nested container only deepens the skip count; its contents
        // are not checked.
        if (skip_) return ++skip_, true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: skip_ = 1; return true;
            // The top-level value must be an object. An array or scalar at the root reaches a type
            // error that names `struct AppSettings`.
            case Slot::Root: frames_.push_back({Frame::Settings, 0}); return true;
            case Slot::Hotkey:
                // Each nested object starts from a fresh struct, so a repeated or partial object
                // never mixes with earlier values. The struct goes into `result` at `end_object`.
                hotkey_ = HotKeyConfig{};
                frames_.push_back({Frame::Hotkey, 0});
                return true;
            case Slot::WindowPos:
                position_ = WindowPosition{};
                frames_.push_back({Frame::Position, 0});
                return true;
            case Slot::AutoStop:
                autostop_ = AutoStopConfig{};
                frames_.push_back({Frame::AutoStop, 0});
                return true;
            default: return invalid_type("map", s);
        }
    }

    // Keys are matched against the table of the innermost object. Unknown keys are accepted and
    // their whole value is skipped.
    bool key(std::string& k) {
        adjust_ = 0;
        if (skip_) return true;
        Frame& f = frames_.back();
        const FieldDef* defs = nullptr;
        size_t n = 0;
        fields_of(f.kind, defs, n);
        for (size_t i = 0; i < n; ++i) {
            if (k != defs[i].name) continue;
            // Example: a second `"x"` inside `window_position` fails with "duplicate field `x`" at
            // the position of that key.
            if (f.seen & (1u << i)) return fail("duplicate field `" + k + "`");
            f.seen |= 1u << i;
            slot_ = defs[i].slot;
            return true;
        }
        slot_ = Slot::Ignore;
        return true;
    }

    bool end_object() {
        adjust_ = 0;
        if (skip_) return --skip_, true;
        // This runs only when the frame on top is an object frame, since `end_array` handles
        // arrays.
        Frame f = frames_.back();
        const FieldDef* defs = nullptr;
        size_t n = 0;
        fields_of(f.kind, defs, n);
        switch (f.kind) {
            case Frame::Settings:
                // Only `theme` is required; every other key has its key-absent value.
                if (!(f.seen & (1u << 3))) return fail("missing field `theme`");
                break;
            case Frame::Hotkey:
            case Frame::Position:
                // `hotkey` and `window_position` need every one of their keys. `auto_stop_config`
                // takes the `AutoStopConfig{}` value for any key it lacks.
                for (size_t i = 0; i < n; ++i)
                    if (!(f.seen & (1u << i)))
                        return fail(std::string("missing field `") + defs[i].name + "`");
                if (f.kind == Frame::Hotkey) result.hotkey = std::move(hotkey_);
                else result.window_position = position_;
                break;
            case Frame::AutoStop: result.auto_stop_config = autostop_; break;
            case Frame::Array: break;
        }
        // Clearing `slot_` keeps a finished nested object from leaving a pending slot for the next
        // value.
        frames_.pop_back();
        slot_ = Slot::None;
        return true;
    }

    // A present list replaces the default rather than adding to it. An array nested inside a list
    // arrives as an item and fails as a type error, since an item must be a string.
    bool start_array(std::size_t) {
        adjust_ = 0;
        if (skip_) return ++skip_, true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: skip_ = 1; return true;
            case Slot::RecentLanguages:
                result.recent_languages.clear();
                array_ = &result.recent_languages;
                frames_.push_back({Frame::Array, 0});
                return true;
            case Slot::HotkeyModifiers:
                hotkey_.modifiers.clear();
                array_ = &hotkey_.modifiers;
                frames_.push_back({Frame::Array, 0});
                return true;
            default: return invalid_type("sequence", s);
        }
    }

    bool end_array() {
        adjust_ = 0;
        if (skip_) return --skip_, true;
        // Only array frames are open when this runs, so popping restores the enclosing object
        // frame.
        frames_.pop_back();
        array_ = nullptr;
        slot_ = Slot::None;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The reader's text reads "[json.exception.parse_error.101] parse error at line 1,
        // column 2: syntax error ..."; keep the description and give the position in the
        // same form as every other message.
        adjust_ = 0;
        // The reader's own line and column are dropped; `fail` adds a position computed from the
        // byte counter.
        std::string what = ex.what();
        std::string desc = what;
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos) desc = what.substr(bracket + 2);
        // Only messages that begin with "parse error" carry a "…: " position prefix; other
        // messages keep their full text after the bracket.
        if (desc.rfind("parse error", 0) == 0) {
            size_t colon = desc.find(": ");
            if (colon != std::string::npos) desc = desc.substr(colon + 2);
        }
        return fail(desc);
    }

private:
    struct Frame {
        enum Kind { Settings, Hotkey, Position, AutoStop, Array } kind;
        uint32_t seen;
    };

    // Array frames have no key table; `key` is never called while an array frame is on top.
    static void fields_of(Frame::Kind k, const FieldDef*& defs, size_t& n) {
        switch (k) {
            case Frame::Settings: defs = kSettingsFields; n = std::size(kSettingsFields); return;
            case Frame::Hotkey: defs = kHotkeyFields; n = std::size(kHotkeyFields); return;
            case Frame::Position: defs = kPositionFields; n = std::size(kPositionFields); return;
            case Frame::AutoStop: defs = kAutoStopFields; n = std::size(kAutoStopFields); return;
            case Frame::Array: defs = nullptr; n = 0; return;
        }
    }

    // The slot of the value that has just begun; inside an object the key's slot is used up.
    Slot take_slot() {
        // The first top-level value is the settings object; any later one is ignored.
        if (frames_.empty()) {
            Slot s = root_done_ ? Slot::Ignore : Slot::Root;
            root_done_ = true;
            return s;
        }
        // Inside an array every value is an item; there is no key slot to consume.
        if (frames_.back().kind == Frame::Array) return Slot::ArrayItem;
        Slot s = slot_;
        slot_ = Slot::None;
        return s;
    }

    // The reader usually reads one character past a number before the number's callback
    // runs; step back over it so that the position is that of the number's last character.
    // `repr` is the number exactly as written (JSON allows one spelling per integer).
    void number_seen(std::string_view repr) {
        // Example: in `"x":12,` the reader has consumed the comma, so the two bytes before the
        // counter are `2,`, not `12`, and `adjust_` becomes 1. At the very end of the text the
        // number does end there and no step back is needed.
        size_t off = consumed_ <= text_.size() ? consumed_ : text_.size();
        bool ends_here = off >= repr.size() && text_.substr(off - repr.size(), repr.size()) == repr;
        adjust_ = (!ends_here && off > 0) ? 1 : 0;
    }

    bool floating(const std::string& raw) {
        Slot s = take_slot();
        if (s == Slot::Ignore) return true;
        // An integer too large for 64 bits also arrives as a float. Its raw text has no `.`, `e`
        // or `E`, so it is reported as an out-of-range integer for integer slots.
        bool integral = raw.find_first_of(".eE") == std::string::npos && raw != "-0";
        IntKind kind;
        if (integral && int_kind_of(s, kind))
            return invalid_value("integer `" + raw + "`", kind);  // beyond 64 bits
        // Example: `"width": 1.5` gives "invalid type: floating point `1.5`, expected u32".
        std::string shown = integral ? "integer `" + raw + "`" : "floating point `" + raw + "`";
        return invalid_type(shown, s);
    }

    // Callers have already range-checked the value for the slot's kind, so each narrowing cast
    // keeps the value exactly. Signed slots read `sv`, unsigned ones `uv`.
    void store_int(Slot s, int64_t sv, uint64_t uv) {
        switch (s) {
            case Slot::DeviceIndex: result.selected_device_index = uv; break;
            case Slot::ReminderMinutes: result.recording_reminder_interval_minutes = uv; break;
            case Slot::SilenceTimeout: result.silence_timeout_ms = static_cast<uint32_t>(uv); break;
            case Slot::PosX: position_.x = static_cast<int32_t>(sv); break;
            case Slot::PosY: position_.y = static_cast<int32_t>(sv); break;
            case Slot::PosWidth: position_.width = static_cast<uint32_t>(uv); break;
            case Slot::PosHeight: position_.height = static_cast<uint32_t>(uv); break;
            case Slot::AsSilenceThreshold:
                autostop_.silence_threshold_secs = static_cast<uint32_t>(uv);
                break;
            case Slot::AsWindowDuration:
                autostop_.window_duration_secs = static_cast<uint32_t>(uv);
                break;
            case Slot::AsMinSession:
                autostop_.min_session_duration_secs = static_cast<uint32_t>(uv);
                break;
            case Slot::AsCountdown: autostop_.warning_countdown_secs = static_cast<uint32_t>(uv); break;
            case Slot::AsCooldown: autostop_.warning_cooldown_secs = static_cast<uint32_t>(uv); break;
            case Slot::AsQuality: autostop_.quality_threshold = static_cast<uint8_t>(uv); break;
            default: break;
        }
    }

    bool invalid_type(const std::string& unexpected, Slot s) {
        return fail("invalid type: " + unexpected + ", expected " + expected_text(s));
    }
    bool invalid_value(const std::string& unexpected, IntKind k) {
        return fail("invalid value: " + unexpected + ", expected " + int_kind_name(k));
    }

    // Records the message with the line and column of the last character read, and stops
    // the reader.
    bool fail(const std::string& msg) {
        size_t off = consumed_ - (consumed_ >= adjust_ ? adjust_ : 0);
        if (off > text_.size()) off = text_.size();
        size_t line = 1, line_start = 0;
        for (size_t i = 0; i < off; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        error_ = msg + " at line " + std::to_string(line) + " column " +
                 std::to_string(off - line_start);
        return false;
    }

    // A view only: the caller's text must stay alive until parsing ends.
    std::string_view text_;
    const size_t& consumed_;
    size_t adjust_ = 0;  // 1 while a number's callback runs after a read-ahead character
    std::vector<Frame> frames_;
    Slot slot_ = Slot::None;
    bool root_done_ = false;
    size_t skip_ = 0;  // depth inside an ignored object or array
    // Valid only while an array frame is open; it points into `result` or `hotkey_`.
    std::vector<std::string>* array_ = nullptr;
    HotKeyConfig hotkey_;
    WindowPosition position_;
    AutoStopConfig autostop_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------
// Writing

void append_string(std::string& out, std::string_view raw) {
    // A record always holds UTF-8 that came from the file or from the window; anything else
    // would make the next start fail to read the file, so it is repaired rather than written.
    std::string repaired;
    // Invalid bytes are replaced by `utf8_lossy`, so the written file always passes the UTF-8
    // check in `load_settings`.
    if (!is_valid_utf8(raw)) {
        repaired = utf8_lossy(raw);
        raw = repaired;
    }
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

class Writer {
public:
    std::string out;

    // `first_` marks a container with no entries yet, so its first key gets no leading comma.
    void open_object() { out += '{'; ++depth_; first_ = true; }
    void close_object() { close('}'); }
    // Opens an array value; an empty one is closed on the same line.
    void open_array() { out += '['; ++depth_; first_ = true; }
    void close_array() { close(']'); }

    void key(const char* k) {
        item();
        append_string(out, k);
        out += ": ";
    }
    // Starts an array item.
    void item() {
        // Each entry goes on its own line, indented two spaces per open level.
        if (!first_) out += ',';
        out += '\n';
        out.append(static_cast<size_t>(depth_) * 2, ' ');
        first_ = false;
    }

    void null() { out += "null"; }
    void boolean(bool b) { out += b ? "true" : "false"; }
    void number(uint64_t v) { out += std::to_string(v); }
    void number(int64_t v) { out += std::to_string(v); }
    void string(std::string_view s) { append_string(out, s); }
    // Example: `{"en"}` at depth 1 writes `[`, a line with four spaces and `"en"`, then a line
    // with two spaces and `]`. An empty list writes `[]`.
    void strings(const std::vector<std::string>& items) {
        open_array();
        for (const auto& s : items) {
            item();
            string(s);
        }
        close_array();
    }

private:
    void close(char c) {
        --depth_;
        // An empty container closes on the line it opened on. Otherwise the closer goes on a new
        // line at the enclosing depth. `first_` then turns false so the next sibling gets a comma.
        if (!first_) {
            out += '\n';
            out.append(static_cast<size_t>(depth_) * 2, ' ');
        }
        out += c;
        first_ = false;
    }

    int depth_ = 0;
    bool first_ = true;
};

// Writes the same lowercase names the reader accepts, so a saved file reads back to the same
// values.
const char* theme_text(ThemePreference t) {
    switch (t) {
        case ThemePreference::System: return "system";
        case ThemePreference::Light: return "light";
        case ThemePreference::Dark: return "dark";
    }
    return "system";
}

const char* ui_language_text(UiLanguage l) {
    switch (l) {
        case UiLanguage::Auto: return "auto";
        case UiLanguage::Russian: return "russian";
        case UiLanguage::English: return "english";
    }
    return "auto";
}

// Writes all of `text` to a new file beside `target` and renames it over `target`.
Result<void> write_atomically(const fs::path& path, const std::string& text) {
    // A symbolic link keeps pointing where it did: the file it names is the one replaced.
    fs::path target = path;
    struct stat lst;
    // If `realpath` fails, `target` stays the link's own path, and the rename below replaces the
    // link itself.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    fs::path dir = target.parent_path();
    // A bare file name has an empty parent, which means the current directory.
    if (dir.empty()) dir = ".";

    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name is hidden and made unique by the process id and a process-wide counter. O_EXCL
        // never reuses an existing file. EEXIST tries the next number, up to 100 times; any other
        // error stops at once.
        tmp = dir / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) +
                     "." + std::to_string(counter.fetch_add(1)));
        // 0666 less the umask, as a file created in place would get.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    // errno still holds the last `open` failure, because nothing has run since it.
    if (fd < 0) return sys_error(errno);

    // errno is read when the argument is passed, before `close` and `unlink` can change it.
    auto abandon = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return sys_error(err);
    };

    // An existing file keeps its permissions.
    struct stat st;
    // An `fchmod` failure is ignored and the new file keeps its creation mode.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // Short writes advance through the buffer; interrupted writes are retried.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Flushing before the rename means the new name never points at a file whose contents are
    // still unwritten.
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return sys_error(err);
    }
    // The rename stays in one directory, so the old file is replaced in one step or kept whole
    // when it fails.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return sys_error(err);
    }
    // Make the rename itself durable; a failure here changes nothing already done.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------

Result<std::filesystem::path> config_base_dir() {
    // XDG_CONFIG_HOME counts only when it is an absolute path. An empty or relative value falls
    // back to `$HOME/.config`, and the result is that directory plus `zyq`.
    std::string xdg = env_value("XDG_CONFIG_HOME");
    fs::path config_home;
    if (!xdg.empty() && xdg.front() == '/') {
        config_home = xdg;
    } else {
        std::string home = home_dir();
        if (home.empty()) return Error("Failed to determine config directory");
        config_home = fs::path(home) / ".config";
    }
    return config_home / "zyq";
}

Result<std::filesystem::path> environment_dir(config::Environment env) {
    auto base = config_base_dir();
    if (!base) return std::move(base).error();
    fs::path dir = *base / config::dir_name(env);
    struct stat st;
    // The directory is created, with mode 0700 parents, only when `stat` fails for the full path.
    if (::stat(dir.c_str(), &st) != 0) {
        auto made = create_dir_all(dir);
        if (!made) return std::move(made).error().context("Failed to create config directory");
    }
    return dir;
}

Result<std::filesystem::path> settings_path(config::Environment env) {
    // Each call creates the environment directory if it is missing, so asking for the path can
    // fail or have that side effect.
    auto dir = environment_dir(env);
    if (!dir) return std::move(dir).error();
    return *dir / "settings.json";
}

Result<AppSettings> parse_settings(std::string_view text) {
    // The general reader skips a byte-order mark; the settings reader takes only white space
    // before the value.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return Error("expected value at line 1 column 1");

    // The counter is declared before the handler and iterators that refer to it, and lives as long
    // as they do.
    size_t consumed = 0;
    SettingsSax sax(text, consumed);
    CountingIterator first(text.data(), text.data(), &consumed);
    CountingIterator last(text.data(), text.data() + text.size(), &consumed);
    // Parsing stops at the first failing callback or syntax error, and the handler's message,
    // position included, becomes the error.
    if (!nlohmann::json::sax_parse(first, last, &sax)) return Error(sax.error());
    return std::move(sax.result);
}

std::string serialize_settings(const AppSettings& s) {
    // Keys are written in a fixed order with two-space indentation. Empty optionals are written as
    // `null`. The text ends with the closing `}` and no newline after it.
    Writer w;
    w.open_object();

    w.key("selected_device_index");
    if (s.selected_device_index) w.number(*s.selected_device_index);
    else w.null();

    w.key("selected_device_id");
    if (s.selected_device_id) w.string(*s.selected_device_id);
    else w.null();

    w.key("hotkey");
    if (s.hotkey) {
        w.open_object();
        w.key("key");
        w.string(s.hotkey->key);
        w.key("modifiers");
        w.strings(s.hotkey->modifiers);
        w.close_object();
    } else {
        w.null();
    }

    w.key("theme");
    w.string(theme_text(s.theme));

    w.key("window_position");
    if (s.window_position) {
        w.open_object();
        w.key("x");
        // Widened to 64 bits to pick the matching `Writer::number` overload; signed for the
        // coordinates, unsigned for the sizes.
        w.number(static_cast<int64_t>(s.window_position->x));
        w.key("y");
        w.number(static_cast<int64_t>(s.window_position->y));
        w.key("width");
        w.number(static_cast<uint64_t>(s.window_position->width));
        w.key("height");
        w.number(static_cast<uint64_t>(s.window_position->height));
        w.close_object();
    } else {
        w.null();
    }

    w.key("selected_language");
    w.string(s.selected_language);
    w.key("recent_languages");
    w.strings(s.recent_languages);
    w.key("recording_reminder_interval_minutes");
    w.number(s.recording_reminder_interval_minutes);
    w.key("instructions_collapsed");
    w.boolean(s.instructions_collapsed);
    w.key("ui_language");
    w.string(ui_language_text(s.ui_language));
    w.key("silence_timeout_ms");
    w.number(static_cast<uint64_t>(s.silence_timeout_ms));
    w.key("show_recognition_notifications");
    w.boolean(s.show_recognition_notifications);

    const AutoStopConfig& a = s.auto_stop_config;
    w.key("auto_stop_config");
    w.open_object();
    w.key("enabled");
    w.boolean(a.enabled);
    w.key("silence_threshold_secs");
    w.number(static_cast<uint64_t>(a.silence_threshold_secs));
    w.key("window_duration_secs");
    w.number(static_cast<uint64_t>(a.window_duration_secs));
    w.key("min_session_duration_secs");
    w.number(static_cast<uint64_t>(a.min_session_duration_secs));
    w.key("warning_countdown_secs");
    w.number(static_cast<uint64_t>(a.warning_countdown_secs));
    w.key("warning_cooldown_secs");
    w.number(static_cast<uint64_t>(a.warning_cooldown_secs));
    w.key("play_sound");
    w.boolean(a.play_sound);
    w.key("quality_threshold");
    w.number(static_cast<uint64_t>(a.quality_threshold));
    w.close_object();

    w.close_object();
    return std::move(w.out);
}

Result<AppSettings> load_settings(const std::filesystem::path& path) {
    struct stat st;
    // Any `stat` failure, not only a missing file, yields `AppSettings{}`. That record differs
    // from a parsed file lacking keys, whose defaults are set in the `SettingsSax` constructor.
    if (::stat(path.c_str(), &st) != 0) {
        ZYQ_INFO(kTarget, "No settings file found, using defaults");
        return AppSettings{};
    }

    auto text = read_file(path);
    if (!text) return std::move(text).error().context("Failed to read settings file");
    // Checked before parsing, so invalid bytes give this message and no parser position.
    if (!is_valid_utf8(*text))
        return Error("stream did not contain valid UTF-8").context("Failed to read settings file");

    auto parsed = parse_settings(*text);
    // Any parse error is returned as is; there is no fallback to defaults, so a damaged file stops
    // the load.
    if (!parsed) return std::move(parsed).error().context("Failed to parse settings file");

    ZYQ_INFO(kTarget, "Loaded settings: {path:?}", {"path", path.string()});
    return parsed;
}

Result<void> save_settings(const std::filesystem::path& path, const AppSettings& settings) {
    // Serialising cannot fail: every value of the record has a text.
    std::string text = serialize_settings(settings);

    // A failed write leaves the old file in place, since the rename is the last step.
    auto written = write_atomically(path, text);
    if (!written) return std::move(written).error().context("Failed to write settings file");

    ZYQ_INFO(kTarget, "Saved settings: {path:?}", {"path", path.string()});
    return {};
}

}  // namespace zyq::settings
