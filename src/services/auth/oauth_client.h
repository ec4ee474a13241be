#pragma once
// The identity server: code exchange, refresh grant and user information.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "error.h"
#include "services/token_storage/token_record.h"

namespace zyq::auth {

inline constexpr const char* kTarget = "zyq_desk_v2::services::auth";

// Token and user-information answers are read up to this size; a longer one is no answer.
inline constexpr std::size_t kMaxReplyBody = 256 * 1024;

struct TokenResponse {
    std::string access_token;
    std::string token_type;
    uint64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};

struct UserInfo {
    std::string sub;
    std::optional<std::string> name;
    std::optional<std::string> email;
};

// What a plain HTTP exchange gave back.
struct HttpReply {
    int status = 0;
    std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as browsers serialise forms.
std::string form_urlencode(const FormFields& fields);

Result<TokenResponse> parse_token_response(std::string_view body);
Result<UserInfo> parse_user_info(std::string_view body);

// The record a token reply stands for: expiry = now + expires_in, no user fields.
token_storage::StoredTokens tokens_from_response(const TokenResponse& reply, token_storage::UtcTime now);
token_storage::StoredTokens tokens_from_response(const TokenResponse& reply);

// Canonical form, and https or http for a loopback host only.
Result<void> check_authority(const std::string& authority);

class OAuthClient {
public:
    explicit OAuthClient(config::AuthConfig config);

    const config::AuthConfig& config() const { return config_; }

    FormFields exchange_form(const std::string& code, const std::string& verifier,
                             const std::string& redirect_uri) const;
    FormFields refresh_form(const std::string& refresh_token) const;

    Result<TokenResponse> exchange_code(const std::string& code, const std::string& verifier,
                                        const std::string& redirect_uri) const;
    Result<UserInfo> fetch_user_info(const std::string& access_token) const;
    // `http_status` receives the token endpoint's status (0 when no reply came), so that a
    // caller can tell a rejection (400/401) from a transient failure.
    Result<TokenResponse> refresh_access_token(const std::string& refresh_token,
                                               int* http_status = nullptr) const;

    // Time limit of one request, connection and whole reply.
    std::chrono::milliseconds request_timeout{30000};
    // A stop requested here (the owner's shut-down, from any thread) aborts the request in
    // flight at once; it fails with ErrorKind::Cancelled. Copies share it.
    std::stop_token stop;

private:
    Result<HttpReply> post_form(const std::string& url, const FormFields& form) const;

    config::AuthConfig config_;
};

// Built from the `[auth]` section of the given configuration (the caller passes the one the
// program loaded at start-up).
OAuthClient new_http_client(const config::Config& config);

// One blocking request on the calling thread (any thread); the time limit covers connecting
// and the whole reply. A body over `max_body` bytes fails the request as no reply would, and
// so does a success status whose body did not arrive whole (an error status's body is then
// empty); a stop through `stop` fails it at once with ErrorKind::Cancelled.
Result<HttpReply> http_request(const std::string& method, const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body, std::chrono::milliseconds timeout,
                               std::size_t max_body = kMaxReplyBody, std::stop_token stop = {});

}  // namespace zyq::auth
