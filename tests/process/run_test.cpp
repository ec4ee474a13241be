// The command runner: output, exit status, a command that is missing, one that outlives its
// time limit or writes past the output cap, arguments that reach the command untouched (no
// shell), what a command inherits and what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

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

// A stop from another thread ends a command far from its limit, with what it wrote until then.
TEST(ProcessRun, StopEndsTheCommandAtOnceWithWhatItWrote) {
    QTemporaryDir dir;
    const std::string written = dir.path().toStdString() + "/written";
    ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
    std::stop_source stop;
    // Stops once the command says, through the FIFO, that its line is out.
    std::jthread stopper([&] {
        std::ifstream(written).get();
        stop.request_stop();
    });
    const Outcome stopped = run("sh", {"-c", "echo started; echo >\"$0\"; exec sleep 600", written}, 600s,
                                SIZE_MAX, stop.get_token());
    // Should the command not have said so, the stopper's wait ends here.
    if (const int release = ::open(written.c_str(), O_WRONLY | O_NONBLOCK); release >= 0) ::close(release);
    stopper.join();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.succeeded());
    EXPECT_EQ(stopped.out, "started\n");

    // Stopped before it starts: nothing is started.
    const Outcome never = run("sh", {"-c", "echo started"}, 600s, SIZE_MAX, stop.get_token());
    EXPECT_TRUE(never.stopped);
    EXPECT_EQ(never.out, "");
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

// Whether a process of that id still runs (a zombie no longer does).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// Whether the process named in the file ends within `limit`.
bool gone_within(const std::string& pid_text, std::chrono::milliseconds limit) {
    const pid_t pid = pid_t(std::atoi(pid_text.c_str()));
    if (pid <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !running(pid);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a "SigIgn:" line of /proc/PID/status has SIGPIPE among the ignored signals.
bool ignores_sigpipe(const std::string& line) {
    const size_t tab = line.find('\t');
    if (!line.starts_with("SigIgn:") || tab == std::string::npos) {
        ADD_FAILURE() << "not a SigIgn line: " << line;
        return true;
    }
    return ((std::stoull(line.substr(tab + 1), nullptr, 16) >> (SIGPIPE - 1)) & 1) != 0;
}

// Each way of starting a command, from a process that ignores SIGPIPE as the program does: the
// command writes its process id, parent, group and session, where its standard output and error
// go, the signals it ignores, then the descriptors it inherited (as ls sees them), then "end".
TEST(ProcessStart, CommandsInheritNoDescriptorAndLeadAGroupOfTheirOwn) {
    ignore_broken_pipes();
    QTemporaryDir dir;
    const std::string report = dir.path().toStdString() + "/report";
    const std::vector<std::string> args{
        "-c",
        R"(to=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo $$ $(cut -d" " -f4,5,6 /proc/$$/stat) >"$0";)"
        R"( echo "$to" >>"$0"; grep SigIgn /proc/$$/status >>"$0"; ls -l /proc/self/fd >>"$0"; echo end >>"$0")",
        report};
    // Descriptors open without close-on-exec, as some libraries leave them.
    const int leaky_file = ::open("/dev/zero", O_RDONLY);
    int leaky_pipe[2];
    ASSERT_GE(leaky_file, 3);
    ASSERT_EQ(::pipe(leaky_pipe), 0);

    const std::pair<const char*, std::function<void()>> starts[] = {
        {"run", [&] { EXPECT_TRUE(run("sh", args, 10s).succeeded()); }},
        {"child", [&] { Child("sh", args, 10s); }},
        {"detached", [&] { EXPECT_TRUE(start_detached("sh", args)); }},
        {"piped", [&] { EXPECT_EQ(Piped("sh", args).finish(10s), 0); }},
    };
    for (const auto& [how, start] : starts) {
        std::remove(report.c_str());
        start();
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!read_all(report).ends_with("end\n") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::istringstream lines(read_all(report));
        std::string ids, out, err, ignored;
        std::getline(lines, ids);
        std::getline(lines, out);
        std::getline(lines, err);
        std::getline(lines, ignored);
        // A command writing into a pipe whose reader has gone ends there, as from a shell.
        EXPECT_FALSE(ignores_sigpipe(ignored)) << how;
        pid_t pid = 0, parent = 0, group = 0, session = 0;
        std::istringstream(ids) >> pid >> parent >> group >> session;
        EXPECT_EQ(group, pid) << how;
        // The detached command is nobody's child here, in a session of its own, and writes
        // nowhere: it may run long after the program, whose output it would hold open.
        if (std::string(how) == "detached") {
            EXPECT_NE(parent, ::getpid()) << how;
            EXPECT_EQ(session, pid) << how;
            EXPECT_EQ(out, "/dev/null") << how;
            EXPECT_EQ(err, "/dev/null") << how;
        } else {
            EXPECT_EQ(parent, ::getpid()) << how;
        }
        std::set<std::string> inherited;
        bool stdin_empty = false;
        for (std::string line; std::getline(lines, line);) {
            const size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0) continue;
            const size_t number = line.rfind(' ', arrow - 1) + 1;
            inherited.insert(line.substr(number, arrow - number));
            stdin_empty |= line.substr(number) == "0 -> /dev/null";
        }
        EXPECT_EQ(inherited, (std::set<std::string>{"0", "1", "2"})) << how;
        // The piped command's input is the caller's socket.
        EXPECT_EQ(stdin_empty, std::string(how) != "piped") << how;
    }
    ::close(leaky_file);
    ::close(leaky_pipe[0]);
    ::close(leaky_pipe[1]);
}

// A command that a library forks and runs itself (libdbus starting a session bus when none is
// given) gets SIGPIPE at its default too.
TEST(ProcessStart, ACommandALibraryForksGetsSigpipeAtItsDefault) {
    ignore_broken_pipes();
    struct sigaction own {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &own), 0);
    ASSERT_EQ(own.sa_handler, SIG_IGN);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", "grep SigIgn /proc/$$/status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::close(out[1]);
    std::string line;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) line.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
    EXPECT_FALSE(ignores_sigpipe(line.substr(0, line.find('\n'))));
}

// Two commands of one name on PATH: the one a shell would pick is started, and when it cannot be
// run the start fails; the later one, which would write its mark, is never started instead.
TEST(ProcessStart, OnlyTheFirstRunnableCommandOfItsNameOnPathIsStarted) {
    struct Case {
        const char* first;  // the first folder's command, or nullptr for none
        std::filesystem::perms mode;
        bool starts;  // whether the later one runs
    };
    const Case cases[] = {
        {"#!/nonexistent/interpreter\n", std::filesystem::perms::owner_all, false},
        {"not a program\n", std::filesystem::perms::owner_all, false},
        {"#!/bin/sh\necho first\n", std::filesystem::perms::owner_read, true},
        {nullptr, {}, true},
    };
    QTemporaryDir dir;
    const std::string first = dir.path().toStdString() + "/first", later = dir.path().toStdString() + "/later";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(later);
    std::ofstream(later + "/zyq-opener") << "#!/bin/sh\necho later\necho later >>\"$0.mark\"\n";
    std::filesystem::permissions(later + "/zyq-opener", std::filesystem::perms::owner_all);
    const std::string saved_path = std::getenv("PATH");
    setenv("PATH", (first + ":" + later).c_str(), 1);
    for (const Case& c : cases) {
        std::filesystem::remove(first + "/zyq-opener");
        std::filesystem::remove(later + "/zyq-opener.mark");
        if (c.first) {
            std::ofstream(first + "/zyq-opener") << c.first;
            std::filesystem::permissions(first + "/zyq-opener", c.mode);
        }
        const std::string what = c.first ? c.first : "none";
        const Outcome ran = run("zyq-opener", {}, 10s);
        EXPECT_EQ(ran.succeeded(), c.starts) << what;
        EXPECT_EQ(ran.out, c.starts ? "later\n" : "") << what;
        EXPECT_EQ(Child("zyq-opener", {}, 10s).started(), c.starts) << what;
        EXPECT_EQ(start_detached("zyq-opener", {}), c.starts) << what;
        // The run and the child are collected by now; the detached one is waited for.
        const size_t runs = c.starts ? 3 : 0;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (read_all(later + "/zyq-opener.mark").size() < runs * 6 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(read_all(later + "/zyq-opener.mark").size(), runs * 6) << what;
    }
    setenv("PATH", saved_path.c_str(), 1);
}

// A command that leaves a child behind, holding its output or not: the command's answer comes
// when it exits, and the child ends with it.
TEST(ProcessStart, WhatACommandLeftRunningEndsWithIt) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome answered = run("sh", {"-c", "/bin/sleep 30 & echo $!"}, 20s);
    EXPECT_TRUE(answered.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(gone_within(answered.out, 10s));

    QTemporaryDir dir;
    const std::string pid_file = dir.path().toStdString() + "/pid";
    // The limits leave the shell time to write its child's id on a busy machine.
    const Outcome hung = run("sh", {"-c", "/bin/sleep 60 & echo $! >\"$0\"; /bin/sleep 60", pid_file}, 5s);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_TRUE(gone_within(read_all(pid_file), 10s));

    std::remove(pid_file.c_str());
    { Child sound("sh", {"-c", "/bin/sleep 60 & echo $! >\"$0\"; /bin/sleep 60", pid_file}, 5s); }
    EXPECT_TRUE(gone_within(read_all(pid_file), 10s));

    std::remove(pid_file.c_str());
    Child quick("sh", {"-c", "/bin/sleep 30 & echo $! >\"$0\"", pid_file}, 20s);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!quick.finished() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(quick.finished());
    EXPECT_TRUE(gone_within(read_all(pid_file), 10s));
}

}  // namespace
}  // namespace zyq::process
