#pragma once
// The configuration texts built into the program, in their stored one-line form.
// Secrets are not built in: the OAuth client secret and the log server's API key come from
// the override file named by ZYQ_CONFIG.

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

inline constexpr const char* kProductionLayerStored =
    "# Production build\\n"
    "[api]\\nbase_url = \"https://api.zyq.pro\"\\nhub_path = \"/VoiceHub\"\\n\\n"
    "[auth]\\nauthority = \"https://id.zyq.pro\"\\nclient_id = \"desk-app\"\\n"
    "redirect_port = 8765\\nscopes = [\"openid\", \"profile\", \"webapi\", \"offline_access\"]\\n\\n"
    "[app]\\nlog_level = \"info\"\\ndebug_mode = false\\n\\n"
    "[logging]\\nseq_url = \"https://logs.zyq.pro:53410\"\\n\\n"
    "[update]\\nenabled = true\\n"
    "check_url = \"https://download.zyq.pro/desk-app/version.json\"\\n"
    "download_url = \"https://download.zyq.pro\"\\n";

}  // namespace zyq::config
