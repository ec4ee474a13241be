// Without a session bus the desktop's preference reads as not dark, at once.
#include <gtest/gtest.h>

#include <QObject>
#include <optional>

#include "window/desktop_dark.h"

namespace zyq::app {
namespace {

TEST(DesktopDarkNoBus, AnswersNotDark) {
    QObject context;
    std::optional<bool> answer;
    query_desktop_dark(&context, [&](bool dark) { answer = dark; });
    EXPECT_EQ(answer, std::optional<bool>(false));
}

}  // namespace
}  // namespace zyq::app
