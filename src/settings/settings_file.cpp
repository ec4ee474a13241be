// Loading and saving "settings.json".
#include "settings/settings_file.h"

#include "logging/log.h"
#include "platform/file_io.h"
#include "utf8.h"

namespace zyq::settings {

const char* debug_name(ThemePreference t) {
    switch (t) {
        case ThemePreference::System: return "System";
        case ThemePreference::Light: return "Light";
        case ThemePreference::Dark: return "Dark";
    }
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

Result<AppSettings> load_settings(const std::filesystem::path& path) {
    // Only a file that does not exist means "no settings yet"; one that cannot be checked or
    // opened stops the start rather than silently replacing the user's choices.
    auto text = platform::read_regular_file(path);
    if (!text && text.error().kind() == ErrorKind::NotFound) {
        ZYQ_INFO(kTarget, "No settings file found, using defaults");
        return AppSettings{};
    }
    if (!text) return std::move(text).error().context("Failed to read settings file");
    if (!is_valid_utf8(*text))
        return Error("stream did not contain valid UTF-8").context("Failed to read settings file");

    auto parsed = parse_settings(*text);
    if (!parsed) return std::move(parsed).error().context("Failed to parse settings file");

    ZYQ_INFO(kTarget, "Loaded settings: {path:?}", {"path", path.string()});
    return parsed;
}

Result<void> save_settings(const std::filesystem::path& path, const AppSettings& settings) {
    // Serialising cannot fail: every value of the record has a text.
    std::string text = serialize_settings(settings);

    auto written = platform::write_file_atomically(path, text);
    if (!written) return std::move(written).error().context("Failed to write settings file");

    ZYQ_INFO(kTarget, "Saved settings: {path:?}", {"path", path.string()});
    return {};
}


}  // namespace zyq::settings
