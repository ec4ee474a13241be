#pragma once
// Locating, loading and saving "settings.json".

#include <filesystem>

#include "config/config.h"
#include "error.h"
#include "settings/app_settings.h"

namespace zyq::settings {

inline constexpr const char* kTarget = "zyq_desk_v2::services::settings";

// The per-user configuration directory of the program ("$XDG_CONFIG_HOME/zyq" or
// "$HOME/.config/zyq"), without the environment part. Fails with
// "Failed to determine config directory" when there is no home directory.
Result<std::filesystem::path> config_base_dir();

// "<config dir>/<env dir_name>", created (mode 0700, parents too) when missing.
Result<std::filesystem::path> environment_dir(config::Environment env);

// "<config dir>/<env dir_name>/settings.json"; creates the directory when missing.
Result<std::filesystem::path> settings_path(config::Environment env);

// A file whose status cannot be had (a missing one) gives a new record; a bad file fails with
// "Failed to read settings file" or "Failed to parse settings file" and the reader's message
// as cause. Values are kept as the file holds them.
Result<AppSettings> load_settings(const std::filesystem::path& path);

// Writes the whole record through a temporary file beside the settings file, fsynced and
// renamed over it; a link in its place is followed and kept, an existing file keeps its mode
// and a new one gets 0666 less the umask. Fails with "Failed to write settings file".
Result<void> save_settings(const std::filesystem::path& path, const AppSettings& settings);

// The exact text save_settings writes.
std::string serialize_settings(const AppSettings& settings);
// Strict parse of a settings text (duplicate keys, kinds, ranges); the error is the cause
// that load_settings wraps.
Result<AppSettings> parse_settings(std::string_view text);

}  // namespace zyq::settings
