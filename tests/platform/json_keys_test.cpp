// Repeated keys, reader by reader: a peer's reply and the settings file are refused only for a
// key of their own given twice (at any level of the record); keys they do not know may repeat.
// The token file refuses any key given twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/strict_json.h"
#include "services/auth/oauth_client.h"
#include "services/language/languages.h"
#include "services/token_storage/token_record.h"
#include "services/update/update_check.h"
#include "settings/settings_file.h"

using namespace zyq;

namespace {

// Turns a parser that returns Result<T> into one that returns Result<void>, dropping the parsed
// value, so parsers of different result types fit one table. The function pointer is captured by
// value, so the wrapper outlives this call.
template <class T>
std::function<Result<void>(std::string_view)> reader(Result<T> (*read)(std::string_view)) {
    return [read](std::string_view text) -> Result<void> {
        auto r = read(text);
        if (!r) return r.error();
        return {};
    };
}

}  // namespace

// The wrappers are named locals because each case below only holds a reference to one, so they
// must outlive the loop over the cases.
TEST(JsonKeys, OnlyAKnownKeyGivenTwiceIsRefused) {
    const auto manifest = reader(&update::parse_version_info);
    const auto languages = reader(&language::parse_languages_response);
    const auto token_answer = reader(&auth::parse_token_response);
    const auto user_info = reader(&auth::parse_user_info);
    const auto settings_file = reader(&settings::parse_settings);
    const auto token_file = reader(&token_storage::parse_tokens);
    // Each case names its reader, the text, and whether the text is to be accepted. For example, a
    // manifest with "x" given three times, one of them holding "version" twice, is accepted,
    // because repeats inside an unknown key's value are not checked. "version" twice at the top is
    // refused.
    struct Case {
        const char* name;
        const std::function<Result<void>(std::string_view)>& read;
        const char* text;
        bool accepted;
    } cases[] = {
        {"manifest: unknown key twice", manifest, R"({"version":"1","channel":"a","channel":"b"})", true},
        {"manifest: unknown key three times, before the known ones",
         manifest, R"({"x":1,"x":[2],"x":{"version":3,"version":4},"version":"1","mandatory":false})", true},
        {"manifest: version twice", manifest, R"({"version":"1","version":"1"})", false},
        {"manifest: mandatory twice", manifest, R"({"version":"1","mandatory":true,"mandatory":true})", false},
        {"manifest: downloadUrl twice", manifest, R"({"downloadUrl":"","version":"1","downloadUrl":""})", false},

        {"languages: unknown key twice at the top", languages,
         R"({"languages":[],"etag":"a","defaultLanguage":"x","etag":"b"})", true},
        {"languages: unknown key twice in a language", languages,
         R"({"languages":[{"code":"a","flag":1,"displayName":"A","flag":2}],"defaultLanguage":"x"})", true},
        {"languages: a language's keys repeated under an unknown key", languages,
         R"({"languages":[{"code":"a","displayName":"A","alt":{"code":"b","code":"c"}}],"defaultLanguage":"x"})", true},
        {"languages: unknown key twice in a language of the array form", languages,
         R"([[{"code":"a","n":1,"n":2,"displayName":"A"},["b","B"]],"x"])", true},
        {"languages: code twice", languages,
         R"({"languages":[{"code":"a","code":"b","displayName":"A"}],"defaultLanguage":"x"})", false},
        {"languages: code twice in a language of the array form", languages,
         R"([[["b","B"],{"code":"a","displayName":"A","code":"a"}],"x"])", false},
        {"languages: defaultLanguage twice", languages,
         R"({"defaultLanguage":"x","languages":[],"defaultLanguage":"x"})", false},

        {"token answer: unknown key twice", token_answer,
         R"({"access_token":"a","scope":"s","token_type":"Bearer","scope":"t","expires_in":1})", true},
        {"token answer: refresh_token twice", token_answer,
         R"({"access_token":"a","token_type":"Bearer","expires_in":1,"refresh_token":"r","refresh_token":"r"})", false},
        {"user information: unknown key twice", user_info, R"({"sub":"s","email_verified":true,"email_verified":1})",
         true},
        {"user information: sub twice", user_info, R"({"sub":"s","sub":"s"})", false},

        {"settings: unknown key twice at the top and in a sub-record", settings_file,
         R"({"theme":"dark","note":1,"note":2,"auto_stop_config":{"x":1,"x":2}})", true},
        {"settings: theme twice", settings_file, R"({"theme":"dark","theme":"dark"})", false},

        {"token file: unknown key twice", token_file, R"({"access_token":"a","x":1,"x":1})", false},
    };
    // Acceptance must match the case. For a wrong outcome the error text, or "accepted", is
    // printed beside the case name, so a wrong refusal shows its cause.
    for (const auto& c : cases) {
        auto r = c.read(c.text);
        EXPECT_EQ(r.ok(), c.accepted) << c.name << ": " << (r.ok() ? std::string("accepted") : r.error().full());
        // A refused case must be refused for the repeat itself: the message has to name a
        // duplicate field, so a text refused for another reason, such as a missing or mistyped
        // field, fails here. The check runs only when the result is an error, since a wrongly
        // accepted text is already reported above and has no error to read.
        if (!c.accepted && !r.ok()) {
            EXPECT_NE(r.error().full().find("duplicate field `"), std::string::npos) << c.name << ": " << r.error().full();
        }
    }
}
