// Start-up wiring: a sign-in service that cannot be created hands its failure back, so that the
// process entry shuts the log down before it ends (the entry's own tests cover that part); what
// the wiring puts in the window from the system.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/build_app.h"
#include "services/audio/audio_capture.h"
#include "settings/app_settings.h"

namespace zyq::testing {
namespace {

TEST(WiringFailure, TokenFileThatCannotBeLocatedIsReturnedNotExited) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The configuration home is a regular file: no settings folder can be made under it.
    const std::string blocker = dir.path().toStdString() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);

    auto window = app::AppWindow::create();
    ASSERT_TRUE(window) << window.error().report();
    auto wired = app::wire_up_app(**window, app::SettingsRecord(settings::AppSettings{}), true);
    ASSERT_FALSE(wired);
    EXPECT_EQ(wired.error().kind(), ErrorKind::WiringFailed);
    EXPECT_EQ(wired.error().message(), "Failed to create AuthManager");
    EXPECT_EQ(app::kWiringFailureStatus, 101);
}

// The window's creation gives its caller a moment once the GL driver is loaded (the start-up
// loads libcurl then): once per window, on the creating thread, before the window exists.
TEST(WindowCreation, CallsBackOnceTheGraphicsAreSetUpBeforeTheWindowExists) {
    for (int round = 0; round < 2; ++round) {
        const auto windows_before = QGuiApplication::topLevelWindows().size();
        int calls = 0;
        bool on_this_thread = false;
        qsizetype windows_then = -1;
        auto window = app::AppWindow::create([&, self = std::this_thread::get_id()] {
            ++calls;
            on_this_thread = std::this_thread::get_id() == self;
            windows_then = QGuiApplication::topLevelWindows().size();
        });
        ASSERT_TRUE(window) << window.error().report();
        EXPECT_EQ(calls, 1) << round;
        EXPECT_TRUE(on_this_thread) << round;
        EXPECT_EQ(windows_then, windows_before) << round;
        EXPECT_EQ(QGuiApplication::topLevelWindows().size(), windows_before + 1) << round;
        ASSERT_NE((*window)->window(), nullptr);
        EXPECT_NE((*window)->window()->contentItem()->childItems().size(), 0) << round;
    }
}

// Microphone names come from the system's sound configuration, a file like any other: the
// window lists them without control characters.
TEST(Wiring, MicrophoneNamesReachTheWindowWithoutControlCharacters) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    auto window = app::AppWindow::create();
    ASSERT_TRUE(window) << window.error().report();
    const std::vector<audio::AudioDevice> devices = {{"hw:0", "USB\x1b[31m Mic\r\nforged\x07", true},
                                                     {"hw:1", "Line\tIn", false}};
    auto wired = app::wire_up_app(**window, app::SettingsRecord(settings::AppSettings{}), true,
                                   audio::DeviceList{devices});
    ASSERT_TRUE(wired) << wired.error().report();
    EXPECT_EQ((*window)->get_audio_devices()->rows(), (QStringList{"USB[31m Mic forged", "Line In"}));
    (*wired)->stop();
}

// Language codes are compared, never drawn: the saved choice reaches the window as the file holds
// it, so the recent chip with the same code is marked after a restart, whatever it contains.
TEST(Wiring, SavedLanguageCodesReachTheWindowAsWrittenAndMarkTheirChip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
    for (const std::string code : {"en-US\x07", "de\tDE", "x\x1b[31m\r\n"}) {
        SCOPED_TRACE(code);
        settings::AppSettings saved;
        saved.selected_language = code;
        saved.recent_languages = {"ru-RU", code, "en-US"};
        const std::vector<audio::AudioDevice> devices = {{"default", "default", true}};
        auto window = app::AppWindow::create();
        ASSERT_TRUE(window) << window.error().report();
        auto wired = app::wire_up_app(**window, app::SettingsRecord(saved), true, audio::DeviceList{devices});
        ASSERT_TRUE(wired) << wired.error().report();
        EXPECT_EQ((*window)->get_selected_language().toStdString(), code);
        std::vector<std::pair<std::string, bool>> chips;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (it->objectName() == "recent_chip")
                chips.emplace_back(it->property("code").toString().toStdString(), it->property("is_selected").toBool());
            for (auto* child : it->childItems()) walk(child);
        };
        walk((*window)->window()->contentItem());
        std::sort(chips.begin(), chips.end());
        std::vector<std::pair<std::string, bool>> expected = {{"en-US", false}, {"ru-RU", false}, {code, true}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(chips, expected);
        (*wired)->stop();
    }
}

}  // namespace
}  // namespace zyq::testing
