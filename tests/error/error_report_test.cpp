/*
 * Pins the text forms of Error. report prints the outermost message and then a Caused by block,
 * unnumbered for a single cause and numbered from 0 for several. full joins the messages with ":
 * ". context wraps an error, turning its message into the first cause and keeping its kind.
 * Control characters in a cause are escaped so that printing a report cannot steer the terminal.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "error.h"

using zyq::Error;

TEST(ErrorReport, PinnedForms) {
    EXPECT_EQ(Error("Failed to create the window").report(), "Error: Failed to create the window\n");

    EXPECT_EQ(Error("missing field `theme` at line 1 column 2").context("Failed to parse settings file").report(),
              "Error: Failed to parse settings file\n"
              "\n"
              "Caused by:\n"
              "    missing field `theme` at line 1 column 2\n");

    EXPECT_EQ(Error("expected `=` at line 1 column 6")
                  .context("Failed to parse config TOML")
                  .context("Failed to parse override config")
                  .report(),
              "Error: Failed to parse override config\n"
              "\n"
              "Caused by:\n"
              "    0: Failed to parse config TOML\n"
              "    1: expected `=` at line 1 column 6\n");

    Error deep("c11");
    // Builds a chain of twelve messages with c0 outermost, so the eleven causes c1 to c11 are
    // numbered 0 to 10. The numbers are right-aligned so that 9 and 10 end in the same column.
    for (int i = 10; i >= 0; --i) deep = deep.context("c" + std::to_string(i));
    const std::string report = deep.report();
    EXPECT_NE(report.find("\n    9: c10\n   10: c11\n"), std::string::npos) << report;
}

TEST(ErrorReport, OneLineForm) {
    EXPECT_EQ(Error("inner").context("outer").full(), "outer: inner");
}

// An error without a message cannot be made, so message() always has one to read.
static_assert(!std::is_default_constructible_v<Error>);

TEST(ErrorReport, KindAndChainSurviveEveryWrap) {
    const Error inner("gone", zyq::ErrorKind::NotFound);
    const Error outer = inner.context("Failed to read");
    EXPECT_EQ(outer.message(), "Failed to read");
    EXPECT_EQ(outer.kind(), zyq::ErrorKind::NotFound);
    EXPECT_EQ(outer.causes(), std::vector<std::string>{"gone"});

    // Result<void> holds a failure when built from an Error and a success when
    // default-constructed.
    zyq::Result<void> failed = Error("x");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "x");
    EXPECT_TRUE(zyq::Result<void>().ok());
}

// A cause that quotes a file or a peer cannot steer the terminal the report is printed on.
TEST(ErrorReport, ControlCharactersAreEscaped) {
    EXPECT_EQ(Error("unknown variant `\x1b]0;t\x07\r\nforged`").context("Failed to parse settings file").report(),
              "Error: Failed to parse settings file\n"
              "\n"
              "Caused by:\n"
              "    unknown variant `\\u{1b}]0;t\\u{7}\\r\\nforged`\n");
}
