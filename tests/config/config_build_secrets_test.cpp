// A program built with the two secrets (this test's build gives it its own values): they reach
// the production layer and the loaded configuration, and no log event shows them.
#include <gmock/gmock.h>

#include "config/builtin_layers.h"
#include "config/config.h"
#include "config/config_reader.h"
#include "support/log_capture.h"

using namespace zyq::config;

namespace {

// The two values this test's build bakes in. The first assertion below ties the secret to
// kBuildClientSecret, so a build with other values fails there and not in each later check.
constexpr const char* kSecret = "abc.defghi";
constexpr const char* kApiKey = "Xy5Wy7Te0Yv0Hs8We5Id";

TEST(BuildSecrets, ReachTheProductionLayerAndTheLoadedConfiguration) {
    ASSERT_STREQ(kBuildClientSecret, kSecret);
    // The production layer is kept in stored form and is restored before it is read. Reading it
    // alone, with no environment or override, shows that the secrets come from the layer itself.
    auto layer = read_layer(restore_stored_text(production_layer_stored()));
    ASSERT_TRUE(layer.ok()) << layer.error().full();
    EXPECT_EQ(layer->auth.client_secret, kSecret);
    EXPECT_EQ(layer->logging.seq_api_key, kApiKey);

    // Each environment is tried because the loaded secrets must not depend on which one ZYQ_ENV
    // selects. The variable is removed afterwards so that later tests start from the unset case.
    for (const char* env : {"prod", "staging", "dev"}) {
        setenv("ZYQ_ENV", env, 1);
        auto c = load_config();
        ASSERT_TRUE(c.ok()) << c.error().full();
        EXPECT_EQ(c->auth.client_secret, kSecret) << env;
        EXPECT_EQ(c->logging.seq_api_key, kApiKey) << env;
    }
    unsetenv("ZYQ_ENV");
}

TEST(BuildSecrets, NoLogEventShowsThem) {
    auto& logs = zyq::testing::LogCapture::install();
    logs.clear();
    ASSERT_TRUE(load_config().ok());
    auto events = logs.events();
    // Keeps the loop below from passing with nothing to check: if capture had caught no events, it
    // would test nothing.
    EXPECT_THAT(logs.messages(), ::testing::Contains(::testing::StartsWith("Configuration settings applied")));
    for (const auto& e : events) {
        std::string text = e.message;
        // The fields are joined to the message into one text, so a secret in a field's name or
        // text is caught as well as one in the message.
        for (const auto& f : e.fields) text += " " + f.name + "=" + f.text;
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(kSecret)));
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(kApiKey)));
    }
}

}  // namespace
