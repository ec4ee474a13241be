#pragma once
// The pieces of an authorisation request: PKCE pair, state, redirect URI and the address
// the browser is sent to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "error.h"

namespace zyq::auth {

// Fills the buffer with random bytes; the default draws from the system's secure source.
using RandomSource = std::function<void(uint8_t* out, size_t n)>;
RandomSource system_random();

// base64url without padding.
std::string base64url(const uint8_t* data, size_t n);

struct PkcePair {
    std::string verifier;   // 43 characters
    std::string challenge;  // base64url SHA-256 of the verifier
};
// 32 random bytes for the verifier.
PkcePair make_pkce(const RandomSource& random);
std::string code_challenge_s256(std::string_view verifier);
// 16 random bytes: 22 characters.
std::string make_state(const RandomSource& random);

std::string redirect_uri_for(uint16_t port);

std::string build_auth_url(const config::AuthConfig& config, const std::string& redirect_uri,
                           const std::string& state, const std::string& challenge);

// Asks the desktop to open the address in the web browser ("xdg-open", no shell); logs
// nothing, so each caller logs its own lines.
Result<void> launch_browser(const std::string& url);
// The sign-in's opening of the browser, with its log lines; true when the opener started.
bool open_browser(const std::string& url);

}  // namespace zyq::auth
