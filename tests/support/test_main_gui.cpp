// Test entry for tests that need GUI types: offscreen unless a display was provided.
#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_environment.h"

int main(int argc, char** argv) {
    zyq::testing::ensure_test_environment(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
