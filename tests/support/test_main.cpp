// Test entry: a QCoreApplication for tests that need an event loop.
#include <gmock/gmock.h>

#include <QCoreApplication>

#include "support/test_environment.h"

int main(int argc, char** argv) {
    zyq::testing::ensure_test_environment(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
