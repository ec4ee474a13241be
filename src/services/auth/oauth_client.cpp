/*
 * Talks to the identity server. OAuthClient builds the token-exchange and refresh forms, post_form
 * checks the authority and sends them through http_request, and each caller checks the status
 * before parsing the body. http_request maps the blocking transport's outcome to either an
 * HttpReply or an Error. parse_token_response and parse_user_info reject wrong types and bad token
 * bytes, and tokens_from_response turns a token reply into the tokens that are stored. Each
 * failure gains context text that names the step.
 */
#include "services/auth/oauth_client.h"

#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "net/blocking_http.h"
#include "net/service_address.h"
#include "platform/strict_json.h"

namespace zyq::auth {

using namespace token_storage;

using namespace std::chrono;

std::string form_urlencode(const FormFields& fields) {
    static const char* hex = "0123456789ABCDEF";
    auto enc = [&](const std::string& s, std::string& out) {
        for (unsigned char c : s) {
            // Letters, digits, '*', '-', '.' and '_' stay as they are, a space becomes '+', and
            // every other byte becomes %XX in uppercase hex.
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '*' || c == '-' || c == '.' || c == '_') {
                out += char(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                // High nibble, then low nibble. Example: '/' (0x2F) becomes "%2F", so "a b/c" is
                // encoded as "a+b%2Fc".
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Pairs keep their order, separated by '&'.
        if (i) out += '&';
        enc(fields[i].first, out);
        out += '=';
        enc(fields[i].second, out);
    }
    return out;
}

namespace {

const platform::JsonKeys kTokenResponseKeys{
    {{"access_token"}, {"token_type"}, {"expires_in"}, {"refresh_token"}, {"id_token"}}};
const platform::JsonKeys kUserInfoKeys{{{"sub"}, {"name"}, {"email"}}};

Error bad_type(const nlohmann::json& v, const std::string& key, const char* expected) {
    return Error("invalid type: " + platform::json_kind(v) + ", expected " + expected + " for `" + key + "`");
}

Result<void> optional_string(const nlohmann::json& obj, const char* key,
                             std::optional<std::string>& dst) {
    auto it = obj.find(key);
    // A JSON null counts as absent.
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return bad_type(*it, key, "a string");
    dst = it->get<std::string>();
    return {};
}

Result<std::string> required_string(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    // Unlike optional_string, a null here fails the type check.
    if (it == obj.end()) return Error(std::string("missing field `") + key + "`");
    if (!it->is_string()) return bad_type(*it, key, "a string");
    return it->get<std::string>();
}

// A bearer token (RFC 6750's b64token) is visible ASCII: it goes out as a header value, and
// a line break or any other byte could end that header and start another.
Result<void> check_token(const std::optional<std::string>& token, const char* key) {
    // Bytes 33 to 126 only. An absent token passes, and so does an empty one.
    const bool visible = !token || std::all_of(token->begin(), token->end(), [](unsigned char c) {
        return c > 32 && c < 127;
    });
    if (visible) return {};
    return Error(std::string("`") + key + "` holds a character outside visible ASCII");
}

}  // namespace

Result<TokenResponse> parse_token_response(std::string_view body) {
    auto parsed = platform::parse_json_record(body, kTokenResponseKeys);
    if (!parsed) return std::move(parsed).error();
    const auto& j = parsed.value();
    if (!j.is_object()) return Error("invalid type: " + platform::json_kind(j) + ", expected struct TokenResponse");
    TokenResponse r;
    auto access = required_string(j, "access_token");
    if (!access) return std::move(access).error();
    r.access_token = access.value();
    auto type = required_string(j, "token_type");
    if (!type) return std::move(type).error();
    r.token_type = type.value();
    auto it = j.find("expires_in");
    if (it == j.end()) return Error("missing field `expires_in`");
    // A negative or fractional expires_in is rejected, while a plain 3600 is read as an unsigned
    // integer.
    if (!it->is_number_unsigned()) return bad_type(*it, "expires_in", "an unsigned integer");
    r.expires_in = it->get<uint64_t>();
    if (auto x = optional_string(j, "refresh_token", r.refresh_token); !x) return std::move(x).error();
    if (auto x = optional_string(j, "id_token", r.id_token); !x) return std::move(x).error();
    // Checked after all fields are read; id_token is not checked.
    if (auto x = check_token(r.access_token, "access_token"); !x) return std::move(x).error();
    if (auto x = check_token(r.refresh_token, "refresh_token"); !x) return std::move(x).error();
    return r;
}

Result<UserInfo> parse_user_info(std::string_view body) {
    auto parsed = platform::parse_json_record(body, kUserInfoKeys);
    if (!parsed) return std::move(parsed).error();
    const auto& j = parsed.value();
    if (!j.is_object()) return Error("invalid type: " + platform::json_kind(j) + ", expected struct UserInfo");
    UserInfo u;
    auto sub = required_string(j, "sub");
    if (!sub) return std::move(sub).error();
    u.sub = sub.value();
    if (auto x = optional_string(j, "name", u.name); !x) return std::move(x).error();
    if (auto x = optional_string(j, "email", u.email); !x) return std::move(x).error();
    return u;
}

StoredTokens tokens_from_response(const TokenResponse& reply, UtcTime now) {
    // Beyond a century the expiry cannot matter, and the nanosecond clock would overflow.
    constexpr uint64_t kMaxSeconds = 100ull * 366 * 24 * 3600;
    StoredTokens t;
    t.access_token = reply.access_token;
    t.refresh_token = reply.refresh_token;
    t.expires_at = now + seconds(std::min(reply.expires_in, kMaxSeconds));
    return t;
}

StoredTokens tokens_from_response(const TokenResponse& reply) {
    return tokens_from_response(reply, utc_now());
}

Result<void> check_authority(const std::string& authority) {
    return net::check_service_address(authority, "Identity server");
}

Result<HttpReply> http_request(const std::string& method, const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body, milliseconds timeout, std::size_t max_body,
                               std::stop_token stop) {
    net::BlockingRequest req{.method = method,
                             .url = QUrl(QString::fromStdString(url)),
                             .headers = headers,
                             .body = QByteArray::fromStdString(body),
                             // The form and the token are meant for the identity server alone.
                             .same_origin_only = true};
    auto reply = net::send_blocking(req, timeout, max_body, stop);
    // A stop is reported before any other outcome.
    if (reply.cancelled) return Error("request aborted at shut-down", ErrorKind::Cancelled);
    // An error status is an answer whatever became of its body (over the cap, cut off, still
    // arriving at the limit): the body is then an empty text, and a refusal stays a refusal.
    if (reply.status && (*reply.status < 200 || *reply.status > 299))
        return HttpReply{*reply.status, reply.complete ? reply.body.toStdString() : std::string()};
    // The following checks apply only to a 2xx status or to no status at all.
    if (reply.too_large) return Error(net::too_large_text(max_body));
    // A success whose body is still arriving at the limit is no answer.
    if (reply.timed_out) return Error("no reply within " + std::to_string(timeout.count()) + " ms");
    // No status, or an incomplete body, gives the transport's own error text.
    if (!reply.status || !reply.complete) return Error(reply.error_text);
    return HttpReply{*reply.status, reply.body.toStdString()};
}

OAuthClient::OAuthClient(config::AuthConfig config) : config_(std::move(config)) {}

FormFields OAuthClient::exchange_form(const std::string& code, const std::string& verifier,
                                      const std::string& redirect_uri) const {
    FormFields f{{"grant_type", "authorization_code"},
                 {"client_id", config_.client_id},
                 {"code", code},
                 {"redirect_uri", redirect_uri},
                 {"code_verifier", verifier}};
    // client_secret is sent only when configured.
    if (!config_.client_secret.empty()) f.emplace_back("client_secret", config_.client_secret);
    return f;
}

FormFields OAuthClient::refresh_form(const std::string& refresh_token) const {
    FormFields f{{"grant_type", "refresh_token"},
                 {"client_id", config_.client_id},
                 {"refresh_token", refresh_token}};
    if (!config_.client_secret.empty()) f.emplace_back("client_secret", config_.client_secret);
    return f;
}

Result<HttpReply> OAuthClient::post_form(const std::string& url, const FormFields& form) const {
    // The authority is checked before every POST.
    if (auto ok = check_authority(config_.authority); !ok) return std::move(ok).error();
    return http_request("POST", url,
                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                        form_urlencode(form), request_timeout, kMaxReplyBody, stop);
}

Result<TokenResponse> OAuthClient::exchange_code(const std::string& code, const std::string& verifier,
                                                 const std::string& redirect_uri) const {
    auto reply = post_form(config_.authority + "/connect/token", exchange_form(code, verifier, redirect_uri));
    if (!reply) return std::move(reply).error().context("Failed to send token request");
    // The server's body is put into the error text.
    if (reply->status < 200 || reply->status > 299)
        return Error("Token exchange failed: " + reply->body);
    auto parsed = parse_token_response(reply->body);
    if (!parsed) return std::move(parsed).error().context("Failed to parse token response");
    return parsed;
}

Result<UserInfo> OAuthClient::fetch_user_info(const std::string& access_token) const {
    if (auto ok = check_authority(config_.authority); !ok)
        return std::move(ok).error().context("Failed to send userinfo request");
    auto reply = http_request("GET", config_.authority + "/connect/userinfo",
                              {{"Authorization", "Bearer " + access_token}},
                              {}, request_timeout, kMaxReplyBody, stop);
    if (!reply) return std::move(reply).error().context("Failed to send userinfo request");
    if (reply->status < 200 || reply->status > 299)
        return Error("Userinfo request failed: " + reply->body);
    auto parsed = parse_user_info(reply->body);
    if (!parsed) return std::move(parsed).error().context("Failed to parse userinfo response");
    return parsed;
}

Result<TokenResponse> OAuthClient::refresh_access_token(const std::string& refresh_token,
                                                        int* http_status) const {
    // Starts at 0, so a caller sees 0 when no reply arrived; after a reply it holds the status,
    // even one that is not 2xx.
    if (http_status) *http_status = 0;
    auto reply = post_form(config_.authority + "/connect/token", refresh_form(refresh_token));
    if (!reply) return std::move(reply).error().context("Failed to send refresh request");
    if (http_status) *http_status = reply->status;
    if (reply->status < 200 || reply->status > 299)
        return Error("Token refresh failed: " + reply->body);
    auto parsed = parse_token_response(reply->body);
    if (!parsed) return std::move(parsed).error().context("Failed to parse token response");
    return parsed;
}

// Only the auth section of the configuration is used.
OAuthClient new_http_client(const config::Config& config) { return OAuthClient(config.auth); }

}  // namespace zyq::auth
