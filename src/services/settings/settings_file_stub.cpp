// Placeholder until the settings file lands.
// Developers: read /work/main/DEVELOPERS.md (the team rules and how this tree builds) before changing anything.
#include "services/settings/settings_file.h"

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

Result<std::filesystem::path> settings_path(config::Environment) {
    return Error("Failed to determine config directory");
}
Result<AppSettings> load_settings(const std::filesystem::path&) { return AppSettings{}; }
Result<void> save_settings(const std::filesystem::path&, const AppSettings&) { return {}; }

}  // namespace zyq::settings
