// The command runner: output, exit status, a command that is missing, one that outlives its
// time limit or writes past the output cap, and arguments that reach the command untouched
// (no shell).
#include <gtest/gtest.h>

#include <chrono>

#include "process/run.h"

namespace zyq::process {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRun, OutcomeOfEachKindOfCommand) {
    const Outcome echoed = run("printf", {"%s|%s", "a b", "$(touch /nonexistent) *"}, 5s);
    EXPECT_TRUE(echoed.succeeded());
    EXPECT_EQ(echoed.out, "a b|$(touch /nonexistent) *");

    const Outcome failed = run("sh", {"-c", "echo oops >&2; exit 3"}, 5s);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_EQ(failed.err, "oops\n");

    const Outcome missing = run("zyq-no-such-command", {}, 5s);
    EXPECT_NE(missing.spawn_error, 0);
    EXPECT_FALSE(missing.succeeded());

    const auto start = std::chrono::steady_clock::now();
    const Outcome hung = run("sleep", {"30"}, 200ms);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // Output without end is cut at the cap and the command killed there, long before its limit.
    const Outcome endless = run("yes", {}, 60s, 100000);
    EXPECT_TRUE(endless.too_long);
    EXPECT_FALSE(endless.succeeded());
    EXPECT_LT(endless.out.size(), 100000u + 8192u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessChild, OwnerCollectsItAndKillsItAtTheLimit) {
    Child quick("true", {}, 5s);
    ASSERT_TRUE(quick.started());
    const auto start = std::chrono::steady_clock::now();
    {
        Child slow("sleep", {"30"}, 200ms);
        EXPECT_TRUE(slow.started());
        EXPECT_FALSE(slow.finished());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(Child("zyq-no-such-command", {}, 1s).started());
}

}  // namespace
}  // namespace zyq::process
