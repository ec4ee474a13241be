// The identity-server client and the authorisation request.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "support/fake_http_server.h"
#include "support/process_memory.h"
#include "services/auth/callback_listener.h"
#include "services/auth/login_request.h"
#include "services/auth/oauth_client.h"

using namespace zyq;
using namespace zyq::auth;
using namespace zyq::token_storage;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;
using ::testing::HasSubstr;

namespace {

// Builds settings for a public client, one without a secret, around the given authority; tests
// that need a secret set client_secret on the result.
config::AuthConfig auth_config(std::string authority) {
    config::AuthConfig c;
    c.authority = std::move(authority);
    c.client_id = "zyq-desktop";
    c.redirect_port = 8765;
    c.scopes = {"openid", "profile", "webapi", "offline_access"};
    return c;
}

// A well-formed token reply carrying both tokens, used as the body of the successful token answers
// below.
const char* kTokenReply =
    R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"refresh_token":"rt","scope":"openid"})";

}  // namespace

// Feeds make_pkce a fixed byte table instead of randomness, so the verifier and its challenge
// become fixed strings the test can compare exactly.
TEST(Pkce, Rfc7636AppendixBPair) {
    const uint8_t bytes[32] = {116, 24,  223, 180, 151, 153, 224, 37, 79,  250, 96,
                               125, 216, 173, 187, 186, 22,  212, 37, 77,  105, 214,
                               191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // Copies the table's first n bytes on every call, so the output depends on the table alone.
    RandomSource fixed = [&](uint8_t* out, size_t n) { std::copy(bytes, bytes + n, out); };
    auto p = make_pkce(fixed);
    EXPECT_EQ(p.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, SystemRandomValuesHaveTheirLengthsAndAlphabet) {
    auto random = system_random();
    auto a = make_pkce(random), b = make_pkce(random);
    auto state = make_state(random);
    // 43 matches the verifier built from the 32-byte table above: the unpadded base64url length of
    // 32 bytes is 32 × 4 / 3, rounded up to 43.
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_EQ(state.size(), 22u);
    // Two calls giving different verifiers shows the system source is not replaying fixed bytes.
    EXPECT_NE(a.verifier, b.verifier);
    // Every value must use only the URL-safe base64 alphabet, with no padding character.
    for (const auto& s : {a.verifier, a.challenge, state})
        EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
}

TEST(AuthUrl, ParametersInOrderAndEncoded) {
    auto c = auth_config("https://id.example");
    // Parameters come in a fixed order; the redirect URI is percent-encoded and the spaces between
    // scopes become %20, not +.
    EXPECT_EQ(build_auth_url(c, redirect_uri_for(8765), "STATE-_x", "CH_-x"),
              "https://id.example/connect/authorize?response_type=code&client_id=zyq-desktop"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback"
              "&scope=openid%20profile%20webapi%20offline_access&state=STATE-_x"
              "&code_challenge=CH_-x&code_challenge_method=S256");
    c.client_id = "my app/1~";
    // A trailing slash on the authority is kept, so the path gains a second slash; ~ stays as it
    // is while space and / are encoded, and an empty scope list gives an empty scope value.
    c.authority = "https://id.example/";
    c.scopes = {};
    auto url = build_auth_url(c, redirect_uri_for(1), "s", "c");
    EXPECT_THAT(url, HasSubstr("https://id.example//connect/authorize?"));
    EXPECT_THAT(url, HasSubstr("client_id=my%20app%2F1~&"));
    EXPECT_THAT(url, HasSubstr("&scope=&state="));
}

TEST(AuthUrl, SecretsAreRedactedForTheLog) {
    // Only the values of code, state and code_challenge are replaced; other parameters and the
    // rest of the text are kept, whether the text is a request line or a URL.
    EXPECT_EQ(redact_secrets("GET /callback?code=abc&state=xyz&other=1 HTTP/1.1"),
              "GET /callback?code=[redacted]&state=[redacted]&other=1 HTTP/1.1");
    EXPECT_EQ(redact_secrets("https://id/connect/authorize?response_type=code&state=s1&code_challenge=c"),
              "https://id/connect/authorize?response_type=code&state=[redacted]&code_challenge=[redacted]");
}

TEST(Forms, PublicClientSendsFiveAndThreeFieldsWithASecretLast) {
    OAuthClient pub(auth_config("https://id"));
    // Form encoding differs from the URL's: space becomes +, + becomes %2B, ~ becomes %7E and * is
    // left alone.
    EXPECT_EQ(form_urlencode(pub.exchange_form("c o+de", "ver", "http://localhost:8765/callback")),
              "grant_type=authorization_code&client_id=zyq-desktop&code=c+o%2Bde"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fcallback&code_verifier=ver");
    EXPECT_EQ(form_urlencode(pub.refresh_form("r/t~*")),
              "grant_type=refresh_token&client_id=zyq-desktop&refresh_token=r%2Ft%7E*");
    // The public client above sends no secret; once one is set it is the last field of both forms,
    // and its & is encoded like any value.
    auto cfg = auth_config("https://id");
    cfg.client_secret = "s&cret";
    OAuthClient conf(cfg);
    EXPECT_EQ(conf.exchange_form("c", "v", "r").back(), (std::pair<std::string, std::string>{"client_secret", "s&cret"}));
    EXPECT_EQ(form_urlencode(conf.refresh_form("r")), "grant_type=refresh_token&client_id=zyq-desktop&refresh_token=r&client_secret=s%26cret");
}

TEST(Replies, TokenResponseReading) {
    // refresh_token may be null and expires_in zero; the null leaves the field absent, and an
    // unknown key such as x is ignored.
    auto ok = parse_token_response(R"({"access_token":"a","token_type":"Bearer","expires_in":0,"refresh_token":null,"x":1})");
    ASSERT_TRUE(ok.ok()) << ok.error().full();
    EXPECT_FALSE(ok->refresh_token);
    EXPECT_EQ(ok->expires_in, 0u);
    // Each refused reply breaks one rule: expires_in missing, negative, fractional or a string,
    // access_token missing or given twice, or text after the object.
    for (const char* bad : {R"({"access_token":"a","token_type":"Bearer"})",
                            R"({"access_token":"a","token_type":"Bearer","expires_in":-1})",
                            R"({"access_token":"a","token_type":"Bearer","expires_in":1.5})",
                            R"({"access_token":"a","token_type":"Bearer","expires_in":"60"})",
                            R"({"token_type":"Bearer","expires_in":60})",
                            R"({"access_token":"a","access_token":"b","token_type":"Bearer","expires_in":60})",
                            R"({"access_token":"a","token_type":"Bearer","expires_in":60} {})"})
        EXPECT_FALSE(parse_token_response(bad).ok()) << bad;
}

// A token goes out as a header value: one with a byte outside visible ASCII is an unreadable
// reply, never handed on to be stored or sent.
TEST(Replies, TokensOutsideVisibleAsciiAreRefused) {
    // Pastes raw text into the JSON string, so sequences such as \r\n are JSON escapes that the
    // parser turns into the real characters.
    auto reply = [](const std::string& access, const std::string& refresh) {
        return R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":60,"refresh_token":")" +
               refresh + R"("})";
    };
    // Refused in turn: a CR LF pair that would start a new header, a space, DEL, an accented
    // letter, and a newline in the refresh token; each message names the offending field.
    const std::pair<std::string, const char*> refused[] = {
        {reply(R"(at\r\nX-Injected: 1)", "rt"), "`access_token` holds a character outside visible ASCII"},
        {reply("a t", "rt"), "`access_token` holds a character outside visible ASCII"},
        {reply(R"(at\u007f)", "rt"), "`access_token` holds a character outside visible ASCII"},
        {reply(R"(caf\u00e9)", "rt"), "`access_token` holds a character outside visible ASCII"},
        {reply("at", R"(rt\n)"), "`refresh_token` holds a character outside visible ASCII"},
    };
    for (const auto& [body, why] : refused) {
        SCOPED_TRACE(body);
        auto r = parse_token_response(body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), why);
    }
    // Characters that real tokens use, such as dot, dash, underscore, tilde, plus, slash and
    // equals, pass through unchanged.
    auto jwt = parse_token_response(reply("eyJhbGciOi.J9-_~+/=", "Zm9v/Ym=="));
    ASSERT_TRUE(jwt.ok()) << jwt.error().full();
    EXPECT_EQ(jwt->access_token, "eyJhbGciOi.J9-_~+/=");

    // Served the first refused reply over HTTP, both exchange and refresh report only a generic
    // parse failure in message().
    FakeHttpServer server([&](const FakeRequest&) { return FakeResponse{200, refused[0].first}; });
    OAuthClient client(auth_config(server.origin()));
    EXPECT_EQ(client.exchange_code("c", "v", "r").error().message(), "Failed to parse token response");
    EXPECT_EQ(client.refresh_access_token("rt").error().message(), "Failed to parse token response");
}

TEST(Replies, UserInfoReading) {
    // sub is required and must be a string; other fields may be null, which leaves them absent.
    auto u = parse_user_info(R"({"sub":"s","name":null,"email":"e@x","picture":"p"})");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->sub, "s");
    EXPECT_FALSE(u->name);
    EXPECT_EQ(u->email, "e@x");
    EXPECT_FALSE(parse_user_info(R"({"name":"n"})").ok());
    EXPECT_FALSE(parse_user_info(R"({"sub":1})").ok());
}

TEST(Replies, ExpiryIsCountedFromNow) {
    TokenResponse r{"a", "Bearer", 3600, "r", {}};
    // The expiry is now plus expires_in seconds: 3600 gives exactly one hour later, and the tokens
    // carry no user id yet.
    UtcTime now = utc_now();
    auto t = tokens_from_response(r, now);
    EXPECT_EQ(*t.expires_at - now, std::chrono::hours(1));
    EXPECT_EQ(t.refresh_token, "r");
    EXPECT_FALSE(t.user_id);
    r.expires_in = 0;
    // With expires_in 0 the expiry equals now, and the tokens already count as expired at that
    // instant.
    EXPECT_TRUE(is_token_expired(tokens_from_response(r, now), now));
    r.expires_in = UINT64_MAX;  // stays representable
    // The largest count must not overflow into a time before now.
    EXPECT_GT(*tokens_from_response(r, now).expires_at, now);
}

TEST(Requests, ExchangePostsTheFormAndReadsTheReply) {
    // The token endpoint is the authority plus /connect/token, posted as a form with no Accept or
    // Accept-Encoding header, and the body must match exchange_form exactly.
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{200, kTokenReply}; });
    OAuthClient client(auth_config(server.origin()));
    auto r = client.exchange_code("the-code", "the-verifier", "http://localhost:8765/callback");
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->access_token, "at");
    EXPECT_EQ(r->refresh_token, "rt");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/connect/token");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(reqs[0].header("Accept"));
    EXPECT_FALSE(reqs[0].header("Accept-Encoding"));
    EXPECT_EQ(reqs[0].body, form_urlencode(client.exchange_form("the-code", "the-verifier",
                                                                "http://localhost:8765/callback")));
}

// The form carries the refresh token and the client secret: it follows a redirect within the
// identity server and nowhere else.
TEST(Requests, RedirectsStayOnTheIdentityServer) {
    // A second server stands for a foreign origin; its empty log proves the form never reached it.
    FakeHttpServer elsewhere;
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.target == "/connect/token")
            return FakeResponse{.status = 307, .headers = {{"Location", elsewhere.origin() + "/connect/token"}}};
        return FakeResponse{200, kTokenReply};
    });
    config::AuthConfig config = auth_config(server.origin());
    config.client_secret = "s3cret";
    OAuthClient client(config);
    // A 307 keeps method and body, so following it to another origin would hand over the refresh
    // token and secret; the client refuses instead.
    EXPECT_EQ(client.refresh_access_token("rt").error().full(),
              "Failed to send refresh request: redirect to another origin refused");
    EXPECT_TRUE(elsewhere.requests().empty());

    server.set_handler([&](const FakeRequest& r) {
        // A relative Location stays on the same origin and is followed.
        if (r.target == "/connect/token") return FakeResponse{.status = 307, .headers = {{"Location", "/again"}}};
        return FakeResponse{200, kTokenReply};
    });
    ASSERT_TRUE(client.refresh_access_token("rt").ok());
    const auto reqs = server.requests();
    // Both the first post and the redirected one are logged, so the last entry is the one at
    // /again, carrying the same form.
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().target, "/again");
    EXPECT_EQ(reqs.back().body, form_urlencode(client.refresh_form("rt")));
}

TEST(Requests, FailuresCarryTheirTexts) {
    const std::string error_body = R"({"error":"invalid_grant","error_description":"grant request is invalid"})";
    FakeHttpServer server([&](const FakeRequest& req) {
        if (req.target == "/connect/userinfo") return FakeResponse{401, "nope"};
        // Exchange and refresh both post to /connect/token, so the handler tells them apart by
        // grant_type in the body.
        if (req.body.find("grant_type=refresh_token") != std::string::npos) return FakeResponse{401, error_body};
        return FakeResponse{400, error_body};
    });
    OAuthClient client(auth_config(server.origin()));
    auto ex = client.exchange_code("c", "v", "r");
    ASSERT_FALSE(ex.ok());
    EXPECT_EQ(ex.error().message(), "Token exchange failed: " + error_body);
    // status receives the HTTP status of the refusal, here 401.
    int status = 0;
    auto rf = client.refresh_access_token("rt", &status);
    ASSERT_FALSE(rf.ok());
    EXPECT_EQ(rf.error().message(), "Token refresh failed: " + error_body);
    EXPECT_EQ(status, 401);
    auto ui = client.fetch_user_info("at");
    ASSERT_FALSE(ui.ok());
    EXPECT_EQ(ui.error().message(), "Userinfo request failed: nope");
    // The user information request sends the access token as a Bearer Authorization header.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer at");
    EXPECT_FALSE(server.requests().back().header("Accept"));
    EXPECT_FALSE(server.requests().back().header("Accept-Encoding"));

    // A long error page is quoted whole, as read.
    server.set_handler([](const FakeRequest&) { return FakeResponse{400, std::string(100000, 'x')}; });
    // 100000 bytes is under the 256 KiB reply cap, so the body is quoted without truncation.
    EXPECT_EQ(client.exchange_code("c", "v", "r").error().message(), "Token exchange failed: " + std::string(100000, 'x'));

    // A success whose body is not JSON is reported as a parse failure, for tokens and user
    // information alike.
    server.set_handler([](const FakeRequest&) { return FakeResponse{200, "{not json"}; });
    EXPECT_EQ(client.refresh_access_token("rt").error().message(), "Failed to parse token response");
    EXPECT_EQ(client.fetch_user_info("at").error().message(), "Failed to parse userinfo response");
}

TEST(Requests, SilentOrAbsentServersFailWithinTheTimeLimit) {
    // hold makes the server never answer, so only the 300 ms limit ends the request.
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    OAuthClient client(auth_config(server.origin()));
    client.request_timeout = std::chrono::milliseconds(300);
    int status = -1;
    auto r = client.refresh_access_token("rt", &status);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to send refresh request");
    // With no reply there is no status, and the out-parameter is set to 0.
    EXPECT_EQ(status, 0);

    // A refusal whose body stalls is still a refusal, its body unread.
    server.set_handler([](const FakeRequest&) {
        return FakeResponse{.status = 401, .body = R"({"error":)", .chunk = R"("invalid_grant"})", .chunk_count = 1,
                            .chunk_interval = std::chrono::minutes(10)};
    });
    // The head and part of the body arrive but the rest waits ten minutes; at the time limit the
    // request ends as a 401 refusal quoting nothing.
    r = client.refresh_access_token("rt", &status);
    EXPECT_EQ(r.error().full(), "Token refresh failed: ");
    EXPECT_EQ(status, 401);
    EXPECT_EQ(client.exchange_code("c", "v", "r").error().full(), "Token exchange failed: ");
    EXPECT_EQ(client.fetch_user_info("at").error().full(), "Userinfo request failed: ");

    // Nothing is expected to listen at this address, so the connection fails and no request is
    // sent.
    OAuthClient nobody(auth_config("http://127.0.0.1:9"));
    EXPECT_EQ(nobody.exchange_code("c", "v", "r").error().message(), "Failed to send token request");
    EXPECT_EQ(nobody.fetch_user_info("a").error().message(), "Failed to send userinfo request");
}

// Token and user-information answers are read up to 256 KiB; a longer success, announced or
// not, fails the request as no answer would, a longer refusal is a refusal with an unread (empty)
// body, and a slow one ends at the time limit.
TEST(Requests, RepliesAreCappedAndTimed) {
    // Trailing spaces pad each valid JSON reply to exactly kMaxReplyBody bytes, 262144 or 256 KiB,
    // the largest body still read in full.
    std::string token_at_cap = kTokenReply;
    token_at_cap.append(kMaxReplyBody - token_at_cap.size(), ' ');
    std::string user_at_cap = R"({"sub":"s1"})";
    user_at_cap.append(kMaxReplyBody - user_at_cap.size(), ' ');
    // Each case gives the token and user-information answers and the full error text expected for
    // each. An endless success passes the cap and fails like no answer, an endless or oversized
    // refusal stops at the cap with nothing quoted, a chunk size that never ends is malformed, a
    // head over 65536 bytes is refused, and one byte every 20 ms never completes within the limit.
    struct Case {
        const char* name;
        FakeResponse token, userinfo;
        const char* token_error;  // empty: success
        const char* userinfo_error;
    } cases[] = {
        {"exactly 256 KiB", {.body = token_at_cap}, {.body = user_at_cap}, "", ""},
        {"one byte over", {.body = token_at_cap + " "}, {.body = user_at_cap + " "},
         "Failed to send token request: reply body larger than 262144 bytes",
         "Failed to send userinfo request: reply body larger than 262144 bytes"},
        {"endless", {.body = "{", .chunk = std::string(4096, ' ')}, {.status = 500, .chunk = std::string(4096, 'x')},
         "Failed to send token request: reply body larger than 262144 bytes", "Userinfo request failed: "},
        // Refusals too: Qt's own HTTP stack held a 401 or 407 body whole before anyone saw it.
        {"endless refusal", {.status = 401, .chunk = std::string(4096, 'x')},
         {.status = 407, .headers = {{"Transfer-Encoding", "chunked"}}, .chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n"},
         "Token exchange failed: ", "Userinfo request failed: "},
        {"refusal one byte over, announced", {.status = 400, .body = token_at_cap + " "},
         {.status = 401, .body = user_at_cap + " "}, "Token exchange failed: ", "Userinfo request failed: "},
        {"endless chunk size, huge header", {.headers = {{"Transfer-Encoding", "chunked"}}, .chunk = std::string(4096, '0')},
         {.headers = {{"X-Pad", std::string(1 << 20, 'p')}}},
         "Failed to send token request: malformed chunked body",
         "Failed to send userinfo request: reply headers larger than 65536 bytes"},
        {"slow", {.body = "{", .chunk = " ", .chunk_interval = std::chrono::milliseconds(20)},
         {.body = "{", .chunk = " ", .chunk_interval = std::chrono::milliseconds(20)},
         "Failed to send token request: no reply within 1000 ms",
         "Failed to send userinfo request: no reply within 1000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case answers /connect/userinfo with the user-information reply and
        // everything else with the token reply.
        FakeHttpServer server([&](const FakeRequest& r) { return r.target == "/connect/userinfo" ? c.userinfo : c.token; });
        OAuthClient client(auth_config(server.origin()));
        // 1000 ms is the limit quoted in the slow case's expected texts.
        client.request_timeout = std::chrono::milliseconds(1000);
        auto token = client.exchange_code("c", "v", "r");
        auto user = client.fetch_user_info("at");
        EXPECT_EQ(token.ok() ? "" : token.error().full(), c.token_error);
        EXPECT_EQ(user.ok() ? "" : user.error().full(), c.userinfo_error);
    }
}

// Endless refusals, at a pace a loopback server easily keeps: each request is refused at its
// cap at once, and the process holds no more than a little of what was sent.
TEST(Requests, EndlessRefusalsFailAtOnceWithoutHoldingMemory) {
    using namespace std::chrono_literals;
    // Each reply sends a 64 KiB chunk every millisecond without end, up to 64 KiB × 1000 ≈ 64 MB a
    // second; 407 for user information, 401 for tokens.
    FakeHttpServer server([](const FakeRequest& r) {
        return FakeResponse{.status = r.target == "/connect/userinfo" ? 407 : 401,
                            .chunk = std::string(64 * 1024, 'x'),
                            .chunk_interval = 1ms};
    });
    OAuthClient client(auth_config(server.origin()));
    // A limit far beyond the bound below, so that only a request ended at its cap meets it,
    // however busy the machine.
    client.request_timeout = 60s;
    // The peak is reset and the idle size taken before any request, so the difference below counts
    // only what these requests held.
    zyq::testing::reset_peak_resident();
    const size_t idle = zyq::testing::resident_bytes();
    // Each request is paired with the exact text its refusal must give: the prefix alone, since
    // the expected quoted body is empty.
    const std::pair<std::function<Error()>, const char*> requests[] = {
        {[&] { return client.exchange_code("c", "v", "r").error(); }, "Token exchange failed: "},
        {[&] { return client.refresh_access_token("rt").error(); }, "Token refresh failed: "},
        {[&] { return client.fetch_user_info("at").error(); }, "Userinfo request failed: "},
    };
    for (const auto& [request, refusal] : requests) {
        SCOPED_TRACE(refusal);
        // The elapsed time is checked against 20 s, a third of the 60 s limit, so passing shows
        // the request ended at its cap rather than its timeout.
        const auto start = std::chrono::steady_clock::now();
        const Error e = request();
        // Generous: far below the limit the request may take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_EQ(e.full(), refusal);
    }
    // Generous: a reply held whole would be several times this.
    EXPECT_LT(zyq::testing::peak_resident_bytes() - idle, 64u << 20);
}

// A failure always says what went wrong: a refusal quotes its body as read, without its
// status, even when that body is empty; a redirect loop is cut short and says so.
TEST(Requests, EveryFailureSaysWhatWentWrong) {
    // Each case gives one reply to all three requests, with the exact text each failure must
    // carry.
    struct Case {
        const char* name;
        FakeResponse reply;
        const char* exchange;
        const char* refresh;
        const char* userinfo;
    } cases[] = {
        {"400 without a body", {.status = 400}, "Token exchange failed: ", "Token refresh failed: ",
         "Userinfo request failed: "},
        {"431 with blanks only", {.status = 431, .body = " \r\n"}, "Token exchange failed:  \r\n",
         "Token refresh failed:  \r\n", "Userinfo request failed:  \r\n"},
        {"redirect loop", {.status = 302, .headers = {{"Location", "/connect/again"}}},
         "Failed to send token request: more than 10 redirects",
         "Failed to send refresh request: more than 10 redirects",
         "Failed to send userinfo request: more than 10 redirects"},
        // libcurl refuses the status line unread: no answer came.
        {"status of four digits", {.body = "{}", .status_line = "1000 Beyond"},
         "Failed to send token request: status code outside 100-999 in the reply",
         "Failed to send refresh request: status code outside 100-999 in the reply",
         "Failed to send userinfo request: status code outside 100-999 in the reply"},
    };
    // A body of blanks is quoted byte for byte, a Location that always points back at a
    // same-origin path loops until more than 10 redirects, and a four-digit status counts as no
    // answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&](const FakeRequest&) { return c.reply; });
        OAuthClient client(auth_config(server.origin()));
        EXPECT_EQ(client.exchange_code("c", "v", "r").error().full(), c.exchange);
        EXPECT_EQ(client.refresh_access_token("rt").error().full(), c.refresh);
        EXPECT_EQ(client.fetch_user_info("at").error().full(), c.userinfo);
    }
}

// No header value goes out with a line break in it: the request is refused before it is sent.
TEST(Requests, AHeaderValueWithALineBreakIsNeverSent) {
    // The server has no handler here; a request count of zero shows the request never reached it.
    FakeHttpServer server;
    OAuthClient client(auth_config(server.origin()));
    auto r = client.fetch_user_info("at\r\nX-Injected: 1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(),
              "Failed to send userinfo request: the value of request header Authorization holds a control "
              "character, not sent");
    EXPECT_EQ(server.request_count(), 0u);
}

// The owner's stop aborts a request that a silent server holds, as cancelled.
TEST(Requests, StopAbortsARequestInFlight) {
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    OAuthClient client(auth_config(server.origin()));
    std::stop_source owner;
    // The client watches the owner's stop token while it waits on the network.
    client.stop = owner.get_token();
    std::thread closer([&] {
        // Waiting until the server has recorded the request makes the stop arrive while the
        // request is in flight, not before it starts.
        server.wait_for_requests(1);
        owner.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = client.refresh_access_token("rt");
    // Generous: far below the request's own 30 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    closer.join();
    ASSERT_FALSE(r.ok());
    // A stop gives the Cancelled kind, separate from ordinary send failures.
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(r.error().full(), "Failed to send refresh request: request aborted at shut-down");
}

TEST(Requests, PlainHttpOnlyForLoopback) {
    EXPECT_TRUE(check_authority("https://id.example").ok());
    EXPECT_TRUE(check_authority("http://127.0.0.1:5000").ok());
    EXPECT_TRUE(check_authority("http://localhost:5000").ok());
    EXPECT_TRUE(check_authority("http://[::1]:5000").ok());
    EXPECT_FALSE(check_authority("http://id.example").ok());
    EXPECT_FALSE(check_authority("ftp://127.0.0.1").ok());
    // Only the canonical spelling: Qt would read the first as host 127.0.0.1, a browser as
    // 192.0.2.10 over plain http.
    for (const char* odd : {"http://192.0.2.10\\@127.0.0.1:9", "http://user@127.0.0.1:9",
                            "http://user:pw@127.0.0.1:9", "http://127.0.0.1:9#x", "http://LOCALHOST:9",
                            " https://id.example"}) {
        // Refused spellings: a backslash before @, user information with or without a password, a
        // fragment, an upper-case host and a leading space.
        auto r = check_authority(odd);
        ASSERT_FALSE(r.ok()) << odd;
        EXPECT_THAT(r.error().message(), HasSubstr("address is not valid")) << odd;
    }
    // The same check runs inside the client: a plain-http remote authority fails before sending,
    // with must use https in the full text.
    OAuthClient client(auth_config("http://id.example"));
    auto r = client.exchange_code("c", "v", "r");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to send token request");
    EXPECT_THAT(r.error().full(), HasSubstr("must use https"));
}
