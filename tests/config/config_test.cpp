/*
 * Tests how configuration is put together: the environment chosen from a ZYQ_ENV value, the
 * restoring of stored layer text, and how parse_config_toml merges one TOML layer over the record
 * below it. custom builds a record in which every mergeable key differs from its code default, so
 * each merge rule shows in the result, and merged wraps the parse so that an error fails the test
 * at once. The LoadConfig fixture clears ZYQ_CONFIG and ZYQ_ENV and writes override files into a
 * per-process temporary folder. With it the tests check what load_config returns, the context
 * chain of its errors and its check that addresses are in canonical form.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/builtin_layers.h"
#include "config/config.h"
#include "config/config_reader.h"

using namespace zyq::config;

namespace {

struct EnvCase {
    const char* value;  // nullptr: unset
    Environment expected;
};

// Matching ignores case but not spaces. A name with a leading or trailing space, the empty string
// and unknown names select Development, and an unset variable selects Production. A value that is
// not valid UTF-8 gives Production as well.
TEST(EnvironmentSelection, ValuesMapAsDocumented) {
    const EnvCase cases[] = {
        {nullptr, Environment::Production},   {"prod", Environment::Production},
        {"PROD", Environment::Production},    {"Production", Environment::Production},
        {"pRoDuCtIoN", Environment::Production}, {"stage", Environment::Staging},
        {"STAGING", Environment::Staging},    {"Stage", Environment::Staging},
        {"", Environment::Development},       {"dev", Environment::Development},
        {" prod", Environment::Development},  {"prod ", Environment::Development},
        {"test", Environment::Development},   {"\xff\xfe", Environment::Production},
    };
    // The streamed text names the failing case; a null value is printed as (unset) because a null
    // char pointer must not be streamed.
    for (const auto& c : cases) {
        EXPECT_EQ(environment_from_value(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(EnvironmentSelection, DirectoryAndDebugNames) {
    EXPECT_STREQ(dir_name(Environment::Development), "dev");
    EXPECT_STREQ(dir_name(Environment::Staging), "staging");
    EXPECT_STREQ(dir_name(Environment::Production), "prod");
    EXPECT_STREQ(debug_name(Environment::Development), "Development");
    EXPECT_STREQ(debug_name(Environment::Staging), "Staging");
    EXPECT_STREQ(debug_name(Environment::Production), "Production");
}

// These are C++ literals: "a\\nb" holds the four characters a, backslash, n, b, and it is restored
// to a, line break, b.
TEST(StoredText, RestoresLineBreaksThenBackslashes) {
    EXPECT_EQ(restore_stored_text("a\\nb"), "a\nb");
    EXPECT_EQ(restore_stored_text("a\\\\b"), "a\\b");
    // Line breaks are restored first: backslash-backslash-n keeps one backslash before a break.
    EXPECT_EQ(restore_stored_text("x\\\\ny"), "x\\\ny");
    EXPECT_EQ(restore_stored_text("plain"), "plain");
}

// A record with every mergeable key moved away from its code default.
Config custom() {
    // Starting from Staging defaults lets the merge tests check that the environment field is
    // carried through a layer unchanged.
    Config c = Config::defaults(Environment::Staging);
    c.api = {"https://below.example", "/below"};
    c.auth = {"https://id.below", "below-client", "below-secret", 1234, {"a", "b"}};
    c.app = {"warn", true};
    c.hotkey = {false, "F1", {"Alt"}, "F2", {"Shift"}};
    c.logging = {"https://logs.below", "below-key"};
    c.update = {false, "https://u.below/v.json", "https://u.below"};
    return c;
}

// On a parse failure the EXPECT records it, and the record below is returned unchanged so the
// calling test goes on with known values.
Config merged(const Config& below, const std::string& text) {
    auto r = parse_config_toml(below, text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    return r.ok() ? r.value() : below;
}

// Within a layer, an empty string, a zero port and an empty list count as unset and keep the value
// below, while a non-empty authority replaces it. authority and client_id are written because an
// [auth] table without them fails to read.
TEST(LayerMerge, EmptyStringAndZeroPortKeepWhatWasBelow) {
    Config c = merged(custom(),
                      "[api]\nbase_url = \"\"\n[auth]\nauthority = \"x\"\nclient_id = \"y\"\n"
                      "redirect_port = 0\nscopes = []\n");
    EXPECT_EQ(c.api.base_url, "https://below.example");
    EXPECT_EQ(c.auth.redirect_port, 1234);
    EXPECT_EQ(c.auth.scopes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.auth.authority, "x");
    EXPECT_EQ(c.environment, Environment::Staging);
}

// A key that the layer leaves out does not keep the value below; it goes back to its code default,
// so custom's F1 becomes F11 and its port 1234 becomes 8765. The only exceptions are keys whose
// code default is empty.
TEST(LayerMerge, OmittedKeysFallBackToCodeDefaults) {
    Config c = merged(custom(), "[app]\ndebug_mode = false\n");
    Config d = Config::defaults();
    // Booleans are always taken, strings and lists with non-empty defaults are reset.
    EXPECT_FALSE(c.app.debug_mode);
    EXPECT_TRUE(c.hotkey.enabled);
    EXPECT_EQ(c.hotkey.key, "F11");
    EXPECT_EQ(c.hotkey.modifiers, (std::vector<std::string>{"Control"}));
    EXPECT_EQ(c.hotkey.end_sentence_key, "F10");
    EXPECT_EQ(c.hotkey.end_sentence_modifiers, (std::vector<std::string>{"Control"}));
    EXPECT_EQ(c.api.base_url, d.api.base_url);
    EXPECT_EQ(c.auth.redirect_port, 8765);
    EXPECT_TRUE(c.update.enabled);
    // Empty code defaults keep what was below.
    EXPECT_EQ(c.auth.client_secret, "below-secret");
    EXPECT_EQ(c.logging.seq_url, "https://logs.below");
    EXPECT_EQ(c.logging.seq_api_key, "below-key");
}

// An empty layer gives the Staging code defaults, except for the three keys with empty defaults
// (client_secret, seq_url and seq_api_key), which keep custom's values.
TEST(LayerMerge, EmptyDocumentEqualsCodeDefaultsButForEmptyDefaultKeys) {
    Config c = merged(custom(), "");
    Config expected = Config::defaults(Environment::Staging);
    expected.auth.client_secret = "below-secret";
    expected.logging = {"https://logs.below", "below-key"};
    EXPECT_EQ(c, expected);
}

// debug_mode does not carry over between layers: the second layer leaves out [app], so debug_mode
// goes back to its false default.
TEST(LayerMerge, DebugModeTrueThenLayerWithoutIt) {
    Config c = merged(Config::defaults(), "[app]\ndebug_mode = true\n");
    EXPECT_TRUE(c.app.debug_mode);
    c = merged(c, "[update]\nenabled = true\n");
    EXPECT_FALSE(c.app.debug_mode);
}

// Lists are replaced as a whole, not merged item by item: custom's two scopes give way to the one
// given here.
TEST(LayerMerge, SingleScopeReplacesWholeList) {
    Config c = merged(custom(), "[auth]\nauthority = \"x\"\nclient_id = \"y\"\nscopes = [\"openid\"]\n");
    EXPECT_EQ(c.auth.scopes, (std::vector<std::string>{"openid"}));
}

// a and b differ only in an unknown key, an unknown table and an empty [app], so equal records
// show that all three are ignored.
TEST(LayerMerge, UnknownTablesAndKeysAreIgnored) {
    Config a = merged(custom(), "[update]\nenabled = false\n");
    Config b = merged(custom(),
                      "[update]\nenabled = false\nmystery = 3\n[extra]\nx = 1\n[app]\n");
    // [app] present but empty reads like absent: defaults either way.
    EXPECT_EQ(a, b);
}

// A section may be written as an array whose values fill the struct's keys in order, here base_url
// and then hub_path. The third value has no key to fill and is dropped without an error.
TEST(LayerMerge, SectionAsArrayOfValuesInKeyOrder) {
    Config c = merged(Config::defaults(), "api = [\"https://arr.example\", \"/Hub\", \"surplus\"]\n");
    EXPECT_EQ(c.api.base_url, "https://arr.example");
    EXPECT_EQ(c.api.hub_path, "/Hub");
}

// cause_fragment is a piece of text that the reader's message must contain for that layer.
struct BadLayer {
    const char* text;
    const char* cause_fragment;
};

// Each bad layer fails with a chain of two links: the fixed parse context, then the reader's
// message, which must name the key or type at fault and a line. The cases cover missing required
// fields, a port that is too large, negative or a string, wrongly typed values and list items, a
// scalar where a table belongs, and an unclosed table header.
TEST(LayerMerge, BadLayersFailWithReaderMessage) {
    const BadLayer cases[] = {
        {"[api]\nhub_path = \"/x\"\n", "missing field `base_url`"},
        {"[auth]\nauthority = \"x\"\n", "missing field `client_id`"},
        {"[auth]\nauthority = \"x\"\nclient_id = \"y\"\nredirect_port = 70000\n", "redirect_port"},
        {"[auth]\nauthority = \"x\"\nclient_id = \"y\"\nredirect_port = \"8765\"\n", "redirect_port"},
        {"[auth]\nauthority = \"x\"\nclient_id = \"y\"\nredirect_port = -1\n", "redirect_port"},
        {"[app]\ndebug_mode = \"yes\"\n", "debug_mode"},
        {"[auth]\nauthority = \"x\"\nclient_id = \"y\"\nscopes = [\"a\", 1]\n", "scopes"},
        {"[hotkey]\nmodifiers = \"Control\"\n", "modifiers"},
        {"api = 5\n", "struct ApiConfig"},
        {"update = \"x\"\n", "struct UpdateConfig"},
        {"[api\n", "line 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_config_toml(Config::defaults(), c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        const auto& chain = r.error().chain();
        ASSERT_EQ(chain.size(), 2u) << c.text;
        EXPECT_EQ(chain[0], "Failed to parse config TOML");
        EXPECT_NE(chain[1].find(c.cause_fragment), std::string::npos) << c.text << " -> " << chain[1];
        EXPECT_NE(chain[1].find("line"), std::string::npos) << chain[1];
    }
}

// Each built-in layer, once restored, must read on its own; a read error here would fail every
// load_config.
TEST(BuiltInLayers, BothReadWithoutError) {
    EXPECT_TRUE(read_layer(restore_stored_text(kBaseLayerStored)).ok());
    EXPECT_TRUE(read_layer(restore_stored_text(production_layer_stored())).ok());
}

class LoadConfig : public ::testing::Test {
protected:
    // Clears both variables so load_config uses only the built-in layers unless a test sets them.
    // The process id in the folder name keeps parallel test processes from sharing override files.
    void SetUp() override {
        unsetenv("ZYQ_CONFIG");
        unsetenv("ZYQ_ENV");
        dir_ = std::filesystem::temp_directory_path() / ("zyq-config-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Each call overwrites the same override.toml and returns its path for ZYQ_CONFIG, so only the
    // latest text is in effect.
    std::string write(const std::string& text) {
        auto p = dir_ / "override.toml";
        std::ofstream(p) << text;
        return p.string();
    }
    std::filesystem::path dir_;
};

// All three environment names and the unset case must load the same values. environment is set to
// Production before the record is compared, so the equality covers every other field.
TEST_F(LoadConfig, SameValuesInEveryEnvironment) {
    const char* envs[] = {"prod", "staging", "dev", nullptr};
    std::optional<Config> first;
    for (const char* e : envs) {
        if (e) setenv("ZYQ_ENV", e, 1);
        else unsetenv("ZYQ_ENV");
        auto r = load_config();
        ASSERT_TRUE(r.ok());
        Config c = r.value();
        EXPECT_EQ(c.api.base_url, kProductionApiOrigin);
        EXPECT_EQ(c.api.hub_path, "/VoiceHub");
        EXPECT_EQ(c.auth.authority, kProductionAuthority);
        EXPECT_EQ(c.auth.client_id, "desk-app");
        EXPECT_EQ(c.auth.client_secret, kBuildClientSecret);
        EXPECT_EQ(c.auth.redirect_port, 8765);
        EXPECT_EQ(c.auth.scopes,
                  (std::vector<std::string>{"openid", "profile", "webapi", "offline_access"}));
        EXPECT_EQ(c.app.log_level, "info");
        EXPECT_FALSE(c.app.debug_mode);
        EXPECT_TRUE(c.hotkey.enabled);
        EXPECT_EQ(c.hotkey.key, "F11");
        EXPECT_EQ(c.logging.seq_url, "https://logs.zyq.pro:53410");
        EXPECT_EQ(c.logging.seq_api_key, kBuildLogApiKey);
        EXPECT_TRUE(c.update.enabled);
        EXPECT_EQ(c.update.check_url, kUpdateCheckUrl);
        EXPECT_EQ(c.update.download_url, kDownloadOrigin);
        c.environment = Environment::Production;
        if (first) EXPECT_EQ(c, *first);
        else first = c;
    }
}

// An override file can replace the origins and both secrets; here they become loopback addresses
// and test values.
TEST_F(LoadConfig, OverrideFileSuppliesSecretsAndOrigins) {
    setenv("ZYQ_CONFIG",
           write("[api]\nbase_url = \"http://127.0.0.1:1\"\n"
                 "[auth]\nauthority = \"http://127.0.0.1:2\"\nclient_id = \"desk-app\"\n"
                 "client_secret = \"abc.defghi\"\n"
                 "[logging]\nseq_url = \"http://127.0.0.1:3\"\nseq_api_key = \"KEY123\"\n")
               .c_str(),
           1);
    auto r = load_config();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->api.base_url, "http://127.0.0.1:1");
    EXPECT_EQ(r->auth.authority, "http://127.0.0.1:2");
    EXPECT_EQ(r->auth.client_secret, "abc.defghi");
    EXPECT_EQ(r->logging.seq_url, "http://127.0.0.1:3");
    EXPECT_EQ(r->logging.seq_api_key, "KEY123");
}

// The error names the file, which may have been set far from where it fails.
TEST_F(LoadConfig, BrokenOverrideFailsWithItsOwnContextNamingTheFile) {
    // The unclosed table header makes the parse fail. The chain then has three links: the override
    // context naming the file in quotes, the TOML parse context, and the reader's message.
    const std::string broken = write("[auth\n");
    setenv("ZYQ_CONFIG", broken.c_str(), 1);
    auto r = load_config();
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().chain().size(), 3u);
    EXPECT_EQ(r.error().chain()[0], "Failed to parse override config \"" + broken + "\"");
    EXPECT_EQ(r.error().chain()[1], "Failed to parse config TOML");

    // A path that does not exist fails at the reading step, before any parse, so its first link
    // says read and not parse.
    const std::string missing = (dir_ / "missing.toml").string();
    setenv("ZYQ_CONFIG", missing.c_str(), 1);
    r = load_config();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain()[0], "Failed to read override config \"" + missing + "\"");
}

// Each case is valid TOML but holds an address with a part that is not canonical: a backslash
// before @, user info, a fragment, or an upper-case scheme. Single-quoted TOML strings are
// literal, so the backslash reaches the check. load_config must fail with Invalid configuration,
// and its first cause must start with the name of the key.
TEST_F(LoadConfig, AddressesOnlyInCanonicalForm) {
    // One reading of each address for every reader: Qt, the browser and the https check.
    struct Case {
        const char* toml;
        const char* key;
    } cases[] = {
        {"[auth]\nauthority = 'http://192.0.2.10\\@127.0.0.1:9'\nclient_id = 'x'\n", "auth.authority"},
        {"[api]\nbase_url = 'http://user@127.0.0.1:9'\n", "api.base_url"},
        {"[update]\ncheck_url = 'http://127.0.0.1:9/v.json#x'\n", "update.check_url"},
        {"[update]\ndownload_url = 'HTTP://127.0.0.1:9'\n", "update.download_url"},
    };
    for (const auto& c : cases) {
        setenv("ZYQ_CONFIG", write(c.toml).c_str(), 1);
        auto r = load_config();
        ASSERT_FALSE(r.ok()) << c.toml;
        EXPECT_EQ(r.error().message(), "Invalid configuration");
        EXPECT_EQ(r.error().causes()[0].rfind(std::string(c.key) + " is not a canonical address: ", 0), 0u)
            << r.error().full();
    }
}

// ZYQ_ENV still sets the environment field, even though the loaded values are the same in every
// environment.
TEST_F(LoadConfig, EnvironmentComesFromZyqEnv) {
    setenv("ZYQ_ENV", "staging", 1);
    auto r = load_config();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->environment, Environment::Staging);
}

}  // namespace
