// The writer of "settings.json": the exact pretty-printed layout, produced by hand.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "utf8.h"

namespace zyq::settings {

namespace {

using namespace detail;

void append_string(std::string& out, std::string_view raw) {
    // A record always holds UTF-8 that came from the file or from the window; anything else
    // would make the next start fail to read the file, so it is repaired rather than written.
    std::string repaired;
    if (!is_valid_utf8(raw)) {
        repaired = utf8_lossy(raw);
        // repaired is declared before the if because raw is repointed at it and must stay valid
        // through the loop below.
        raw = repaired;
    }
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : raw) {
        // Reading the byte as unsigned makes bytes from 0x80 up compare above 0x20, so they are
        // copied instead of escaped.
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

// Builds pretty-printed JSON with a two-space indent. depth_ counts the open containers, and
// first_ tells whether the innermost one has had an item yet. Every item starts on its own line
// after a comma when needed. For example, a key "a" with value 1 inside the root object gives {,
// then a newline and "a": 1 indented by two, then a newline and }.
class Writer {
public:
    std::string out;

    // Writes no separator of its own: the caller has already called key or item, except for the
    // root object.
    void open_object() { out += '{'; ++depth_; first_ = true; }
    void close_object() { close('}'); }
    // Opens an array value; an empty one is closed on the same line.
    void open_array() { out += '['; ++depth_; first_ = true; }
    void close_array() { close(']'); }

    // item supplies the comma, line break and indent, so the value written next by the caller sits
    // on the key's line.
    void key(const char* k) {
        item();
        append_string(out, k);
        out += ": ";
    }
    // Starts an array item.
    void item() {
        if (!first_) out += ',';
        out += '\n';
        // At depth 2 this adds four spaces.
        out.append(static_cast<size_t>(depth_) * 2, ' ');
        first_ = false;
    }

    void null() { out += "null"; }
    void boolean(bool b) { out += b ? "true" : "false"; }
    void number(uint64_t v) { out += std::to_string(v); }
    void number(int64_t v) { out += std::to_string(v); }
    void string(std::string_view s) { append_string(out, s); }
    void strings(const std::vector<std::string>& items) {
        open_array();
        for (const auto& s : items) {
            item();
            string(s);
        }
        close_array();
    }

private:
    // depth_ drops first so the closing bracket lines up with the line that opened it. When first_
    // is still true, nothing was written inside, and the bracket follows the opener directly as []
    // or {}. Setting first_ back to false restores the parent's state, which open_* had reset, so
    // the next sibling gets its comma.
    void close(char c) {
        --depth_;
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


// Declared ahead because write_value and write_object call each other for nested objects.
template <size_t N>
void write_object(Writer& w, const AppSettings& s, const FieldDef (&fields)[N]);

// Widens any integer type to int64_t or uint64_t by its signedness, so negative values keep their
// sign while only the two number overloads exist.
template <class T>
void write_number(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.number(static_cast<int64_t>(v));
    else w.number(static_cast<uint64_t>(v));
}

// The value of one field; the table says which and in what order.
void write_value(Writer& w, const AppSettings& s, Slot slot) {
    const AutoStopConfig& a = s.auto_stop_config;
    switch (slot) {
        case Slot::DeviceIndex:
            if (s.selected_device_index) w.number(*s.selected_device_index);
            else w.null();
            return;
        case Slot::DeviceId:
            if (s.selected_device_id) w.string(*s.selected_device_id);
            else w.null();
            return;
        case Slot::Hotkey:
            if (s.hotkey) write_object(w, s, kHotkeyFields);
            else w.null();
            return;
        case Slot::Theme: w.string(variant_name(kThemeNames, s.theme)); return;
        case Slot::WindowPos:
            if (s.window_position) write_object(w, s, kPositionFields);
            else w.null();
            return;
        case Slot::SelectedLanguage: w.string(s.selected_language); return;
        case Slot::RecentLanguages: w.strings(s.recent_languages); return;
        case Slot::ReminderMinutes: w.number(s.recording_reminder_interval_minutes); return;
        case Slot::InstructionsCollapsed: w.boolean(s.instructions_collapsed); return;
        case Slot::UiLang: w.string(variant_name(kUiLanguageNames, s.ui_language)); return;
        case Slot::SilenceTimeout: write_number(w, s.silence_timeout_ms); return;
        case Slot::ShowNotifications: w.boolean(s.show_recognition_notifications); return;
        case Slot::AutoStop: write_object(w, s, kAutoStopFields); return;
        // These slots and the Pos ones below dereference the optional without a check; the Hotkey
        // and WindowPos cases above open the nested tables only when the optional holds a value.
        case Slot::HotkeyKey: w.string(s.hotkey->key); return;
        case Slot::HotkeyModifiers: w.strings(s.hotkey->modifiers); return;
        case Slot::PosX: write_number(w, s.window_position->x); return;
        case Slot::PosY: write_number(w, s.window_position->y); return;
        case Slot::PosWidth: write_number(w, s.window_position->width); return;
        case Slot::PosHeight: write_number(w, s.window_position->height); return;
        case Slot::AsEnabled: w.boolean(a.enabled); return;
        case Slot::AsSilenceThreshold: write_number(w, a.silence_threshold_secs); return;
        case Slot::AsWindowDuration: write_number(w, a.window_duration_secs); return;
        case Slot::AsMinSession: write_number(w, a.min_session_duration_secs); return;
        case Slot::AsCountdown: write_number(w, a.warning_countdown_secs); return;
        case Slot::AsCooldown: write_number(w, a.warning_cooldown_secs); return;
        case Slot::AsPlaySound: w.boolean(a.play_sound); return;
        case Slot::AsQuality: write_number(w, a.quality_threshold); return;
        case Slot::None:
        case Slot::Root:
        case Slot::Ignore:
        case Slot::ArrayItem: return;
    }
}

// Keys are written in the table's order, so the file's key order is fixed by the field tables and
// not by AppSettings.
template <size_t N>
void write_object(Writer& w, const AppSettings& s, const FieldDef (&fields)[N]) {
    w.open_object();
    for (const FieldDef& f : fields) {
        w.key(f.name);
        write_value(w, s, f.slot);
    }
    w.close_object();
}

}  // namespace

// The result ends at the root's closing brace, with no trailing newline.
std::string serialize_settings(const AppSettings& s) {
    Writer w;
    write_object(w, s, kSettingsFields);
    return std::move(w.out);
}

}  // namespace zyq::settings
