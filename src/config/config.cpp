/*
 * Builds the program's configuration from layers and keeps one copy of it for the whole run.
 * load_config() starts from built-in defaults for the environment chosen by ZYQ_ENV. It then
 * overlays the embedded base text, the production text with the build's secrets in place, and an
 * optional file named by ZYQ_CONFIG, and rejects any address that is not canonical. get_config()
 * loads on first use under a mutex and publishes the result through an atomic pointer.
 * set_global_config() can install a config first; a later call to it is ignored.
 */
#include "config/config.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "config/builtin_layers.h"
#include "config/config_reader.h"
#include "logging/log.h"
#include "net/service_address.h"
#include "platform/file_io.h"
#include "utf8.h"

namespace zyq::config {

namespace {

constexpr const char* kTarget = "zyq_desk_v2::config";

// Set once and never freed, so the references get_config() returns stay valid for the rest of the
// run.
std::atomic<const Config*> g_config{nullptr};
std::mutex g_config_mutex;

}  // namespace

const char* debug_name(Environment env) {
    switch (env) {
        case Environment::Development: return "Development";
        case Environment::Staging: return "Staging";
        case Environment::Production: return "Production";
    }
    // Reached only for a value outside the three enumerators, which is then named Production.
    return "Production";
}

const char* dir_name(Environment env) {
    switch (env) {
        case Environment::Development: return "dev";
        case Environment::Staging: return "staging";
        case Environment::Production: return "prod";
    }
    return "prod";
}

Config Config::defaults(Environment env) {
    Config c;
    c.api = {kProductionApiOrigin, "/voicehub"};
    c.auth = {kProductionAuthority, "zyq-desktop", "", 8765,
              {"openid", "profile", "webapi", "offline_access"}};
    c.app = {"info", false};
    c.hotkey = {true, "F11", {"Control"}, "F10", {"Control"}};
    c.logging = {"", ""};
    c.update = {true, kUpdateCheckUrl, kDownloadOrigin};
    c.environment = env;
    return c;
}

Environment environment_from_value(const char* value) {
    // A null value (the variable is unset) or invalid UTF-8 selects Production. Matching ignores
    // case, and unrecognised text selects Development: "STAGE" lowers to "stage" and gives
    // Staging, while "test" gives Development.
    if (!value || !is_valid_utf8(value)) return Environment::Production;
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v == "prod" || v == "production") return Environment::Production;
    if (v == "stage" || v == "staging") return Environment::Staging;
    return Environment::Development;
}

Environment select_environment() { return environment_from_value(std::getenv("ZYQ_ENV")); }

Result<Config> load_config() {
    Environment env = select_environment();
    ZYQ_INFO(kTarget, "Loading configuration: {environment:?}, build={build_env}",
             {"environment", log::Value::name(debug_name(env))}, {"build_env", kBuildEnv});

    // Each parse starts from the Config built so far, so the layers stack in this order: defaults,
    // base, production, override.
    auto base = parse_config_toml(Config::defaults(env), restore_stored_text(kBaseLayerStored));
    if (!base) return std::move(base).error().context("Failed to parse embedded default config");
    ZYQ_DEBUG(kTarget, "Loaded embedded default config");

    auto built = parse_config_toml(std::move(*base), restore_stored_text(production_layer_stored()));
    if (!built) return std::move(built).error().context("Failed to parse embedded environment config");
    ZYQ_DEBUG(kTarget, "Loaded embedded config: {environment}", {"environment", kBuildEnv});

    // The local override: loopback origins on test machines, other servers by hand.
    const char* override_path = std::getenv("ZYQ_CONFIG");
    // An unset or empty ZYQ_CONFIG skips the override. A set one that cannot be read or parsed
    // fails the whole load.
    if (override_path && *override_path) {
        // The error names the file: the variable may have been set far from where it fails.
        const std::string named = log::debug_quote(override_path);
        auto text = platform::read_regular_file(override_path);
        if (!text) return std::move(text).error().context("Failed to read override config " + named);
        auto merged = parse_config_toml(std::move(*built), *text);
        if (!merged) return std::move(merged).error().context("Failed to parse override config " + named);
        built = std::move(merged);
        ZYQ_DEBUG(kTarget, "Loaded override config: {path:?}", {"path", override_path});
    }

    Config c = std::move(*built);
    // Every reader of an address (Qt, the browser, the checks) must see the same host.
    const std::pair<const char*, const std::string*> addresses[] = {
        {"api.base_url", &c.api.base_url},
        {"auth.authority", &c.auth.authority},
        {"update.check_url", &c.update.check_url},
        {"update.download_url", &c.update.download_url},
    };
    for (const auto& [key, value] : addresses) {
        // An empty address passes; any other must be canonical, and the error quotes an excerpt of
        // it.
        if (!value->empty() && !net::is_canonical_address(*value))
            return Error(std::string(key) + " is not a canonical address: " + excerpt(*value, 200))
                .context("Invalid configuration");
    }
    ZYQ_INFO(kTarget, "Configuration settings applied: api={api_base_url}, auth={auth_authority}",
             {"api_base_url", c.api.base_url}, {"auth_authority", c.auth.authority});
    return c;
}

void set_global_config(Config config) {
    std::lock_guard lock(g_config_mutex);
    // The first config installed wins; a later call is dropped without any message.
    if (g_config.load()) return;
    g_config.store(new Config(std::move(config)), std::memory_order_release);
}

const Config& get_config() {
    // This read is the fast path without a lock. The second check under the mutex makes sure that
    // when two threads arrive first, only one of them runs load_config().
    if (const Config* c = g_config.load(std::memory_order_acquire)) return *c;
    std::lock_guard lock(g_config_mutex);
    if (const Config* c = g_config.load(std::memory_order_acquire)) return *c;
    auto loaded = load_config();
    // A failed load throws with the full error chain and leaves g_config empty, so the next call
    // tries the load again.
    if (!loaded) throw std::runtime_error("Failed to load configuration: " + loaded.error().full());
    const Config* c = new Config(std::move(*loaded));
    g_config.store(c, std::memory_order_release);
    return *c;
}

bool global_config_loaded() { return g_config.load(std::memory_order_acquire) != nullptr; }

}  // namespace zyq::config
