#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "i18n/ui_language.h"
#include "logging/pipeline.h"

using namespace zyq;
using i18n::ResolvedUiLanguage;
using settings::UiLanguage;

namespace {

class Capture : public log::Sink {
public:
    void write(const log::Event& ev) override {
        std::lock_guard l(m);
        messages.push_back(ev.message);
    }
    std::mutex m;
    std::vector<std::string> messages;
};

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
    apply({"de_DE:ru", "ru_RU.UTF-8", nullptr, "ru_RU@euro"});
    EXPECT_EQ(i18n::system_locales(), (std::vector<std::string>{"de-DE", "ru", "ru-RU"}));
    apply({"", "", nullptr, nullptr});
    EXPECT_TRUE(i18n::system_locales().empty());
}

TEST(ResolveUiLanguage, Table) {
    auto sink = std::make_shared<Capture>();
    log::install_pipeline(log::build_filter(nullptr), false, sink);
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
        sink->messages.clear();
        EXPECT_EQ(i18n::resolve_ui_language(c.setting), c.expected);
        if (c.detected) {
            ASSERT_EQ(sink->messages.size(), 1u);
            EXPECT_EQ(sink->messages[0], std::string("Detected system locale: ") + c.detected);
        } else {
            EXPECT_TRUE(sink->messages.empty());
        }
    }
}

}  // namespace
