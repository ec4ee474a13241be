// Start-up wiring that cannot create the sign-in service hands its failure back, so that the
// process entry shuts the log down before it ends (the entry's own tests cover that part).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "app/build_app.h"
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

}  // namespace
}  // namespace zyq::testing
