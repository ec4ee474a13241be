#pragma once
// The program's configuration: built from the built-in layers (and the optional override
// file named by ZYQ_CONFIG) once at start-up, read-only afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace zyq::config {

enum class Environment { Development, Staging, Production };

// "Development", "Staging", "Production".
const char* debug_name(Environment env);
// "dev", "staging", "prod": the per-user settings subdirectory.
const char* dir_name(Environment env);

struct ApiConfig {
    std::string base_url;
    std::string hub_path;
    bool operator==(const ApiConfig&) const = default;
};

struct AuthConfig {
    std::string authority;
    std::string client_id;
    std::string client_secret;
    uint16_t redirect_port = 8765;
    std::vector<std::string> scopes;
    bool operator==(const AuthConfig&) const = default;
};

struct AppConfig {
    std::string log_level;
    bool debug_mode = false;
    bool operator==(const AppConfig&) const = default;
};

struct HotkeyConfig {
    bool enabled = true;
    std::string key;
    std::vector<std::string> modifiers;
    std::string end_sentence_key;
    std::vector<std::string> end_sentence_modifiers;
    bool operator==(const HotkeyConfig&) const = default;
};

struct LoggingConfig {
    std::string seq_url;
    std::string seq_api_key;
    bool operator==(const LoggingConfig&) const = default;
};

struct UpdateConfig {
    bool enabled = true;
    std::string check_url;
    std::string download_url;
    bool operator==(const UpdateConfig&) const = default;
};

struct Config {
    ApiConfig api;
    AuthConfig auth;
    AppConfig app;
    HotkeyConfig hotkey;
    LoggingConfig logging;
    UpdateConfig update;
    Environment environment = Environment::Production;

    // Every key at its code default.
    static Config defaults(Environment env = Environment::Production);
    bool operator==(const Config&) const = default;
};

// The build-environment name that labels the built-in environment layer.
inline constexpr const char* kBuildEnv = "prod";

// Reads ZYQ_ENV: unset or not UTF-8 gives Production; lower-cased "prod"/"production",
// "stage"/"staging" pick theirs; anything else is Development.
Environment select_environment();
Environment environment_from_value(const char* value);

// Selects the environment and builds the record from the code defaults, the two built-in
// layers and the ZYQ_CONFIG override file when that variable is set.
Result<Config> load_config();

// Stores the record if the holder is empty; otherwise the given one is discarded.
void set_global_config(Config config);
// The held record; loads it first when the holder is empty (a failure is fatal).
const Config& get_config();
// Whether the holder has been filled.
bool global_config_loaded();

}  // namespace zyq::config
