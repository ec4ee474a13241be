/*
 * Builds the pieces of an authorisation-code request with PKCE. A RandomSource supplies the bytes
 * for the verifier and the state, the challenge is derived from the verifier, and build_auth_url
 * joins these with the redirect URI into the address that open_browser hands to the desktop.
 */
#include "services/auth/login_request.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include "logging/log.h"
#include "net/percent_encoding.h"
#include "process/run.h"
#include "services/auth/callback_listener.h"
#include "services/auth/oauth_client.h"

namespace zyq::auth {

RandomSource system_random() {
    return [](uint8_t* out, size_t n) {
        auto* gen = QRandomGenerator::system();
        // bounded(256) yields 0 to 255, one whole byte per draw.
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(gen->bounded(256));
    };
}

std::string base64url(const uint8_t* data, size_t n) {
    QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(n));
    // URL-safe alphabet with no '=' padding: 32 bytes give 43 characters, and 16 bytes give 22.
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string code_challenge_s256(std::string_view verifier) {
    QByteArray digest = QCryptographicHash::hash(QByteArray(verifier.data(), qsizetype(verifier.size())),
                                                 QCryptographicHash::Sha256);
    return base64url(reinterpret_cast<const uint8_t*>(digest.constData()), size_t(digest.size()));
}

PkcePair make_pkce(const RandomSource& random) {
    uint8_t bytes[32];
    random(bytes, sizeof bytes);
    PkcePair p;
    p.verifier = base64url(bytes, sizeof bytes);
    // The hash is taken over the verifier's base64url text, not over the raw random bytes.
    p.challenge = code_challenge_s256(p.verifier);
    return p;
}

std::string make_state(const RandomSource& random) {
    uint8_t bytes[16];
    random(bytes, sizeof bytes);
    return base64url(bytes, sizeof bytes);
}

std::string redirect_uri_for(uint16_t port) {
    // serve accepts any path, so the path matters only to the identity server. The same string
    // must be passed to exchange_code.
    return "http://localhost:" + std::to_string(port) + "/callback";
}

std::string build_auth_url(const config::AuthConfig& c, const std::string& redirect_uri,
                           const std::string& state, const std::string& challenge) {
    std::string scope;
    // Scopes are joined with single spaces, and the joined string is encoded once below.
    for (size_t i = 0; i < c.scopes.size(); ++i) {
        if (i) scope += ' ';
        scope += c.scopes[i];
    }
    // Every variable value is percent-encoded; the response type and challenge method are fixed.
    return c.authority + "/connect/authorize?response_type=code&client_id=" +
           net::percent_encode(c.client_id) + "&redirect_uri=" + net::percent_encode(redirect_uri) +
           "&scope=" + net::percent_encode(scope) + "&state=" + net::percent_encode(state) +
           "&code_challenge=" + net::percent_encode(challenge) + "&code_challenge_method=S256";
}

Result<void> launch_browser(const std::string& url) {
    // The URL is passed as a separate argument to start_detached.
    if (!process::start_detached("xdg-open", {url}))
        return Error("xdg-open could not be started");
    return {};
}

bool open_browser(const std::string& url) {
    ZYQ_INFO(kTarget, "Opening browser for login");
    // The failure is logged and turned into false.
    if (auto r = launch_browser(url); !r) {
        ZYQ_WARN(kTarget, "Failed to open browser: {e}", {"e", r.error().message()});
        return false;
    }
    ZYQ_DEBUG(kTarget, "Browser opened successfully");
    return true;
}

}  // namespace zyq::auth
