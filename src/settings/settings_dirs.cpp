// Where the settings live: the per-user configuration directory and its environment part.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "settings/settings_file.h"

namespace zyq::settings {

namespace {

namespace fs = std::filesystem;
using platform::system_error;

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME when set and not empty, else the user's password-database entry when that is not empty.
std::string home_dir() {
    std::string home = env_value("HOME");
    if (!home.empty()) return home;

    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    for (;;) {
        int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return {};
        return std::string(found->pw_dir);
    }
}

// Creates `dir` and every missing parent, each with mode 0700. Existing components are left
// as they are.
Result<void> create_dir_all(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the directory is ours, so set it exactly.
            ::chmod(partial.c_str(), 0700);
            continue;
        }
        int err = errno;
        if (err == EEXIST) {
            // Made meanwhile by someone else, or in the way as something else.
            struct stat st;
            if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        return system_error(err);
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> config_base_dir() {
    std::string xdg = env_value("XDG_CONFIG_HOME");
    fs::path config_home;
    if (!xdg.empty() && xdg.front() == '/') {
        config_home = xdg;
    } else {
        std::string home = home_dir();
        if (home.empty()) return Error("Failed to determine config directory", ErrorKind::ConfigDirectory);
        config_home = fs::path(home) / ".config";
    }
    return config_home / "zyq";
}

Result<std::filesystem::path> environment_dir(config::Environment env) {
    auto base = config_base_dir();
    if (!base) return std::move(base).error();
    fs::path dir = *base / config::dir_name(env);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        auto made = create_dir_all(dir);
        if (!made)
            return std::move(made).error().context("Failed to create config directory").with_kind(
                ErrorKind::ConfigDirectory);
    }
    return dir;
}

Result<std::filesystem::path> settings_path(config::Environment env) {
    auto dir = environment_dir(env);
    if (!dir) return std::move(dir).error();
    return *dir / "settings.json";
}

}  // namespace zyq::settings
