#pragma once
// The configuration texts built into the program, in their stored one-line form.
// The production layer carries the OAuth client secret and the log server's API key that the
// build was given (build_secrets.h).

#include <string>

#include "config/build_secrets.h"

namespace zyq::config {

inline constexpr const char* kProductionApiOrigin = "https://api.zyq.pro";
inline constexpr const char* kProductionAuthority = "https://id.zyq.pro";
inline constexpr const char* kUpdateCheckUrl = "https://download.zyq.pro/desk-app/version.json";
inline constexpr const char* kDownloadOrigin = "https://download.zyq.pro";

inline constexpr const char* kBaseLayerStored =
    "# Defaults shared by every build\\n"
    "[api]\\nbase_url = \"https://api.dev.zyq.pro\"\\nhub_path = \"/VoiceHub\"\\n\\n"
    "[auth]\\nauthority = \"https://id.dev.zyq.pro\"\\nclient_id = \"zyq-desktop\"\\n"
    "redirect_port = 8765\\nscopes = [\"openid\", \"profile\", \"webapi\", \"offline_access\"]\\n\\n"
    "[app]\\nlog_level = \"info\"\\ndebug_mode = false\\n\\n"
    "[hotkey]\\nenabled = true\\nkey = \"F11\"\\nmodifiers = [\"Control\"]\\n"
    "end_sentence_key = \"F10\"\\nend_sentence_modifiers = [\"Control\"]\\n\\n"
    "[logging]\\nseq_url = \"\"\\nseq_api_key = \"\"\\n\\n"
    "[update]\\nenabled = true\\n"
    "check_url = \"https://download.zyq.pro/desk-app/version.json\"\\n"
    "download_url = \"https://download.zyq.pro\"\\n";

// The production layer around its two secrets.
inline constexpr const char* kProductionLayerBeforeClientSecret =
    "# Production build\\n"
    "[api]\\nbase_url = \"https://api.zyq.pro\"\\nhub_path = \"/VoiceHub\"\\n\\n"
    "[auth]\\nauthority = \"https://id.zyq.pro\"\\nclient_id = \"desk-app\"\\n"
    "client_secret = \"";
inline constexpr const char* kProductionLayerBeforeLogApiKey =
    "\"\\nredirect_port = 8765\\nscopes = [\"openid\", \"profile\", \"webapi\", \"offline_access\"]\\n\\n"
    "[app]\\nlog_level = \"info\"\\ndebug_mode = false\\n\\n"
    "[logging]\\nseq_url = \"https://logs.zyq.pro:53410\"\\nseq_api_key = \"";
inline constexpr const char* kProductionLayerAfterLogApiKey =
    "\"\\n\\n"
    "[update]\\nenabled = true\\n"
    "check_url = \"https://download.zyq.pro/desk-app/version.json\"\\n"
    "download_url = \"https://download.zyq.pro\"\\n";

// The production layer's stored text with the build's secrets in their places (the build
// refuses a secret that would need escaping).
inline std::string production_layer_stored() {
    return std::string(kProductionLayerBeforeClientSecret) + kBuildClientSecret +
           kProductionLayerBeforeLogApiKey + kBuildLogApiKey + kProductionLayerAfterLogApiKey;
}

}  // namespace zyq::config
