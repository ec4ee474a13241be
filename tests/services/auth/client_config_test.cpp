// The client takes its settings from the configuration's [auth] section, the secret from
// the override file.
#include <gmock/gmock.h>

#include "fake_http_server.h"
#include "services/auth/oauth_client.h"

using namespace zyq;
using namespace zyq::auth;

// Loads the configuration and builds a client from it, checks each setting it took, then sends one
// refresh request to a local fake server to see the loaded identifier and secret in the posted
// form.
TEST(ClientConfig, SettingsAndSecretComeFromTheConfiguration) {
    auto loaded = config::load_config();
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    OAuthClient client = new_http_client(*loaded);
    EXPECT_EQ(client.config().authority, "http://127.0.0.1:9");
    EXPECT_EQ(client.config().client_id, "desk-app");
    EXPECT_EQ(client.config().client_secret, "test-only-secret");
    EXPECT_EQ(client.config().redirect_port, 8765);
    EXPECT_EQ(client.config().scopes,
              (std::vector<std::string>{"openid", "profile", "webapi", "offline_access"}));

    testing_support::FakeHttpServer server([](const testing_support::FakeRequest&) {
        return testing_support::FakeResponse{400, "{}"};
    });
    auto cfg = client.config();
    // Only the address changes, so the form still carries the loaded identifier and secret; the
    // server's refusal is ignored and only the recorded body is checked.
    cfg.authority = server.origin();
    (void)OAuthClient(cfg).refresh_access_token("rt");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body,
              "grant_type=refresh_token&client_id=desk-app&refresh_token=rt&client_secret=test-only-secret");
}
