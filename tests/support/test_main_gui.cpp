// Test entry for tests that need GUI types; the platform (offscreen, or xcb on a private Xvfb)
// comes from the test's environment file.
#include <gmock/gmock.h>

#include <QApplication>

#include "support/test_environment.h"

int main(int argc, char** argv) {
    zyq::testing::ensure_test_environment(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
