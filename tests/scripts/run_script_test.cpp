// scripts/run and scripts/try end with the program's own status: any of the termination signals
// to the script ends the program with one SIGTERM, the road its window's closing takes, and the
// sink ends with it; so also once the reader of the script's output has gone. Run on a copy of
// the script, with stand-ins for the build, the program, the sink and the identity server's set-up
// (the program tests give the real program a SIGTERM through the script). What the steps before
// the program print reaches a terminal as it is, and anything else through the relay. Before the
// program runs, a signal ends the step in progress and what it started, then the script: what
// ignores it gets SIGKILL 10 s later by the clock, and a pid that has gone to another process
// meanwhile is left alone. The compiler's colours reach a terminal, and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The program: notes its log export's address, counts the SIGTERMs it gets and shuts down for
// SHUTDOWN seconds on the first, logging that as the program does (a line that cannot be written
// is dropped), then exits with 0, or is killed when KILLED is set; ends by itself with EXIT when
// that is set.
constexpr const char* kProgram = R"(#!/bin/bash
trap '' PIPE
grep '^seq_url' "$ZYQ_CONFIG" >"$STANDIN/seq_url"
shutdown() {
  echo TERM >>"$STANDIN/terms"
  echo "shutting down" >&2
  sleep "$SHUTDOWN"
  [ -n "$KILLED" ] && kill -KILL $$
  exit 0
}
trap shutdown TERM
touch "$STANDIN/started"
[ -n "$EXIT" ] && exit "$EXIT"
while :; do sleep 0.05; done
)";

// The build: prints, and once the test has let the reader of the output go, prints on (its
// standard output and error both), as a build that goes on compiling does.
constexpr const char* kBuildOutlivingItsReader = R"(#!/bin/sh
echo "building"
touch "$STANDIN/building"
while [ ! -e "$STANDIN/reader_gone" ]; do sleep 0.02; done
i=0
while [ $i -lt 200 ]; do
  echo "[$i/200] compiling"
  echo "note $i" >&2
  i=$((i + 1))
done
)";

// The sink: prints its address as the recognition hub does, then runs until ended.
constexpr const char* kSink = R"(#!/bin/bash
echo $$ >"$STANDIN/sink.pid"
echo http://127.0.0.1:4242
exec sleep 1000
)";

// The build: notes for its standard output and error whether each is a terminal, or else what
// it is (a pipe of the relay's, or the file the script's own output goes to).
constexpr const char* kBuildNotingItsOutputs = R"sh(#!/bin/sh
exec 3>"$STANDIN/outputs"
for fd in 1 2; do
  if [ -t $fd ]; then echo "$fd terminal" >&3; else echo "$fd $(readlink /proc/$$/fd/$fd)" >&3; fi
done
)sh";

// A step before the program (the build, or the install): stands for scripts/build and cmake
// --build, which pass no signal on, above a child that stands for ninja. Once its traps are set it
// notes its pid and its children's; it notes each signal it gets, and ends on the first. The
// children start first: a child forked with the traps set would drop a signal that comes before
// its exec. With STUBBORN set, a second child ignores the signals, as a hung job may.
constexpr const char* kStepWithAChild = R"sh(#!/bin/bash
(exec sleep 1000) &
children=$!
if [ -n "$STUBBORN" ]; then
  (trap '' HUP INT TERM; exec sleep 1000) &
  children="$children $!"
fi
for s in HUP INT TERM; do trap "echo $s >>\"\$STANDIN/step_signals\"; exit 1" $s; done
echo "$$ $children" >"$STANDIN/step.tmp"
mv "$STANDIN/step.tmp" "$STANDIN/step.pids"
wait
)sh";

// The build as ninja runs it: ninja takes a signal only while it waits for its jobs, so a job that
// has just ended is first followed by its status line and the next job, which the script never
// found; then ninja ends its jobs and itself. A status line with no reader left ends it (SIGPIPE)
// before that, and the late job runs on.
constexpr const char* kNinja = R"sh(#!/bin/bash
(exec sleep 1000) &
stop() {
  (exec sleep 1000) &
  local late=$!
  echo "$late" >"$STANDIN/late.pid"
  echo "$1" >>"$STANDIN/step_signals"
  SECONDS=0
  while [ "$SECONDS" -lt 2 ]; do
    echo "[1/2] compiling"
    sleep 0.05
  done
  kill -s "$1" "$late"
  wait "$late"
  exit 1
}
for s in HUP INT TERM; do trap "stop $s" $s; done
echo "$$ $!" >"$STANDIN/step.tmp"
mv "$STANDIN/step.tmp" "$STANDIN/step.pids"
wait
)sh";

void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void write_script(const QString& path, const char* text) {
    ASSERT_NO_FATAL_FAILURE(write_file(path, text));
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A copy of the script in `root` with stand-ins for everything it starts.
void lay_out(const QString& root, const std::string& script, const char* build) {
    for (const char* dir : {"scripts", "build", "tests/services/auth/oidc", "standin"})
        ASSERT_TRUE(QDir(root).mkpath(dir));
    const QString source = qEnvironmentVariable("ZYQ_SOURCE_DIR");
    const QString name = QString::fromStdString("scripts/" + script);
    ASSERT_TRUE(QFile::copy(source + "/" + name, root + "/" + name));
    ASSERT_TRUE(QFile::copy(source + "/scripts/steps.bash", root + "/scripts/steps.bash"));
    ASSERT_TRUE(QFile::copy(source + "/tests/loopback.toml", root + "/tests/loopback.toml"));
    write_script(root + "/scripts/build", build);
    write_script(root + "/scripts/install-deps", "#!/bin/sh\nexit 0\n");
    // No identity server: scripts/try goes on without Sign In.
    write_script(root + "/tests/services/auth/oidc/setup.sh", "#!/bin/sh\nexit 1\n");
    write_script(root + "/build/zyq", kProgram);
    write_script(root + "/build/try_hub", kSink);
}

QProcessEnvironment script_environment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZYQ_CONFIG");
    env.remove("ZYQ_TRY_CALLBACK_PORT");
    env.insert("STANDIN", root + "/standin");
    return env;
}

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct Case {
    std::string name;
    std::vector<int> sent;  // sent to the script once the program runs, in this order
    std::string exit;          // the program ends by itself with this status
    std::string shutdown;      // seconds the program's shut-down takes
    int expected;
    bool reader_gone = false;  // the reader of the script's output goes once the program runs
    bool killed = false;       // the program's shut-down ends with SIGKILL
    bool gone_in_build = false;  // ... or already while the build prints
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DeveloperScript : public ::testing::TestWithParam<std::tuple<std::string, Case>> {};

TEST_P(DeveloperScript, EndsWithTheProgramsStatus) {
    const auto& [script, c] = GetParam();
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    const QString name = QString::fromStdString("scripts/" + script);
    ASSERT_NO_FATAL_FAILURE(
        lay_out(root, script, c.gone_in_build ? kBuildOutlivingItsReader : "#!/bin/sh\nexit 0\n"));

    QProcessEnvironment env = script_environment(root);
    env.insert("EXIT", QString::fromStdString(c.exit));
    env.insert("SHUTDOWN", QString::fromStdString(c.shutdown));
    env.insert("KILLED", c.killed ? "1" : "");
    QProcess run;
    run.setProcessEnvironment(env);
    // The script's output and error into a pipe of the test's, as into `| tee log`, which the test
    // closes once the program runs; SIGPIPE at its default, as a terminal's shell starts it.
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    if (c.reader_gone) {
        run.setChildProcessModifier([w = output[1]] {
            ::dup2(w, STDOUT_FILENO);
            ::dup2(w, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
        });
    }
    run.start("bash", {root + "/" + name});
    const bool started = run.waitForStarted();
    ::close(output[1]);
    ASSERT_TRUE(started);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto wait_for = [&](const QString& file) {
        while (!QFile::exists(root + file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    };
    if (c.gone_in_build) {
        wait_for("/standin/building");
        ::close(output[0]);
        QFile(root + "/standin/reader_gone").open(QIODevice::WriteOnly);
    }
    wait_for("/standin/started");
    if (!c.gone_in_build) ::close(output[0]);
    ASSERT_TRUE(QFile::exists(root + "/standin/started")) << run.readAllStandardError().toStdString();
    for (int sig : c.sent) {
        ::kill(static_cast<pid_t>(run.processId()), sig);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), c.expected) << run.readAllStandardError().toStdString();

    EXPECT_EQ(read_all(root + "/standin/terms").count("TERM"), c.sent.empty() ? 0 : 1);
    EXPECT_EQ(read_all(root + "/standin/seq_url").trimmed(), "seq_url = \"http://127.0.0.1:4242\"");
    const pid_t sink = read_all(root + "/standin/sink.pid").trimmed().toInt();
    ASSERT_GT(sink, 0);
    EXPECT_NE(::kill(sink, 0), 0) << "the sink outlived the script";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DeveloperScript,
    ::testing::Combine(
        ::testing::Values(std::string("run"), std::string("try")),
        ::testing::Values(
            Case{"Sigint", {SIGINT}, "", "0", 0}, Case{"Sighup", {SIGHUP}, "", "0", 0},
            // A second signal during the shut-down neither cuts it short nor is taken for its status.
            Case{"SecondSignalDuringShutdown", {SIGTERM, SIGTERM, SIGINT}, "", "1", 0},
            Case{"ProgramFails", {}, "3", "0", 3},
            // Ctrl+C under `| tee log`: tee, in the terminal's foreground group too, has gone by
            // the time the program logs its shut-down.
            Case{"OutputReaderGoneThenSigint", {SIGINT}, "", "0", 0, true},
            // The shell's note of a program killed (by the kernel's out-of-memory killer, say)
            // goes to the same output.
            Case{"OutputReaderGoneThenProgramKilled", {SIGTERM}, "", "0", 128 + SIGKILL, true, true},
            // `scripts/run 2>&1 | head` while the build still prints: the build and the program's
            // start go on.
            Case{"OutputReaderGoneDuringTheBuild", {SIGINT}, "", "0", 0, true, false, true})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Case>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

struct Outputs {
    std::string name;
    bool out_terminal;  // the script's standard output is on a terminal, else in a file
    bool err_terminal;  // likewise its standard error
};

void PrintTo(const Outputs& o, std::ostream* out) { *out << o.name; }

class DeveloperScriptOutputs : public ::testing::TestWithParam<std::tuple<std::string, Outputs>> {};

// The compiler colours its diagnostics only on a terminal: the build gets the script's own
// terminal, and only what goes elsewhere is relayed (for a reader that may go).
TEST_P(DeveloperScriptOutputs, BuildWritesToATerminalItself) {
    const auto& [script, o] = GetParam();
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    ASSERT_NO_FATAL_FAILURE(lay_out(root, script, kBuildNotingItsOutputs));
    QProcessEnvironment env = script_environment(root);
    env.insert("EXIT", "0");
    env.insert("SHUTDOWN", "0");
    env.insert("KILLED", "");

    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);  // the script holds the terminal as its output alone
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const QString log = root + "/script.log";
    const int file = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setChildProcessModifier([&] {
        ::dup2(o.out_terminal ? slave : file, STDOUT_FILENO);
        ::dup2(o.err_terminal ? slave : file, STDERR_FILENO);
    });
    run.start("bash", {root + "/scripts/" + QString::fromStdString(script)});
    const bool started = run.waitForStarted();
    ::close(slave);
    ::close(file);
    ASSERT_TRUE(started);

    // The terminal is read throughout, so that the script never waits to write to it.
    std::string terminal;
    auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, n);
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!run.waitForFinished(20) && std::chrono::steady_clock::now() < deadline) drain();
    drain();
    ::close(master);
    ASSERT_EQ(run.state(), QProcess::NotRunning) << "the script did not end";
    EXPECT_EQ(run.exitCode(), 0) << terminal << read_all(log).toStdString();

    const QStringList noted = read_all(root + "/standin/outputs").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(noted.size(), 2) << terminal;
    for (int fd : {1, 2}) {
        const std::string what = noted[fd - 1].toStdString();
        const std::string prefix = std::to_string(fd) + " ";
        if (fd == 1 ? o.out_terminal : o.err_terminal)
            EXPECT_EQ(what, prefix + "terminal");
        else
            EXPECT_TRUE(what.starts_with(prefix + "pipe:")) << what << ": not relayed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DeveloperScriptOutputs,
    ::testing::Combine(::testing::Values(std::string("run"), std::string("try")),
                       ::testing::Values(Outputs{"BothOnTerminal", true, true},
                                         Outputs{"OutputOnTerminal", true, false},
                                         Outputs{"ErrorOnTerminal", false, true})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Outputs>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

bool running(pid_t pid) {
    const QString stat = read_all(QString("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

std::string name_of(int sig) { return sig == SIGHUP ? "HUP" : sig == SIGINT ? "INT" : "TERM"; }

struct Early {
    std::string name;
    std::string step;    // scripts/<step> runs when the signal comes
    int sig;
    bool group = false;  // sent to the script's process group, as Ctrl+C in its terminal does
    const char* stand_in = kStepWithAChild;  // the step
    bool stubborn = false;  // a child of the step ignores the signal, and gets SIGKILL 10 s after it
    // Each sleep takes 0.3 s more, as on a machine so busy that 200 sleeps of 0.05 s took 29 s.
    bool busy = false;
};

void PrintTo(const Early& e, std::ostream* out) { *out << e.name; }

class DeveloperScriptBeforeTheProgram : public ::testing::TestWithParam<std::tuple<std::string, Early>> {};

// A signal to the script reaches neither its step nor what that started: the script ends them
// with it, so that nothing goes on building into build/, and then ends with the signal's status.
TEST_P(DeveloperScriptBeforeTheProgram, SignalEndsTheStepAndWhatItStarted) {
    const auto& [script, e] = GetParam();
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    ASSERT_NO_FATAL_FAILURE(lay_out(root, script, "#!/bin/sh\nexit 0\n"));
    write_script(root + "/scripts/" + QString::fromStdString(e.step), e.stand_in);
    QProcessEnvironment env = script_environment(root);
    env.insert("EXIT", "");
    env.insert("SHUTDOWN", "0");
    env.insert("KILLED", "");
    env.insert("STUBBORN", e.stubborn ? "1" : "");
    if (e.busy) {
        // GNU sleep sleeps for the sum of its arguments.
        const QString sleep = QStandardPaths::findExecutable("sleep");
        ASSERT_FALSE(sleep.isEmpty());
        ASSERT_TRUE(QDir(root).mkpath("busy"));
        write_script(root + "/busy/sleep", ("#!/bin/sh\nexec " + sleep + " \"$@\" 0.3\n").toUtf8());
        env.insert("PATH", root + "/busy:" + env.value("PATH"));
    }

    // Whatever the script leaves running is ended here, after the script itself.
    std::vector<pid_t> step;
    struct Reap {
        std::vector<pid_t>& pids;
        ~Reap() {
            for (pid_t pid : pids)
                if (pid > 0 && running(pid)) ::kill(pid, SIGKILL);
        }
    } reap{step};
    QProcess run;
    run.setProcessEnvironment(env);
    // The signals at their defaults, as a terminal's shell starts the script.
    const bool group = e.group;
    run.setChildProcessModifier([group] {
        for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
        if (group) ::setpgid(0, 0);
    });
    run.start("bash", {root + "/scripts/" + QString::fromStdString(script)});
    ASSERT_TRUE(run.waitForStarted());

    const QString pids = root + "/standin/step.pids";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!QFile::exists(pids) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(QFile::exists(pids)) << run.readAllStandardError().toStdString();
    for (const QString& pid : read_all(pids).split(' ')) step.push_back(pid.trimmed().toInt());
    ASSERT_EQ(step.size(), e.stubborn ? 3u : 2u);

    const auto pid = static_cast<pid_t>(run.processId());
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(group ? -pid : pid, e.sig), 0);
    const bool ended = run.waitForFinished(20000);
    const auto took = std::chrono::steady_clock::now() - signalled;
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    const QString late = read_all(root + "/standin/late.pid").trimmed();
    if (!late.isEmpty()) step.push_back(late.toInt());
    ASSERT_TRUE(ended) << "the script had not ended 20 s after the signal";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 128 + e.sig) << run.readAllStandardError().toStdString();
    EXPECT_EQ(read_all(root + "/standin/step_signals").section('\n', 0, 0).toStdString(), name_of(e.sig));
    EXPECT_FALSE(running(step[0])) << "the step outlived the script";
    EXPECT_FALSE(running(step[1])) << "the step's child outlived the script";
    if (e.stand_in == kNinja) {
        ASSERT_FALSE(late.isEmpty());
        EXPECT_FALSE(running(late.toInt())) << "a job started after the signal outlived the script";
    }
    if (e.stubborn) {
        // The clock the script reads counts hundredths of a second.
        EXPECT_GE(took, 9900ms) << "SIGKILL before 10 s";
        // The script does not wait for the SIGKILL to take effect.
        const auto killed = std::chrono::steady_clock::now() + 10s;
        while (running(step[2]) && std::chrono::steady_clock::now() < killed) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(running(step[2])) << "the child that ignored the signal outlived the script";
    }
    EXPECT_FALSE(QFile::exists(root + "/standin/started")) << "the program started";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, DeveloperScriptBeforeTheProgram,
    ::testing::Combine(::testing::Values(std::string("run"), std::string("try")),
                       ::testing::Values(Early{"SigtermDuringTheBuild", "build", SIGTERM},
                                         Early{"SighupDuringTheBuild", "build", SIGHUP},
                                         // Both the script and the build get it.
                                         Early{"CtrlCDuringTheBuild", "build", SIGINT, true},
                                         // Its output's reader is still there for its status lines.
                                         Early{"SigtermBeforeNinjasLastJob", "build", SIGTERM, false, kNinja},
                                         // The SIGKILL comes by the clock, not after so many sleeps.
                                         Early{"SigtermIgnoredOnABusyMachine", "build", SIGTERM, false,
                                               kStepWithAChild, true, true})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Early>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

// scripts/run installs through scripts/build; scripts/try installs Node.js as a step of its own.
INSTANTIATE_TEST_SUITE_P(
    Installs, DeveloperScriptBeforeTheProgram,
    ::testing::Values(std::tuple{std::string("try"), Early{"SigtermDuringTheInstall", "install-deps", SIGTERM}}),
    [](const ::testing::TestParamInfo<std::tuple<std::string, Early>>& info) {
        return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
    });

// The first process of a pid namespace of its own, in which it can choose the next pid. It signals
// the script during its step, waits until the step's child that ends on the signal has been reaped
// (by itself, which adopts the orphans), and starts a process of its own at that child's pid, while
// the step's other child, which ignores the signal, keeps the script waiting until its SIGKILL.
// It notes the script's status and its own process's: 143 if that ran on until it ended it itself.
constexpr const char* kPidReuser = R"sh(#!/bin/bash
bash "$1" &
script=$!
until [ -e "$STANDIN/step.pids" ]; do
  kill -0 "$script" 2>/dev/null || exit 4
  sleep 0.02
done
read -r _ ended _ <"$STANDIN/step.pids"
kill -TERM "$script"
while [ -e "/proc/$ended" ]; do sleep 0.01; done
# Another process may take the pid first; it is tried again once that has gone.
for _ in {1..1000}; do
  { echo $((ended - 1)) >/proc/sys/kernel/ns_last_pid; } 2>/dev/null || exit 2
  sleep 1000 &
  other=$!
  [ "$other" = "$ended" ] && break
  kill "$other"
  wait "$other"
done
[ "$other" = "$ended" ] || exit 3
status=0
wait "$script" || status=$?
echo "$status" >"$STANDIN/script_status"
kill -TERM "$other"
wait "$other"
echo $? >"$STANDIN/other_status"
)sh";

class DeveloperScriptPids : public ::testing::TestWithParam<std::string> {};

// A process the script found is signalled only while it is still that process: a pid freed by one
// that has ended may have gone to another process by the time of the SIGKILL.
TEST_P(DeveloperScriptPids, AnEndedChildsPidTakenByAnotherProcessIsNotSignalled) {
    const std::string script = GetParam();
    QProcess probe;
    probe.start("unshare", {"-rpf", "--mount-proc", "true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no user and pid namespaces here: " << probe.readAllStandardError().toStdString();
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    ASSERT_NO_FATAL_FAILURE(lay_out(root, script, kStepWithAChild));
    write_script(root + "/pid-reuser", kPidReuser);
    QProcessEnvironment env = script_environment(root);
    env.insert("EXIT", "");
    env.insert("SHUTDOWN", "0");
    env.insert("KILLED", "");
    env.insert("STUBBORN", "1");

    QProcess run;
    run.setProcessEnvironment(env);
    run.setChildProcessModifier([] {
        for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
    });
    // Whatever runs in the namespace ends with it, when its first process ends or is killed.
    run.start("unshare", {"-rpf", "--mount-proc", "--kill-child", "bash", root + "/pid-reuser",
                          root + "/scripts/" + QString::fromStdString(script)});
    ASSERT_TRUE(run.waitForStarted());
    const bool ended = run.waitForFinished(60000);
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the script had not ended 60 s after it started";
    if (run.exitCode() == 2) GTEST_SKIP() << "the next pid cannot be chosen here";
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(read_all(root + "/standin/script_status").trimmed().toStdString(), "143");
    EXPECT_EQ(read_all(root + "/standin/other_status").trimmed().toStdString(), "143")
        << "the script signalled the process that took an ended child's pid";
}

INSTANTIATE_TEST_SUITE_P(Reuse, DeveloperScriptPids, ::testing::Values(std::string("run"), std::string("try")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Everything a command writes to its standard output and error, a pseudo-terminal or a pipe,
// until it ends.
std::string output_of(const QStringList& command, const QProcessEnvironment& env, bool terminal) {
    QProcess run;
    run.setProcessEnvironment(env);
    if (!terminal) {
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(command.first(), command.mid(1));
        if (!run.waitForFinished(60000)) return "(did not end)";
        return run.readAll().toStdString();
    }
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "(no pseudo-terminal)";
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    run.setChildProcessModifier([slave] {
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
    });
    run.start(command.first(), command.mid(1));
    const bool started = run.waitForStarted();
    ::close(slave);
    if (!started) {
        ::close(master);
        return "(did not start)";
    }
    std::string text;
    auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!run.waitForFinished(20) && std::chrono::steady_clock::now() < deadline) drain();
    drain();
    ::close(master);
    return run.state() == QProcess::NotRunning ? text : "(did not end)";
}

// The compiler's colours reach a terminal through scripts/build, cmake --build and ninja, and
// nothing else: ninja gives the compiler a pipe, the build tells the compiler to colour even so,
// and ninja takes the colours out when its own output is not a terminal (a log, `| tee`). A
// compile error with the flags of the tree these tests were built in, in a tree of its own with
// the scripts' settings, which scripts/build builds as it is.
TEST(BuildDiagnostics, ColouredOnATerminalAlone) {
    const QString binary = qEnvironmentVariable("ZYQ_BINARY_DIR");
    const QStringList cache = read_all(binary + "/CMakeCache.txt").split('\n');
    auto entry = [&](const QString& name) {
        for (const QString& line : cache)
            if (line.startsWith(name + ":")) return line;
        return QString();
    };
    if (entry("CMAKE_GENERATOR") != "CMAKE_GENERATOR:INTERNAL=Ninja") GTEST_SKIP() << "a tree not built by Ninja";
    if (!entry("CMAKE_COLOR_DIAGNOSTICS").isEmpty()) GTEST_SKIP() << "a tree whose colours were set by hand";
    QFile commands(binary + "/compile_commands.json");
    ASSERT_TRUE(commands.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(commands.readAll()).array();
    ASSERT_FALSE(entries.isEmpty());
    const QString command = entries.first()["command"].toString();
    const qsizetype output = command.indexOf(" -o ");
    ASSERT_GT(output, 0) << command.toStdString();

    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString root = tree.path();
    ASSERT_TRUE(QDir(root).mkpath("scripts"));
    ASSERT_TRUE(QDir(root).mkpath("build"));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/scripts/build", root + "/scripts/build"));
    write_script(root + "/scripts/install-deps", "#!/bin/sh\nexit 0\n");
    write_file(root + "/broken.cpp", "int main() { return undeclared; }\n");
    const QString flags = command.left(output).replace("$", "$$");
    write_file(root + "/build/build.ninja",
               ("rule cxx\n  command = " + flags + " -c $in -o $out\nbuild zyq: cxx ../broken.cpp\n").toUtf8());
    const QString settings = QStringList{entry("CMAKE_GENERATOR"), entry("CMAKE_MAKE_PROGRAM"),
                                         entry("CMAKE_PROJECT_NAME"), "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo",
                                         "ZYQ_WERROR:BOOL=ON", ""}
                                 .join('\n');
    write_file(root + "/build/CMakeCache.txt", settings.toUtf8());
    // Newer than any package change, so that scripts/build does not configure it.
    QFile saved(root + "/build/CMakeCache.txt");
    ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
    ASSERT_TRUE(saved.setFileTime(QDateTime::currentDateTime().addYears(50), QFileDevice::FileModificationTime));
    saved.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"NO_COLOR", "CLICOLOR_FORCE", "ZYQ_WERROR"}) env.remove(name);
    env.insert("TERM", "xterm");
    const QStringList build{"bash", root + "/scripts/build", "--target", "zyq"};
    const std::string terminal = output_of(build, env, true);
    EXPECT_TRUE(std::regex_search(terminal, std::regex("\x1b\\[[0-9;]*m(\x1b\\[K)?error:"))) << terminal;
    const std::string piped = output_of(build, env, false);
    EXPECT_NE(piped.find("error:"), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\x1b'), std::string::npos) << piped;
}

}  // namespace
