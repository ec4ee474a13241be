// Every JSON reader of the program that builds the values it reads refuses nesting deeper than
// 64 levels, whatever the text holds around it: the peer bodies and the token file. (The
// settings file's reader builds nothing of an unknown key's value and takes any depth.)
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>

#include "platform/strict_json.h"
#include "services/auth/oauth_client.h"
#include "services/language/languages.h"
#include "services/token_storage/token_storage.h"
#include "services/update/update_check.h"

using namespace zyq;

namespace {

// `levels` arrays inside one another, with an empty one at the centre.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(JsonDepth, EveryReaderTakes64LevelsAndRefuses65) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    // Each reader gets a text that is valid for it apart from the nested value (an unknown key
    // at the top holds it, so the outermost object is one level): the text, and the error.
    struct Reader {
        const char* name;
        size_t outer;  // levels around the unknown key's value
        std::function<Result<void>(const std::string& inner)> read;
    } readers[] = {
        {"strict reader", 0, [](const std::string& v) -> Result<void> {
             auto r = platform::parse_json_strict(v);
             if (!r) return r.error();
             return {};
         }},
        {"language list", 1, [](const std::string& v) -> Result<void> {
             auto r = language::parse_languages_response(R"({"languages":[],"defaultLanguage":"x","x":)" + v + "}");
             if (!r) return r.error();
             return {};
         }},
        {"update manifest", 1, [](const std::string& v) -> Result<void> {
             auto r = update::parse_version_info(R"({"version":"1","x":)" + v + "}");
             if (!r) return r.error();
             return {};
         }},
        {"token answer", 1, [](const std::string& v) -> Result<void> {
             auto r = auth::parse_token_response(R"({"access_token":"a","token_type":"B","expires_in":1,"x":)" + v + "}");
             if (!r) return r.error();
             return {};
         }},
        {"user information", 1, [](const std::string& v) -> Result<void> {
             auto r = auth::parse_user_info(R"({"sub":"s","x":)" + v + "}");
             if (!r) return r.error();
             return {};
         }},
        {"token file", 1, [&](const std::string& v) -> Result<void> {
             const token_storage::TokenStorage storage{folder + "/tokens.enc"};
             std::ofstream(storage.path, std::ios::binary)
                 << token_storage::scramble_token_file(R"({"access_token":"a","x":)" + v + "}");
             auto r = token_storage::load_tokens(storage);
             if (!r) return r.error();
             return {};
         }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        auto deepest = reader.read(nested(platform::kMaxJsonDepth - reader.outer));
        EXPECT_TRUE(deepest.ok()) << deepest.error().full();
        for (size_t levels : {size_t(65), size_t(100000)}) {
            auto deeper = reader.read(nested(levels - reader.outer));
            ASSERT_FALSE(deeper.ok()) << levels;
            EXPECT_NE(deeper.error().full().find("nesting deeper than 64 levels"), std::string::npos)
                << levels << ": " << deeper.error().full();
        }
    }
}
