// Loading and saving "settings.json".
#include "settings/settings_file.h"

#include <sys/stat.h>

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
    // A file whose status cannot be had means "no settings yet": as a rule it does not
    // exist; otherwise (no search right, a link loop) no save can replace it either.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        ZYQ_INFO(kTarget, "No settings file found, using defaults");
        return AppSettings{};
    }
    auto text = platform::read_regular_file(path);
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

    // A link in the file's place (a dotfile manager's) is written through and kept.
    auto written = platform::write_file_through_links(path, text);
    if (!written) return std::move(written).error().context("Failed to write settings file");

    ZYQ_INFO(kTarget, "Saved settings: {path:?}", {"path", path.string()});
    return {};
}

}  // namespace zyq::settings
