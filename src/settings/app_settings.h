#pragma once
// The user's settings record, kept in "settings.json" under the environment's directory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zyq::settings {

enum class ThemePreference { System = 0, Light = 1, Dark = 2 };
enum class UiLanguage { Auto = 0, Russian = 1, English = 2 };

// "System"/"Light"/"Dark" and "Auto"/"Russian"/"English": the names log lines show.
const char* debug_name(ThemePreference t);
const char* debug_name(UiLanguage l);

struct HotKeyConfig {
    std::string key;
    std::vector<std::string> modifiers;
    bool operator==(const HotKeyConfig&) const = default;
};

struct WindowPosition {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct AutoStopConfig {
    bool enabled = true;
    uint32_t silence_threshold_secs = 300;
    uint32_t window_duration_secs = 600;
    uint32_t min_session_duration_secs = 300;
    uint32_t warning_countdown_secs = 30;
    uint32_t warning_cooldown_secs = 300;
    bool play_sound = true;
    uint8_t quality_threshold = 30;
    bool operator==(const AutoStopConfig&) const = default;
};

// Members in file order; the initialisers are the values of a record made from scratch.
struct AppSettings {
    std::optional<uint64_t> selected_device_index;
    std::optional<std::string> selected_device_id;
    std::optional<HotKeyConfig> hotkey;
    ThemePreference theme = ThemePreference::System;
    std::optional<WindowPosition> window_position;
    std::string selected_language = "ru-RU";
    std::vector<std::string> recent_languages = {"ru-RU", "en-US", "de-DE"};
    uint64_t recording_reminder_interval_minutes = 5;
    bool instructions_collapsed = true;
    UiLanguage ui_language = UiLanguage::Auto;
    uint32_t silence_timeout_ms = 1000;
    bool show_recognition_notifications = false;
    AutoStopConfig auto_stop_config;
    bool operator==(const AppSettings&) const = default;
};

}  // namespace zyq::settings
