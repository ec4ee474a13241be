// The real program's start-up: the sign-in's task, the update check, the global hotkeys and
// the tray are set up before the window shows, the window waits for the recognition-language
// list, and its first frame shows the list's names, or the built-in list's after a failure. The
// window is read over AT-SPI as a screen reader reads it.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "program_rig.h"
#include "settings/settings_file.h"
#include "stalled_identity.h"
#include "support/fake_http_server.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

// The web API, the identity server and the update manifest in one; every answer is held until
// the test releases it.
FakeResponse held_web(const FakeRequest& r) {
    if (r.target == "/api/languages")
        return FakeResponse{.status = 200,
                            .body = R"({"languages":[{"code":"uk-UA","displayName":"Ukrainian"},)"
                                    R"({"code":"ru-RU","displayName":"Russian"}],"defaultLanguage":"ru-RU"})",
                            .hold = true};
    return FakeResponse{.status = 404, .hold = true};
}

class StartUpProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        auto& env = rig.env();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("ZYQ_LOG", "info,zyq_desk_v2::app=debug,zyq_desk_v2::services::language=debug");
        const std::string config = rig.home() + "/web.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << web.origin() << "\"\nhub_path = \"/VoiceHub\"\n\n"
                              << "[auth]\nauthority = \"" << web.origin() << "\"\nclient_id = \"desk-app\"\n\n"
                              << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n"
                              << "[update]\ncheck_url = \"" << web.origin() << "/version.json\"\n"
                              << "download_url = \"https://127.0.0.1:9\"\n";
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

    bool requested(const std::string& target) {
        for (const auto& r : web.requests())
            if (r.target == target) return true;
        return false;
    }

    // Where the first of the program's lines with this text is; -1 when there is none.
    long line_of(const std::vector<std::string>& lines, const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1;
    }

    ProgramRig rig;
    FakeHttpServer web{held_web};
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
};

TEST_F(StartUpProgram, EverythingIsSetUpBeforeTheWindowShowsWithTheList) {
    ASSERT_TRUE(store_expired_sign_in(rig));
    ASSERT_TRUE(rig.launch());
    // The language list, the stored sign-in's renewal and the update manifest are all asked
    // for while the program waits for the list.
    ASSERT_TRUE(web.wait_for_requests(3)) << rig.err();
    EXPECT_TRUE(requested("/api/languages"));
    EXPECT_TRUE(requested("/connect/token"));
    EXPECT_TRUE(requested("/version.json"));
    ASSERT_TRUE(rig.wait_for_log("Fetching languages: ")) << rig.err();
    // The window is not shown yet: the program is waiting for the list.
    EXPECT_TRUE(find_window(kProgramTitle, std::chrono::milliseconds(0)).isEmpty()) << rig.err();

    // The user-interface thread's steps, in their order, all before the list: the microphones
    // are listed once the window is built and its translation chosen.
    const auto lines = rig.program_lines();
    const long translations = line_of(lines, "Initializing UI translations: ");
    const long devices = line_of(lines, "Audio device initialized: ");
    const long theme = line_of(lines, "Theme initialized: ");
    const long hotkeys = line_of(lines, "Global hotkey service started: ");
    long tray = line_of(lines, "System tray initialized");
    if (tray < 0) tray = line_of(lines, "Failed to initialize system tray: ");
    const long languages = line_of(lines, "Fetching languages: ");
    EXPECT_TRUE(0 <= translations && translations < devices && devices < theme && theme < hotkeys &&
                hotkeys < tray && tray < languages)
        << rig.err();
    EXPECT_NE(line_of(lines, kRefreshAttempt), -1) << rig.err();
    EXPECT_NE(line_of(lines, "Checking for updates: "), -1) << rig.err();
    // The capture object that listed them is released when the wiring ends, after the list.
    EXPECT_EQ(line_of(lines, "Audio capture stopped"), -1) << rig.err();

    web.release();
    ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
    const auto shown = rig.program_lines();
    const long listed = line_of(shown, "Loaded languages from API: 2");
    EXPECT_TRUE(0 <= listed && listed < line_of(shown, "Audio capture stopped")) << rig.err();
    // The saved ru-RU by the list's name, not the built-in list's "Russian (Russia)".
    EXPECT_TRUE(window.shown("Russian")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("Russian (Russia)")) << window.error().toStdString();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

// A Ctrl+F11 pressed while start-up waits for the list, more than a second before the UI poll's
// state exists, is the first hotkey event: once the window is up it starts a recording.
TEST_F(StartUpProgram, HotkeyPressedWhileTheListIsAwaitedIsNotDebounced) {
    ASSERT_TRUE(rig.launch());
    ASSERT_TRUE(rig.wait_for_log("Fetching languages: ")) << rig.err();
    ASSERT_TRUE(rig.wait_for_log("Global hotkey service started: ")) << rig.err();
    ASSERT_TRUE(press("ctrl+F11"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    web.release();
    ASSERT_TRUE(rig.wait_for_log("Global hotkey triggered: false")) << rig.err();
    ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
    EXPECT_EQ(line_of(rig.program_lines(), "Hotkey debounced: "), -1) << rig.err();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

TEST_F(StartUpProgram, AFailedAnswerShowsTheBuiltInList) {
    save_language("pt-BR");
    web.set_handler([](const FakeRequest&) { return FakeResponse{.status = 503}; });
    ASSERT_TRUE(rig.launch());
    ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
    EXPECT_TRUE(rig.wait_for_log("Failed to fetch languages from API, using fallback: API returned error status: "
                                 "503 Service Unavailable"))
        << rig.err();
    // The saved code is not in the list: the first language's name, at index 0.
    EXPECT_TRUE(window.shown("Russian (Russia)")) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.gone("pt-BR")) << window.error().toStdString();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

}  // namespace
}  // namespace zyq::testing
