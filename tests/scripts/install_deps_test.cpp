// scripts/install-deps installs what each command needs: the program's packages alone for
// scripts/run, Node.js beside them for scripts/try, the tests' packages beside them for
// scripts/test. Run on a copy of the script against a machine where nothing is installed
// (dpkg-query knows no package) with a recording apt-get.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_commands.h"

namespace {

using zyq::testing::FakeCommands;

// The packages `install-deps <args>` asks apt-get to install.
std::vector<std::string> installed_by(const QStringList& args, bool npm_present) {
    FakeCommands fake;
    fake.isolate();  // no npm of the machine's own
    fake.add("dpkg-query", "exit 1");
    fake.add("apt-get");
    fake.add("id", "echo 0");
    if (npm_present) fake.add("npm");
    QTemporaryDir tree;
    EXPECT_TRUE(QFile::copy(qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/scripts/install-deps",
                            tree.path() + "/install-deps"));
    QProcess deps;
    deps.start("/bin/bash", QStringList{tree.path() + "/install-deps"} + args);
    EXPECT_TRUE(deps.waitForFinished(60000));
    EXPECT_EQ(deps.exitCode(), 0) << deps.readAllStandardError().toStdString();

    for (const auto& call : fake.calls("apt-get")) {
        if (call.empty() || call[0] != "install") continue;
        const auto from = std::find(call.begin(), call.end(), "--no-install-recommends");
        return from == call.end() ? std::vector<std::string>{} : std::vector<std::string>(from + 1, call.end());
    }
    return {};
}

bool has(const std::vector<std::string>& packages, const std::string& p) {
    return std::find(packages.begin(), packages.end(), p) != packages.end();
}

// A few of each kind: the program's build and run, the tests' display, speech, accessibility
// reader and libraries, Node.js.
const std::vector<std::string> kProgram = {"g++", "qt6-base-dev", "libsoxr-dev", "libcurl4-openssl-dev",
                                           "xdotool", "libnotify-bin"};
const std::vector<std::string> kTests = {"xvfb", "espeak-ng", "sox", "libgtest-dev",
                                         "libbenchmark-dev", "python3-pyatspi"};

TEST(InstallDeps, TheProgramsPackagesAloneForRunAndTry) {
    for (const QStringList& args : {QStringList{}, QStringList{"--try"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto packages = installed_by(args, /*npm_present=*/false);
        for (const auto& p : kProgram) EXPECT_TRUE(has(packages, p)) << p;
        for (const auto& p : kTests) EXPECT_FALSE(has(packages, p)) << p;
        EXPECT_EQ(has(packages, "npm"), !args.isEmpty());
    }
}

TEST(InstallDeps, TheTestsPackagesBesideThemForTheTests) {
    const auto packages = installed_by({"--tests"}, /*npm_present=*/false);
    for (const auto& p : kProgram) EXPECT_TRUE(has(packages, p)) << p;
    for (const auto& p : kTests) EXPECT_TRUE(has(packages, p)) << p;
    EXPECT_TRUE(has(packages, "npm"));
    // Node.js from elsewhere will do.
    EXPECT_FALSE(has(installed_by({"--tests"}, /*npm_present=*/true), "npm"));
}

}  // namespace
