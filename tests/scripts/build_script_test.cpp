// scripts/build keeps one set of compiler flags in build/: warnings are errors unless
// ZYQ_WERROR=OFF says otherwise, so scripts/test (which sets ON) and the scripts that set
// nothing (run, try) reuse each other's objects in either order. Run on a copy of the script
// with a recording cmake.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_commands.h"

namespace {

using zyq::testing::FakeCommands;

struct Case {
    std::string name;
    std::optional<std::string> werror;  // ZYQ_WERROR in the environment, unset when empty
    std::string expected;                 // the -DZYQ_WERROR argument
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BuildScript : public ::testing::TestWithParam<Case> {};

TEST_P(BuildScript, BuildsWithWarningsAsErrorsUnlessTurnedOff) {
    const Case& c = GetParam();
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString scripts = tree.path() + "/scripts";
    ASSERT_TRUE(QDir().mkpath(scripts));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/scripts/build", scripts + "/build"));
    {
        QFile deps(scripts + "/install-deps");
        ASSERT_TRUE(deps.open(QIODevice::WriteOnly));
        deps.write("#!/bin/sh\nexit 0\n");
        deps.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    FakeCommands fake;
    fake.add("cmake");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZYQ_WERROR");
    if (c.werror) env.insert("ZYQ_WERROR", QString::fromStdString(*c.werror));
    QProcess build;
    build.setProcessEnvironment(env);
    build.start("bash", {scripts + "/build", "--target", "zyq"});
    ASSERT_TRUE(build.waitForFinished(60000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();

    const auto calls = fake.calls("cmake");
    ASSERT_EQ(calls.size(), 2u);
    const auto& configure = calls[0];
    EXPECT_NE(std::find(configure.begin(), configure.end(), "build"), configure.end());
    std::vector<std::string> flags;
    for (const auto& a : configure)
        if (a.rfind("-DZYQ_WERROR", 0) == 0) flags.push_back(a);
    EXPECT_EQ(flags, std::vector<std::string>{c.expected});
    const auto& make = calls[1];
    ASSERT_EQ(make.size(), 5u);
    EXPECT_EQ(make[0], "--build");
    EXPECT_EQ(make[1], "build");
    EXPECT_EQ(std::vector<std::string>(make.begin() + 3, make.end()), (std::vector<std::string>{"--target", "zyq"}));
}

INSTANTIATE_TEST_SUITE_P(Werror, BuildScript,
                         ::testing::Values(Case{"Unset", std::nullopt, "-DZYQ_WERROR=ON"},
                                           Case{"Empty", "", "-DZYQ_WERROR=ON"},
                                           Case{"On", "ON", "-DZYQ_WERROR=ON"},
                                           Case{"Off", "OFF", "-DZYQ_WERROR=OFF"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
