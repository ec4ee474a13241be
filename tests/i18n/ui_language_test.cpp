/*
 * Checks how locale environment variables become a list of locale tags, and how that list combines
 * with the user's setting to pick the UI language. apply sets or unsets LANGUAGE, LC_ALL,
 * LC_MESSAGES and LANG before each call, so each case sees exactly the variables it names. An
 * explicit English or Russian setting wins and nothing is logged. With Auto, the first detected
 * tag is logged once: in this table ru-RU and ru give Russian, while de, r, RU and an empty
 * environment (logged as en-US) give English.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "i18n/ui_language.h"
#include "support/log_capture.h"

using namespace zyq;
using i18n::ResolvedUiLanguage;
using settings::UiLanguage;

namespace {

struct LocaleEnv {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
};

void apply(const LocaleEnv& e) {
    auto set = [](const char* name, const char* v) {
        if (v) setenv(name, v, 1);
        else unsetenv(name);
    };
    set("LANGUAGE", e.language);
    set("LC_ALL", e.lc_all);
    set("LC_MESSAGES", e.lc_messages);
    set("LANG", e.lang);
}

TEST(SystemLocales, OrderCutsAndDuplicates) {
    // LANGUAGE splits on colons into de-DE and ru, LC_ALL loses its encoding to become ru-RU, and
    // LANG loses its modifier to become ru-RU again, which is left out as a duplicate.
    apply({"de_DE:ru", "ru_RU.UTF-8", nullptr, "ru_RU@euro"});
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"de-DE", "ru", "ru-RU"}));
    apply({"", "", nullptr, nullptr});
    EXPECT_TRUE(i18n::system_locales().empty());
}

TEST(ResolveUiLanguage, Table) {
    auto& log = zyq::testing::LogCapture::install();
    struct Case {
        UiLanguage setting;
        LocaleEnv env;
        ResolvedUiLanguage expected;
        const char* detected;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {UiLanguage::English, {nullptr, nullptr, nullptr, "ru_RU.UTF-8"}, ResolvedUiLanguage::English, nullptr},
        {UiLanguage::Russian, {nullptr, nullptr, nullptr, "en_US.UTF-8"}, ResolvedUiLanguage::Russian, nullptr},
        {UiLanguage::Auto, {nullptr, nullptr, nullptr, "ru_RU.UTF-8"}, ResolvedUiLanguage::Russian, "ru-RU"},
        {UiLanguage::Auto, {"de:ru", nullptr, nullptr, "ru_RU.UTF-8"}, ResolvedUiLanguage::English, "de"},
        {UiLanguage::Auto, {nullptr, nullptr, nullptr, nullptr}, ResolvedUiLanguage::English, "en-US"},
        {UiLanguage::Auto, {"r", nullptr, nullptr, nullptr}, ResolvedUiLanguage::English, "r"},
        {UiLanguage::Auto, {"RU", nullptr, nullptr, nullptr}, ResolvedUiLanguage::English, "RU"},
        {UiLanguage::Auto, {nullptr, nullptr, "ru", nullptr}, ResolvedUiLanguage::Russian, "ru"},
    };
    for (const auto& c : cases) {
        apply(c.env);
        log.clear();
        EXPECT_EQ(i18n::resolve_ui_language(c.setting), c.expected);
        auto messages = log.messages();
        if (c.detected) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], std::string("Detected system locale: ") + c.detected);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

}  // namespace
