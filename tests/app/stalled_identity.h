#pragma once
// The real program with a stored sign-in whose access token has expired and an identity
// server that takes the start-up's refresh request and never answers it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_rig.h"
#include "services/token_storage/token_storage.h"
#include "support/silent_server.h"

namespace zyq::testing {

// Stores a sign-in whose access token has expired, with a refresh token, in the rig's home:
// the next start renews it first. False when the token file cannot be written.
inline bool store_expired_sign_in(ProgramRig& rig) {
    const std::string dir = rig.home() + "/.config/zyq/prod";
    std::filesystem::create_directories(dir);
    token_storage::StoredTokens tokens;
    tokens.access_token = "expired-access";
    tokens.refresh_token = "refresh";
    tokens.expires_at = token_storage::utc_now() - std::chrono::hours(1);
    tokens.user_name = "Test User";
    tokens.user_id = "u1";
    return static_cast<bool>(token_storage::save_tokens(token_storage::TokenStorage{dir + "/tokens.enc"}, tokens));
}

// Points the rig's next start at `stalled` for sign-in and stores an expired sign-in with a
// refresh token in its home. False when the token file cannot be written.
inline bool stall_identity_server(ProgramRig& rig, const SilentServer& stalled) {
    const std::string config = rig.home() + "/zyq-auth.toml";
    std::ofstream(config) << "[api]\nbase_url = \"" << rig.hub().base_url()
                          << "\"\nhub_path = \"/VoiceHub\"\n\n[auth]\nauthority = \"" << stalled.origin()
                          << "\"\nclient_id = \"desk-app\"\n\n[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n"
                             "[update]\ncheck_url = \"http://127.0.0.1:9/desk-app/version.json\"\n";
    rig.env().insert("ZYQ_CONFIG", QString::fromStdString(config));
    return store_expired_sign_in(rig);
}

// The log line of the start-up's refresh, sent to the stalled server.
inline constexpr const char* kRefreshAttempt = "Token needs refresh, attempting...";

}  // namespace zyq::testing
