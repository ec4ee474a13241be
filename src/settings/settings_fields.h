#pragma once
// The one table of the fields of "settings.json": names, file order and where each value goes.
// The reader and the writer both walk it, so a field is named in one place only.

#include <cstddef>
#include <string_view>

#include "settings/app_settings.h"

namespace zyq::settings::detail {

// Where a value goes: the field that the last key named, or an array item.
enum class Slot {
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

struct FieldDef {
    const char* name;
    Slot slot;
};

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

// Variant names as the file spells them, in the order of the enums.
constexpr const char* kThemeNames[] = {"system", "light", "dark"};
constexpr const char* kUiLanguageNames[] = {"auto", "russian", "english"};

template <class Enum, size_t N>
const char* variant_name(const char* const (&names)[N], Enum v) {
    size_t i = static_cast<size_t>(v);
    return i < N ? names[i] : names[0];
}

}  // namespace zyq::settings::detail
