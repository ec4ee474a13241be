// The real program while the web API takes its time with the recognition-language list: the
// window is shown and can be worked at once, its language button shows the saved language,
// and the list, the index and the name follow the late answer, or its failure with the
// built-in list. The window is read over AT-SPI as a screen reader reads it.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "program_rig.h"
#include "settings/settings_file.h"
#include "support/fake_http_server.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

class LanguageListProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        auto& env = rig.env();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        const std::string config = rig.home() + "/slow-api.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << api.origin() << "\"\nhub_path = \"/VoiceHub\"\n\n"
                              << "[auth]\nauthority = \"http://127.0.0.1:9\"\nclient_id = \"desk-app\"\n\n"
                              << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n[update]\nenabled = false\n";
        env.insert("ZYQ_CONFIG", QString::fromStdString(config));
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    }

    void save_language(const std::string& code) {
        const auto dir = std::filesystem::path(rig.home()) / ".config/zyq" /
                         config::dir_name(config::Environment::Production);
        std::filesystem::create_directories(dir);
        settings::AppSettings s;
        s.selected_language = code;
        ASSERT_TRUE(settings::save_settings(dir / "settings.json", s));
    }

    // Shown, usable while the request is held: the settings page opens and the dashboard
    // comes back.
    void expect_usable_while_waiting(const QString& name) {
        ASSERT_TRUE(rig.launch());
        ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
        ASSERT_TRUE(api.wait_for_requests(1)) << rig.err();
        EXPECT_TRUE(window.shown(name)) << window.error().toStdString() << rig.err();
        ASSERT_TRUE(window.click("Settings")) << window.error().toStdString();
        EXPECT_TRUE(window.shown("Audio settings")) << window.error().toStdString();
        ASSERT_TRUE(window.click("Dashboard")) << window.error().toStdString();
        EXPECT_TRUE(window.shown(name)) << window.error().toStdString();
        EXPECT_EQ(api.request_count(), 1u);
        rig.read_stderr();
        EXPECT_EQ(rig.err().find("Loaded languages from API"), std::string::npos);
        EXPECT_EQ(rig.err().find("using fallback"), std::string::npos);
    }

    ProgramRig rig;
    FakeHttpServer api{[](const FakeRequest& r) {
        if (r.target != "/api/languages") return FakeResponse{404};
        return FakeResponse{.status = 200,
                            .body = R"({"languages":[{"code":"uk-UA","displayName":"Ukrainian"},)"
                                    R"({"code":"ru-RU","displayName":"Russian"}],"defaultLanguage":"ru-RU"})",
                            .hold = true};
    }};
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
};

TEST_F(LanguageListProgram, TheLateAnswerNamesTheSavedLanguage) {
    expect_usable_while_waiting("Russian (Russia)");  // the fallback list's name of ru-RU
    api.release();
    ASSERT_TRUE(rig.wait_for_log("Loaded languages from API: 2")) << rig.err();
    EXPECT_TRUE(window.shown("Russian")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("Russian (Russia)")) << window.error().toStdString();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

TEST_F(LanguageListProgram, AFailedAnswerGivesTheFallbackList) {
    save_language("pt-BR");
    api.set_handler([](const FakeRequest&) { return FakeResponse{.status = 503, .hold = true}; });
    expect_usable_while_waiting("pt-BR");  // not in the fallback list: its code
    api.release();
    ASSERT_TRUE(rig.wait_for_log("Failed to fetch languages from API, using fallback: API returned error status: "
                                 "503 Service Unavailable"))
        << rig.err();
    // The saved code is not in the list: the first language's name, at index 0.
    EXPECT_TRUE(window.shown("Russian (Russia)")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("pt-BR")) << window.error().toStdString();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

}  // namespace
}  // namespace zyq::testing
