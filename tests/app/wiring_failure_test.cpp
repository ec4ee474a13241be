// Start-up wiring: a sign-in service that cannot be created hands its failure back, so that the
// process entry shuts the log down before it ends (the entry's own tests cover that part); what
// the wiring puts in the window from the system.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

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
    auto wired = app::wire_up_app(**window, app::SettingsRecord(settings::AppSettings{}), true, devices);
    ASSERT_TRUE(wired) << wired.error().report();
    EXPECT_EQ((*window)->get_audio_devices()->rows(), (QStringList{"USB[31m Mic forged", "Line In"}));
    (*wired)->stop();
}

}  // namespace
}  // namespace zyq::testing
