// scripts/build keeps one set of compiler flags in build/: warnings are errors unless
// ZYQ_WERROR=OFF says otherwise, so scripts/test (which sets ON) and the scripts that set
// nothing (run, try) reuse each other's objects in either order. It configures only a tree that
// needs it: a new one, one with other settings, or one older than the last package change; a
// configured tree keeps its generator. It builds with a job per core unless
// CMAKE_BUILD_PARALLEL_LEVEL says how many. Run on a copy of the script with a recording cmake.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_commands.h"

namespace {

using zyq::testing::FakeCommands;

enum class Configure { None, New, Again };  // no configure; with -G Ninja; keeping the generator

struct Case {
    std::string name;
    std::optional<std::string> werror;  // ZYQ_WERROR in the environment
    std::optional<std::string> cache;   // build/CMakeCache.txt; no tree at all when unset
    std::string build_file;             // build.ninja, Makefile or none
    bool before_packages;               // the cache is older than the last package change
    Configure configure;
    std::string flag;  // the -DZYQ_WERROR argument of a configure
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string kOn = "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nZYQ_WERROR:BOOL=ON\n";
const std::string kOff = "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nZYQ_WERROR:BOOL=OFF\n";
constexpr const char* kPackages = "/var/lib/dpkg/status";

void write(const QString& path, const std::string& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// A copy of the script in `tree`, beside an install-deps that installs nothing.
void copy_script(const QTemporaryDir& tree) {
    ASSERT_TRUE(tree.isValid());
    const QString scripts = tree.path() + "/scripts";
    ASSERT_TRUE(QDir().mkpath(scripts));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/scripts/build", scripts + "/build"));
    write(scripts + "/install-deps", "#!/bin/sh\nexit 0\n");
    QFile(scripts + "/install-deps").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

// Runs the copy in `tree` with `env`, building the program alone.
void run_script(const QTemporaryDir& tree, const QProcessEnvironment& env) {
    QProcess build;
    build.setProcessEnvironment(env);
    build.start("bash", {tree.path() + "/scripts/build", "--target", "zyq"});
    ASSERT_TRUE(build.waitForFinished(60000));
    ASSERT_EQ(build.exitCode(), 0) << build.readAllStandardError().toStdString();
}

class BuildScript : public ::testing::TestWithParam<Case> {};

TEST_P(BuildScript, ConfiguresWhenNeededAndBuilds) {
    const Case& c = GetParam();
    if (c.cache && !QFileInfo::exists(kPackages)) GTEST_SKIP() << "no dpkg on this machine";
    QTemporaryDir tree;
    ASSERT_NO_FATAL_FAILURE(copy_script(tree));
    if (c.cache) {
        const QString build = tree.path() + "/build";
        ASSERT_TRUE(QDir().mkpath(build));
        write(build + "/CMakeCache.txt", *c.cache);
        if (!c.build_file.empty()) write(build + "/" + QString::fromStdString(c.build_file), "");
        // Far from the last package change either way, so an install meanwhile changes nothing.
        const QDateTime packages = QFileInfo(kPackages).lastModified();
        QFile cache(build + "/CMakeCache.txt");
        ASSERT_TRUE(cache.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cache.setFileTime(c.before_packages ? packages.addDays(-1) : packages.addYears(50),
                                      QFileDevice::FileModificationTime));
    }
    FakeCommands fake;
    fake.add("cmake");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZYQ_WERROR");
    if (c.werror) env.insert("ZYQ_WERROR", QString::fromStdString(*c.werror));
    ASSERT_NO_FATAL_FAILURE(run_script(tree, env));

    const auto calls = fake.calls("cmake");
    ASSERT_EQ(calls.size(), c.configure == Configure::None ? 1u : 2u);
    if (c.configure != Configure::None) {
        const auto& configure = calls[0];
        EXPECT_NE(std::find(configure.begin(), configure.end(), "build"), configure.end());
        std::vector<std::string> flags;
        for (const auto& a : configure)
            if (a.rfind("-DZYQ_WERROR", 0) == 0 || a.rfind("-DCMAKE_BUILD_TYPE", 0) == 0 || a == "-G") flags.push_back(a);
        std::vector<std::string> expected = {"-DCMAKE_BUILD_TYPE=RelWithDebInfo", c.flag};
        if (c.configure == Configure::New) expected.insert(expected.begin(), "-G");
        EXPECT_EQ(flags, expected);
    }
    const auto& make = calls.back();
    ASSERT_EQ(make.size(), 5u);
    EXPECT_EQ(make[0], "--build");
    EXPECT_EQ(make[1], "build");
    EXPECT_EQ(std::vector<std::string>(make.begin() + 3, make.end()), (std::vector<std::string>{"--target", "zyq"}));
}

const std::string kDebug = "CMAKE_BUILD_TYPE:STRING=Debug\nZYQ_WERROR:BOOL=ON\n";
const std::string kTruthy = "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nZYQ_WERROR:BOOL=1\n";

INSTANTIATE_TEST_SUITE_P(
    Trees, BuildScript,
    ::testing::Values(
        // A new tree: warnings are errors unless turned off.
        Case{"NewUnset", std::nullopt, std::nullopt, "", false, Configure::New, "-DZYQ_WERROR=ON"},
        Case{"NewEmpty", "", std::nullopt, "", false, Configure::New, "-DZYQ_WERROR=ON"},
        Case{"NewOn", "ON", std::nullopt, "", false, Configure::New, "-DZYQ_WERROR=ON"},
        Case{"NewOff", "OFF", std::nullopt, "", false, Configure::New, "-DZYQ_WERROR=OFF"},
        // A configured tree with the same settings is built as it is, whatever its generator.
        Case{"SameNinja", std::nullopt, kOn, "build.ninja", false, Configure::None, ""},
        Case{"SameMakefiles", "ON", kOn, "Makefile", false, Configure::None, ""},
        Case{"SameOff", "OFF", kOff, "build.ninja", false, Configure::None, ""},
        Case{"SameTruthValue", "on", kTruthy, "build.ninja", false, Configure::None, ""},
        // Other settings, a configure that never generated, or packages changed since.
        Case{"ConfiguredByHandWithout", std::nullopt, kOff, "build.ninja", false, Configure::Again, "-DZYQ_WERROR=ON"},
        Case{"TurnedOff", "OFF", kOn, "Makefile", false, Configure::Again, "-DZYQ_WERROR=OFF"},
        Case{"OtherBuildType", std::nullopt, kDebug, "build.ninja", false, Configure::Again, "-DZYQ_WERROR=ON"},
        Case{"NeverGenerated", std::nullopt, kOn, "", false, Configure::Again, "-DZYQ_WERROR=ON"},
        Case{"PackagesChanged", std::nullopt, kOn, "build.ninja", true, Configure::Again, "-DZYQ_WERROR=ON"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// One job per core, unless CMake's own variable says how many (a machine shared with other work).
TEST(BuildScriptJobs, EveryCoreUnlessCMakeBuildParallelLevelIsSet) {
    QProcess nproc;
    nproc.start("nproc", {});
    ASSERT_TRUE(nproc.waitForFinished(10000));
    const std::string cores = "-j" + nproc.readAllStandardOutput().trimmed().toStdString();
    const std::pair<std::optional<QString>, std::string> cases[] = {
        {std::nullopt, cores}, {"", cores}, {"3", "-j3"}};
    for (const auto& [level, jobs] : cases) {
        QTemporaryDir tree;
        ASSERT_NO_FATAL_FAILURE(copy_script(tree));
        FakeCommands fake;
        fake.add("cmake");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("CMAKE_BUILD_PARALLEL_LEVEL");
        if (level) env.insert("CMAKE_BUILD_PARALLEL_LEVEL", *level);
        ASSERT_NO_FATAL_FAILURE(run_script(tree, env));
        const auto calls = fake.calls("cmake");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (std::vector<std::string>{"--build", "build", jobs, "--target", "zyq"}))
            << level.value_or("unset").toStdString();
    }
}

}  // namespace
