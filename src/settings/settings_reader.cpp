// The strict reader of "settings.json". It walks the text with nlohmann-json's SAX parser so
// that repeated keys, wrong kinds, ranges and missing required keys can be told apart and
// reported with the line and column where they were found.
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"

namespace zyq::settings {

namespace {

using namespace detail;

// An iterator over the text whose every step records how many bytes the JSON reader has
// consumed, so that the SAX callbacks know where they are.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // A default-made iterator holds only null pointers, so it may be compared but must never be
    // dereferenced or stepped.
    CountingIterator() = default;
    // `base` is the start of the whole text and `consumed` the counter shared by the begin and end
    // iterators that parse_settings makes, so whichever copy the reader steps, the one counter
    // follows it.
    CountingIterator(const char* base, const char* p, size_t* consumed)
        : base_(base), p_(p), consumed_(consumed) {}

    reference operator*() const { return *p_; }
    // After each step the counter holds the distance from the start of the text. With "{}", once
    // the reader has stepped past '{' the counter is 1.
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
    // Only the position is compared, so an iterator and its end copy are equal once they point at
    // the same byte, whatever counter each carries.
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* base_ = nullptr;
    const char* p_ = nullptr;
    size_t* consumed_ = nullptr;
};


// The integer widths a field may have. The reader checks ranges against these, and the messages
// name them by the texts below.
enum class IntKind { U8, U32, I32, U64 };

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
    // These texts are more than wording: int_kind_of reads the integer width back from them, so
    // renaming "u32" here would change which numbers a field accepts.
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

// Gets the width from the slot's expected text, so each field's width is written in one place
// only. It returns false for slots that take no integer and then leaves `kind` unset.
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

    // `consumed` is a reference to the counter the iterators update, so the counter must outlive
    // this reader. Top-level scalars go straight into `result`, while nested records are built in
    // the staging members and copied in when their object ends.
    SettingsSax(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed) {
        // Keys that a file lacks take these values; only two differ from a new record.
        result.instructions_collapsed = false;
        result.show_recognition_notifications = true;
    }

    AppSettings result;
    const std::string& error() const { return error_; }

    // --- SAX interface ------------------------------------------------------------------

    bool null() {
        // Only the number callbacks set a read-ahead adjustment; every other event clears it, so a
        // failure reports the position as read.
        adjust_ = 0;
        // A nonzero `skip_` means the value lies inside an ignored object or array and is dropped
        // without a check.
        if (skip_) return true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: return true;
            // Only the four optional fields take null, which clears them. For any other slot null
            // is a type error, e.g. "theme": null gives "invalid type: null, expected enum
            // ThemePreference".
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

    // The reader gives non-negative integers here. The limit depends on the field's width: "x":
    // 2147483648 exceeds the i32 limit and fails with "invalid value: integer `2147483648`,
    // expected i32".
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
        if (v > max) return invalid_value("integer `" + std::to_string(v) + "`", kind);
        // Both forms are passed along. The signed cast can wrap for u64 values above the int64
        // range, but only the x and y slots read it, and they are bounded by the i32 limit above.
        store_int(s, static_cast<int64_t>(v), v);
        return true;
    }

    // Negative integers are accepted only by the i32 slots (x and y) and only down to the i32
    // minimum; "width": -1 fails with "invalid value: integer `-1`, expected u32".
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
        if (kind != IntKind::I32 || v < std::numeric_limits<int32_t>::min())
            return invalid_value("integer `" + std::to_string(v) + "`", kind);
        store_int(s, v, 0);
        return true;
    }

    // No field takes a floating-point value, so the parsed value is unused; the raw text feeds the
    // position step and the message.
    bool number_float(json::number_float_t, const std::string& raw) {
        if (skip_) return true;
        number_seen(raw);
        return floating(raw);
    }

    // Strings fill the text fields, array items and the two enums. For any other slot the message
    // quotes only the start of the string through excerpt.
    bool string(std::string& v) {
        adjust_ = 0;
        if (skip_) return true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: return true;
            case Slot::DeviceId: result.selected_device_id = std::move(v); return true;
            case Slot::SelectedLanguage: result.selected_language = std::move(v); return true;
            case Slot::HotkeyKey: hotkey_.key = std::move(v); return true;
            case Slot::ArrayItem: array_->push_back(std::move(v)); return true;
            case Slot::Theme: return variant(kThemeNames, v, result.theme);
            case Slot::UiLang: return variant(kUiLanguageNames, v, result.ui_language);
            default: return invalid_type("string " + log::debug_quote(excerpt(v)), s);
        }
    }

    // JSON text carries no binary values, so this event is rejected outright.
    bool binary(json::binary_t&) { return fail("unexpected binary value"); }

    // Inside an ignored value only the depth grows, and an ignored key's object starts that count
    // at 1. Each nested record is reset before its keys are read, so an auto_stop_config lacking
    // some keys gets the AutoStopConfig defaults for them. A top-level value that is not an object
    // fails as "expected struct AppSettings".
    bool start_object(std::size_t) {
        adjust_ = 0;
        if (skip_) return ++skip_, true;
        Slot s = take_slot();
        switch (s) {
            case Slot::Ignore: skip_ = 1; return true;
            case Slot::Root: frames_.push_back({Frame::Settings, 0}); return true;
            case Slot::Hotkey:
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

    // Looks the key up in the table of the current record. Bit i of `seen` marks table entry i, so
    // a known key seen twice fails. Unknown keys send their value to Ignore, and a repeated
    // unknown key is not detected.
    bool key(std::string& k) {
        adjust_ = 0;
        if (skip_) return true;
        Frame& f = frames_.back();
        const FieldDef* defs = nullptr;
        size_t n = 0;
        fields_of(f.kind, defs, n);
        for (size_t i = 0; i < n; ++i) {
            if (k != defs[i].name) continue;
            if (f.seen & (1u << i)) return fail("duplicate field `" + k + "`");  // a known name
            f.seen |= 1u << i;
            slot_ = defs[i].slot;
            return true;
        }
        slot_ = Slot::Ignore;
        return true;
    }

    // Checks the keys the record requires, copies the staging record into `result`, and pops its
    // frame.
    bool end_object() {
        adjust_ = 0;
        if (skip_) return --skip_, true;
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
                // The hotkey and position records need every one of their keys, while
                // auto_stop_config needs none.
                for (size_t i = 0; i < n; ++i)
                    if (!(f.seen & (1u << i)))
                        return fail(std::string("missing field `") + defs[i].name + "`");
                if (f.kind == Frame::Hotkey) result.hotkey = std::move(hotkey_);
                else result.window_position = position_;
                break;
            case Frame::AutoStop: result.auto_stop_config = autostop_; break;
            case Frame::Array: break;
        }
        frames_.pop_back();
        slot_ = Slot::None;
        return true;
    }

    // The list is cleared first, so the file's list replaces the defaults instead of adding to
    // them; "recent_languages": [] leaves it empty. An array inside an array reaches the default
    // case ("expected a string"), so `array_` never has to nest.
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

    // No nested array is ever opened, so the frame popped here is always the list's Array frame.
    bool end_array() {
        adjust_ = 0;
        if (skip_) return --skip_, true;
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
        std::string what = ex.what();
        std::string desc = what;
        size_t bracket = what.find("] ");
        if (bracket != std::string::npos) desc = what.substr(bracket + 2);
        if (desc.rfind("parse error", 0) == 0) {
            size_t colon = desc.find(": ");
            if (colon != std::string::npos) desc = desc.substr(colon + 2);
        }
        // What the reader last read can be a whole string value: quote only its start.
        const std::string marker = "; last read: '";
        size_t last = desc.find(marker);
        // The last-read text is shortened only when it ends with the closing quote and holds at
        // least one character after the marker.
        if (last != std::string::npos && desc.size() >= last + marker.size() + 1 && desc.back() == '\'') {
            std::string_view read(desc);
            read = read.substr(last + marker.size(), desc.size() - last - marker.size() - 1);
            desc = desc.substr(0, last + marker.size()) + excerpt(read) + "'";
        }
        return fail(desc);
    }

private:
    // Sets `dst` to the variant the file names, or fails listing the names it may take.
    template <class Enum, size_t N>
    bool variant(const char* const (&names)[N], const std::string& v, Enum& dst) {
        // The index into `names` is the enum value, so the names must stay in enum order: "dark"
        // gives index 2, Dark. The match is case-sensitive, so "Dark" fails with "unknown variant
        // `Dark`, expected one of `system`, `light`, `dark`".
        for (size_t i = 0; i < N; ++i) {
            if (v == names[i]) {
                dst = static_cast<Enum>(i);
                return true;
            }
        }
        std::string expected;
        for (size_t i = 0; i < N; ++i) expected += std::string(i ? ", `" : "`") + names[i] + "`";
        return fail("unknown variant `" + excerpt(v) + "`, expected one of " + expected);
    }

    // One open object or array. `seen` holds a bit per field of the record's table; the largest
    // table has 13 entries, well within 32 bits.
    struct Frame {
        enum Kind { Settings, Hotkey, Position, AutoStop, Array } kind;
        uint32_t seen;
    };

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
        // At top level the first value gets Root and any value after it gets Ignore. Inside an
        // array every value is an item. Inside an object the key's slot is cleared once it is
        // used, so one key never stores two values.
        if (frames_.empty()) {
            Slot s = root_done_ ? Slot::Ignore : Slot::Root;
            root_done_ = true;
            return s;
        }
        if (frames_.back().kind == Frame::Array) return Slot::ArrayItem;
        Slot s = slot_;
        slot_ = Slot::None;
        return s;
    }

    // The reader usually reads one character past a number before the number's callback
    // runs; step back over it so that the position is that of the number's last character.
    // `repr` is the number exactly as written (JSON allows one spelling per integer).
    void number_seen(std::string_view repr) {
        // The offset is first capped at the text's length. If the bytes just before it spell the
        // number, the number ends there; otherwise one read-ahead byte is assumed. With `"width":
        // 12}` read up to the '}', the two bytes before the offset are "2}", not "12", so the
        // adjustment is 1.
        size_t off = consumed_ <= text_.size() ? consumed_ : text_.size();
        bool ends_here = off >= repr.size() && text_.substr(off - repr.size(), repr.size()) == repr;
        adjust_ = (!ends_here && off > 0) ? 1 : 0;
    }

    // An integer that does not fit 64 bits reaches this callback with no '.', 'e' or 'E'. For an
    // integer field that is a range error; everything else is a type error. For example, "-0" for
    // x gives "invalid type: floating point `-0`, expected i32".
    bool floating(const std::string& raw) {
        Slot s = take_slot();
        if (s == Slot::Ignore) return true;
        bool integral = raw.find_first_of(".eE") == std::string::npos && raw != "-0";
        IntKind kind;
        if (integral && int_kind_of(s, kind))
            return invalid_value("integer `" + raw + "`", kind);  // beyond 64 bits
        std::string shown = integral ? "integer `" + raw + "`" : "floating point `" + raw + "`";
        return invalid_type(shown, s);
    }

    // Unsigned fields read `uv` and x and y read `sv`. number_integer passes 0 as `uv` because it
    // reaches only the i32 slots. The casts keep every value, since the callers have checked each
    // value against its field's range.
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

    // Gives messages such as "invalid type: map, expected a string".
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

    std::string_view text_;
    // A reference to parse_settings' counter, which the iterators advance as the reader reads.
    const size_t& consumed_;
    size_t adjust_ = 0;  // 1 while a number's callback runs after a read-ahead character
    std::vector<Frame> frames_;
    Slot slot_ = Slot::None;
    bool root_done_ = false;
    // Depth inside an ignored object or array: only counted, never built, so a value nested
    // however deep costs a bit per level in the JSON reader's own (iterative) stack.
    size_t skip_ = 0;
    // Points into `result.recent_languages` or `hotkey_.modifiers` while a list is open, and is
    // null otherwise.
    std::vector<std::string>* array_ = nullptr;
    // Staging records filled while their objects are open and copied into `result` at their
    // end_object.
    HotKeyConfig hotkey_;
    WindowPosition position_;
    AutoStopConfig autostop_;
    std::string error_;
};

}  // namespace

Result<AppSettings> parse_settings(std::string_view text) {
    // The general reader skips a byte-order mark; the settings reader takes only white space
    // before the value.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return Error("expected value at line 1 column 1");

    // The counter is declared before the reader and the iterators, because they keep a reference
    // and pointers to it.
    size_t consumed = 0;
    SettingsSax sax(text, consumed);
    CountingIterator first(text.data(), text.data(), &consumed);
    CountingIterator last(text.data(), text.data() + text.size(), &consumed);
    // sax_parse returns false when a callback returns false, and for a syntax error after
    // parse_error has run, so by then error() holds the message with its position.
    if (!nlohmann::json::sax_parse(first, last, &sax)) return Error(sax.error());
    // Keys the file lacks keep the values set in SettingsSax's constructor.
    return std::move(sax.result);
}

}  // namespace zyq::settings
