// The program as a process: start-up order, error reports, exit statuses.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/fake_http_server.h"
#include "support/silent_server.h"
#include "otlp_logs.pb.h"

namespace {

QString binary_dir() { return qEnvironmentVariable("ZYQ_BINARY_DIR"); }
using zyq::testing::end_with_test;

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home_.path());
        env_.remove("XDG_CONFIG_HOME");
        env_.insert("NO_COLOR", "1");
        env_.remove("ZYQ_LOG");
        env_.remove("ZYQ_ENV");
        env_.remove("LANGUAGE");
        env_.remove("LC_ALL");
        env_.remove("LC_MESSAGES");
        env_.insert("LANG", "C.UTF-8");
    }

    QString settings_dir(const char* env_dir = "prod") {
        return home_.path() + "/.config/zyq/" + env_dir;
    }

    void write_file(const QString& path, const std::string& text) {
        QDir().mkpath(QFileInfo(path).path());
        std::ofstream(path.toStdString(), std::ios::binary) << text;
    }

    // A bus address that answers nothing: with no address at all, the program's D-Bus clients
    // (tray, dark-mode preference) autolaunch a bus on the test's display, which costs seconds
    // that the timed shut-downs below would count.
    void quiet_bus() { env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"); }

    // A microphone whose open never returns, as with a sound server that takes the connection and
    // never answers: a `file` PCM whose infile is a FIFO that nobody writes. No other.
    void hung_microphone() {
        const QString fifo = home_.path() + "/silent.fifo";
        if (!QFileInfo::exists(fifo)) {
            ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        }
        write_file(home_.path() + "/.asoundrc",
                   "defaults.namehint.!basic off\npcm.!default { type null }\n"
                   "pcm.hangmic { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" +
                       fifo.toStdString() + "\"; format \"raw\"\n"
                       "  hint { show on; description \"Blocking microphone\" } }\n");
    }

    void start(const QString& program = binary_dir() + "/zyq", const QStringList& args = {}) {
        proc_.setProcessEnvironment(env_);
        end_with_test(proc_);
        proc_.start(program, args);
        ASSERT_TRUE(proc_.waitForStarted(10000));
    }

    // Waits for the process to end; returns its exit status.
    int finish(int ms = 30000) {
        EXPECT_TRUE(proc_.waitForFinished(ms)) << "program did not end";
        err_ += QString::fromUtf8(proc_.readAllStandardError()).toStdString();
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    // Waits until standard error contains `text`.
    bool wait_for_stderr(const std::string& text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            proc_.waitForReadyRead(100);
            err_ += QString::fromUtf8(proc_.readAllStandardError()).toStdString();
            if (err_.find(text) != std::string::npos) return true;
            if (proc_.state() == QProcess::NotRunning) return false;
        }
        return false;
    }

    void close_window() {
        int rc = QProcess::execute(binary_dir() + "/close_window", {"ZYQ - Voice To Text", "20"});
        ASSERT_EQ(rc, 0);
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < err_.size()) {
            size_t nl = err_.find('\n', start);
            if (nl == std::string::npos) nl = err_.size();
            std::string line = err_.substr(start, nl - start);
            // Log lines start with the RFC 3339 time stamp.
            if (line.size() > 27 && line[4] == '-' && line[10] == 'T') lines.push_back(line);
            start = nl + 1;
        }
        return lines;
    }

    // The program's own lines (the log export's diagnostics may follow them at exit).
    std::vector<std::string> program_lines() const {
        std::vector<std::string> out;
        for (const auto& l : log_lines())
            if (l.find(" zyq_desk_v2") != std::string::npos) out.push_back(l);
        return out;
    }

    bool logged(const std::string& text) const {
        for (const auto& l : log_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess proc_;
    std::string err_;
};

TEST_F(Program, BrokenConfigurationPrintsOnlyTheErrorReport) {
    QString bad = home_.path() + "/bad.toml";
    write_file(bad, "[auth]\nauthority = \"http://127.0.0.1:9\"\nredirect_port = \"x\"\n");
    env_.insert("ZYQ_CONFIG", bad);
    start();
    EXPECT_EQ(finish(), 1);
    const std::string head =
        "Error: Failed to parse override config \"" + bad.toStdString() + "\"\n\nCaused by:\n"
        "    0: Failed to parse config TOML\n    1: missing field `client_id`";
    EXPECT_EQ(err_.substr(0, head.size()), head) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 5) << err_;
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Program, UnparsableSettingsEndStartUpAfterTheFirstEvents) {
    write_file(settings_dir() + "/settings.json", "{\"theme\": \"dark\",}");
    start();
    EXPECT_EQ(finish(), 1);
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u) << err_;
    EXPECT_NE(lines[0].find(" INFO zyq_desk_v2: Starting Zyq Desk v2 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" INFO zyq_desk_v2: Configuration loaded: Production, http://127.0.0.1:9 "
                            "environment=Production api_base_url=http://127.0.0.1:9 "
                            "message_template.text=\"Configuration loaded: {environment:?}, {api_base_url}\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(err_.find("Error: Failed to parse settings file\n\nCaused by:\n    "), std::string::npos) << err_;
    EXPECT_FALSE(logged("shutting down"));
}

TEST_F(Program, SettingsOrConfigThatCannotBeReadEndStartUpWithoutHanging) {
    // A FIFO must not block the open. (A settings file whose status cannot be had at all, a
    // link loop or a file in place of the folder, means "no settings yet", as a missing one.)
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"FIFO as settings.json",
         [&] {
             QDir().mkpath(settings_dir());
             ASSERT_EQ(::mkfifo((settings_dir() + "/settings.json").toLocal8Bit().constData(), 0600), 0);
         },
         "Error: Failed to read settings file"},
        {"FIFO as ZYQ_CONFIG",
         [&] {
             QString fifo = home_.path() + "/config.fifo";
             ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
             env_.insert("ZYQ_CONFIG", fifo);
         },
         "Error: Failed to read override config \"" + home_.path().toStdString() + "/config.fifo\"\n"},
        {"a folder as ZYQ_CONFIG",
         [&] { env_.insert("ZYQ_CONFIG", home_.path()); },
         "Error: Failed to read override config \"" + home_.path().toStdString() + "\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home_.path() + "/.config").removeRecursively();
        QFile::remove(home_.path() + "/config.fifo");
        SetUp();
        c.arrange();
        err_.clear();
        start();
        EXPECT_EQ(finish(10000), 1) << err_;
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished();
        }
        EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
        EXPECT_FALSE(logged("No settings file found")) << err_;
    }
}

TEST_F(Program, LogFilterVariable) {
    write_file(settings_dir() + "/settings.json", "not json");
    struct Case {
        const char* value;  // nullptr: unset
        bool info_shown;
        bool debug_shown;
    };
    const Case cases[] = {
        {nullptr, true, true}, {"warn", false, false}, {"", false, false},
        {"zyq_desk_v2=loud", true, true},  // invalid as a whole: the default list applies
        {"zyq_desk_v2::services::settings=debug,warn", false, false},
    };
    for (const auto& c : cases) {
        err_.clear();
        if (c.value) env_.insert("ZYQ_LOG", c.value);
        else env_.remove("ZYQ_LOG");
        start();
        EXPECT_EQ(finish(), 1);
        EXPECT_EQ(logged("Starting Zyq Desk v2"), c.info_shown) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(err_.find("Error: Failed to parse settings file") != std::string::npos, true);
    }
}

TEST_F(Program, NormalCloseLogsShutdownAndExitsZero) {
    env_.insert("ZYQ_ENV", "dev");
    write_file(settings_dir("dev") + "/settings.json", "{\"theme\": \"dark\", \"ui_language\": \"russian\"}");
    start();
    ASSERT_TRUE(wait_for_stderr("UI language resolved")) << err_;
    close_window();
    EXPECT_EQ(finish(), 0) << err_;
    auto lines = program_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Starting Zyq Desk v2"), std::string::npos);
    EXPECT_NE(lines.back().find(" INFO zyq_desk_v2: Zyq Desk v2 shutting down"), std::string::npos)
        << lines.back();
    EXPECT_TRUE(logged("Configuration loaded: Development, "));
    EXPECT_TRUE(logged("UI language resolved: Russian language=Russian setting=Russian "
                       "message_template.text=\"UI language resolved: {language:?}\""));
    EXPECT_FALSE(logged("Detected system locale"));
    EXPECT_TRUE(logged("Loaded settings: \""));
}

// A save cut short by the end of an earlier run leaves its temporary file; the next start removes
// ours (of a process that has ended) and nothing else.
TEST_F(Program, StartRemovesOurOwnLeftoverTemporaryFiles) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    const QString dir = settings_dir();
    write_file(dir + "/settings.json", "{\"theme\": \"dark\"}");
    write_file(dir + "/decoy", "decoy");
    const std::pair<std::string, bool> entries[] = {
        {".settings.json.tmp." + dead + ".0", true},
        {".tokens.enc.tmp." + dead + ".2", true},
        {".settings.json.tmp." + dead + ".x", false},
        {".notes.txt.tmp." + dead + ".0", false},
        {"decoy", false},
    };
    for (const auto& [name, removed] : entries)
        if (name != "decoy") write_file(dir + "/" + QString::fromStdString(name), "{\"theme\": ");
    const QString link = dir + "/.tokens.enc.tmp." + QString::fromStdString(dead) + ".3";
    ASSERT_EQ(::symlink((dir + "/decoy").toStdString().c_str(), link.toStdString().c_str()), 0);
    start();
    ASSERT_TRUE(wait_for_stderr("Loaded settings: ")) << err_;
    close_window();
    EXPECT_EQ(finish(), 0) << err_;
    for (const auto& [name, removed] : entries)
        EXPECT_EQ(QFileInfo::exists(dir + "/" + QString::fromStdString(name)), !removed) << name;
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    std::ifstream decoy((dir + "/decoy").toStdString());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(decoy), {}), "decoy");
}

// A desktop session's end, kill and Ctrl+C take the road of a closed window.
TEST_F(Program, TerminationSignalsShutDownLikeAClosedWindow) {
    quiet_bus();
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        err_.clear();
        start();
        ASSERT_TRUE(wait_for_stderr("Global hotkey service started")) << err_;
        ASSERT_EQ(::kill(static_cast<pid_t>(proc_.processId()), signo), 0);
        EXPECT_EQ(finish(), 0) << err_;
        const auto lines = program_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(" INFO zyq_desk_v2: Zyq Desk v2 shutting down"), std::string::npos)
            << lines.back();
        EXPECT_TRUE(logged("Termination signal received: SIG" + std::string(sigabbrev_np(signo))))
            << err_;
        EXPECT_TRUE(logged("Typer worker: channel closed, exiting")) << err_;
    }
}

TEST_F(Program, AutoLanguageFollowsTheSystemLocale) {
    env_.insert("LANG", "ru_RU.UTF-8");
    start();
    ASSERT_TRUE(wait_for_stderr("UI language resolved")) << err_;
    close_window();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(logged("DEBUG zyq_desk_v2::i18n: Detected system locale: ru-RU locale=ru-RU"));
    EXPECT_TRUE(logged("UI language resolved: Russian language=Russian setting=Auto"));
    EXPECT_TRUE(logged("No settings file found, using defaults"));
    // Nothing but the environment's directory is created.
    EXPECT_FALSE(QFileInfo::exists(settings_dir() + "/settings.json"));
    EXPECT_TRUE(QFileInfo(settings_dir()).isDir());
}

// Bodies of the log records the receiver got, in the order they were emitted (a batch groups
// its records by target, so arrival order is not emission order).
std::vector<std::string> exported_bodies(const zyq::testing::FakeHttpServer& receiver) {
    std::vector<std::pair<uint64_t, std::string>> records;
    for (const auto& req : receiver.requests()) {
        zyq::otlp::ExportLogsServiceRequest decoded;
        EXPECT_TRUE(decoded.ParseFromString(req.body));
        for (const auto& rl : decoded.resource_logs())
            for (const auto& sl : rl.scope_logs())
                for (const auto& rec : sl.log_records())
                    records.emplace_back(rec.observed_time_unix_nano(), rec.body().string_value());
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> bodies;
    for (auto& r : records) bodies.push_back(std::move(r.second));
    return bodies;
}

// Every origin on loopback (a closed port), the log server at `log_origin`: an override that
// named only the log server would leave the others at their built-in public addresses.
std::string loopback_config_with_log_server(const std::string& log_origin, const std::string& api_key) {
    return "[api]\nbase_url = \"http://127.0.0.1:9\"\n[auth]\nauthority = \"http://127.0.0.1:9\"\n"
        "client_id = \"desk-app\"\n[update]\ncheck_url = \"http://127.0.0.1:9/v.json\"\n"
        "download_url = \"http://127.0.0.1:9\"\n[logging]\nseq_url = \"" + log_origin + "\"\nseq_api_key = \"" +
        api_key + "\"\n";
}

class ProgramWithLogServer : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        QString cfg = home_.path() + "/override.toml";
        write_file(cfg, loopback_config_with_log_server(receiver_.origin() + "//", "TestKey123"));
        env_.insert("ZYQ_CONFIG", cfg);
    }
    zyq::testing::FakeHttpServer receiver_;
};

TEST_F(ProgramWithLogServer, FailedStartUpStillFlushesTheExport) {
    write_file(settings_dir() + "/settings.json", "[]");
    start();
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(err_.rfind("Seq logging enabled: " + receiver_.origin() + "//\n", 0), 0u) << err_;
    auto bodies = exported_bodies(receiver_);
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "Starting Zyq Desk v2");
    EXPECT_EQ(bodies[1].rfind("Configuration loaded: Production, ", 0), 0u);
    for (const auto& req : receiver_.requests()) {
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, "/ingest/otlp/v1/logs");
        EXPECT_EQ(req.header("X-Seq-ApiKey").value_or(""), "TestKey123");
    }
    EXPECT_EQ(err_.find("TestKey123"), std::string::npos);
}

TEST_F(ProgramWithLogServer, ShutdownEventReachesTheLogServer) {
    start();
    ASSERT_TRUE(wait_for_stderr("UI language resolved")) << err_;
    close_window();
    EXPECT_EQ(finish(), 0) << err_;
    auto bodies = exported_bodies(receiver_);
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.front(), "Starting Zyq Desk v2");
    EXPECT_EQ(bodies.back(), "Zyq Desk v2 shutting down");
    EXPECT_EQ(err_.find("Error flushing"), std::string::npos) << err_;
}

// A log server that takes the connection and never answers holds the exit's flush for its
// whole limit; a second signal meanwhile ends the process at once.
TEST_F(Program, SecondSignalDuringTheShutDownEndsTheProcess) {
    zyq::testing::SilentServer stalled;
    ASSERT_TRUE(stalled.ok());
    QString cfg = home_.path() + "/override.toml";
    write_file(cfg, loopback_config_with_log_server(stalled.origin(), "k"));
    env_.insert("ZYQ_CONFIG", cfg);
    quiet_bus();
    start();
    ASSERT_TRUE(wait_for_stderr("Global hotkey service started")) << err_;
    const pid_t pid = static_cast<pid_t>(proc_.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for_stderr("Zyq Desk v2 shutting down")) << err_;
    ASSERT_EQ(proc_.state(), QProcess::Running) << "the flush did not wait for the log server";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Far below the flush's own limit of 30 s.
    ASSERT_TRUE(proc_.waitForFinished(10000));
    EXPECT_EQ(proc_.exitStatus(), QProcess::CrashExit);
}

// Qt ends the process itself when no platform plugin can start; what it says reaches the
// console before the log exists, with the environment's text escaped.
TEST_F(Program, QtsReasonForAFailedStartIsPrinted) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string said;
    } cases[] = {
        {"unknown platform", [&] { env_.insert("QT_QPA_PLATFORM", "nonexistent"); },
         "qt.qpa.plugin: Could not find the Qt platform plugin \"nonexistent\""},
        {"wayland without a compositor", [&] { env_.insert("QT_QPA_PLATFORM", "wayland"); },
         "qt.qpa.plugin: Could not find the Qt platform plugin \"wayland\""},
        {"a wayland display that is not there",
         [&] {
             env_.remove("QT_QPA_PLATFORM");
             env_.remove("DISPLAY");
             env_.insert("WAYLAND_DISPLAY", "wayland-none");
         },
         "qt.qpa.xcb: could not connect to display"},
        {"control characters in the platform's name", [&] { env_.insert("QT_QPA_PLATFORM", "x\x1b[2jy"); },
         "Could not find the Qt platform plugin \"x\\u{1b}[2jy\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        err_.clear();
        start();
        finish();
        EXPECT_NE(err_.find(c.said), std::string::npos) << err_;
        EXPECT_NE(err_.find("This application failed to start because no Qt platform plugin could be initialized."),
                  std::string::npos)
            << err_;
        EXPECT_EQ(err_.find('\x1b'), std::string::npos);
    }
}

// Moments of the start-up at which a termination signal is sent, each an event the test sees.
enum class Moment { ApplicationObject, BeforeTheWindow, MicrophonesAwaited, LanguageRequest, WindowShown };

// True once the process holds a socket: its first is the window system's, opened while the
// application object is made.
bool wait_for_first_socket(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            const auto target = std::filesystem::read_symlink(fd.path(), ec);
            if (!ec && target.string().rfind("socket:", 0) == 0) return true;
        }
        if (::kill(pid, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool window_shown(const QString& title) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", title});
        search.waitForFinished(10000);
        if (!search.readAllStandardOutput().trimmed().isEmpty()) return true;
        QThread::msleep(20);
    }
    return false;
}

// A signal at any moment of the start-up ends the run as a closed window does: the shut-down
// line, the log export flushed, status 0, and at once, even while the language list is awaited
// from a server that never answers, or the microphones with one that never opens.
TEST_F(Program, ASignalAtAnyMomentOfTheStartUpTakesTheCloseRoad) {
    zyq::testing::SilentServer api;
    ASSERT_TRUE(api.ok());
    quiet_bus();
    env_.insert("ZYQ_LOG", "info,zyq_desk_v2::services::language=debug");
    const struct {
        Moment moment;
        const char* name;
        bool hung_microphone;
    } moments[] = {
        {Moment::ApplicationObject, "while the application object is made", false},
        {Moment::BeforeTheWindow, "before the window is built", false},
        {Moment::BeforeTheWindow, "before the window is built, a microphone still opening", true},
        {Moment::MicrophonesAwaited, "while the start-up waits for a microphone that never opens", true},
        {Moment::LanguageRequest, "while the language list is awaited", false},
        {Moment::WindowShown, "once the window is shown", false},
    };
    for (const auto& [moment, name, hung] : moments) {
        SCOPED_TRACE(name);
        QFile::remove(home_.path() + "/.asoundrc");
        if (hung) hung_microphone();
        zyq::testing::FakeHttpServer receiver;
        QString cfg = home_.path() + "/override.toml";
        std::string config = loopback_config_with_log_server(receiver.origin(), "k");
        // The web API: closed at once but for the moment the test waits in its request.
        if (moment == Moment::LanguageRequest) config.replace(config.find("http://127.0.0.1:9"), 18, api.origin());
        write_file(cfg, config);
        env_.insert("ZYQ_CONFIG", cfg);
        err_.clear();
        start();
        const pid_t pid = static_cast<pid_t>(proc_.processId());
        switch (moment) {
            case Moment::ApplicationObject: ASSERT_TRUE(wait_for_first_socket(pid)); break;
            case Moment::BeforeTheWindow: ASSERT_TRUE(wait_for_stderr("UI language resolved")) << err_; break;
            // The wiring's first step, the microphones, follows at once.
            case Moment::MicrophonesAwaited:
                ASSERT_TRUE(wait_for_stderr("Initializing UI translations")) << err_;
                break;
            case Moment::LanguageRequest: ASSERT_TRUE(wait_for_stderr("Fetching languages: ")) << err_; break;
            case Moment::WindowShown: ASSERT_TRUE(window_shown("ZYQ - Voice To Text")) << err_; break;
        }
        QElapsedTimer since;
        since.start();
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(finish(), 0) << err_;
        // One that hangs leaves the next row its own run.
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished();
        }
        // The wait for the language list is cut short, not run to its own limit of 10 s (the
        // log says which, however busy the machine); the bound only catches a hang.
        if (moment == Moment::LanguageRequest) {
            EXPECT_TRUE(logged("Language request cancelled")) << err_;
        }
        EXPECT_LT(since.elapsed(), 60000) << err_;
        const auto lines = program_lines();
        ASSERT_FALSE(lines.empty()) << err_;
        EXPECT_NE(lines.back().find(" INFO zyq_desk_v2: Zyq Desk v2 shutting down"), std::string::npos)
            << lines.back();
        EXPECT_TRUE(logged("Termination signal received: SIGTERM")) << err_;
        const auto bodies = exported_bodies(receiver);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.back(), "Zyq Desk v2 shutting down");
    }
}

// Reads from `fd` until `lines` line feeds have come; false on its end or after 20 s.
bool read_lines(int fd, int lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        lines -= int(std::count(buf, buf + n, '\n'));
    }
    return true;
}

// The reader of the console goes after its first lines (`zyq 2>&1 | head`, a tee ended by
// Ctrl+C): the program runs on, its window shows, and closing it or a SIGTERM takes the usual
// shut-down, status 0 with the shut-down line at the log server.
TEST_F(Program, AConsoleWhoseReaderHasGoneHoldsNeitherTheRunNorItsShutDown) {
    quiet_bus();
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "closed window");
        zyq::testing::FakeHttpServer receiver;
        const QString cfg = home_.path() + "/override.toml";
        write_file(cfg, loopback_config_with_log_server(receiver.origin(), "k"));
        env_.insert("ZYQ_CONFIG", cfg);
        int console[2];
        ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
        // Standard error into the test's pipe, and SIGPIPE at its default, as a shell starts it.
        proc_.setProcessEnvironment(env_);
        proc_.setChildProcessModifier([parent = ::getpid(), w = console[1]] {
            zyq::testing::end_with_parent(parent);
            ::dup2(w, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
        });
        proc_.start(binary_dir() + "/zyq", {});
        const bool started = proc_.waitForStarted(10000);
        ::close(console[1]);
        const bool read = started && read_lines(console[0], 3);
        ::close(console[0]);
        ASSERT_TRUE(read);

        // The window, unless the program ends first.
        QElapsedTimer waited;
        waited.start();
        bool shown = false;
        while (!shown && waited.elapsed() < 30000 && !proc_.waitForFinished(50)) {
            QProcess search;
            search.start("xdotool", {"search", "--onlyvisible", "--name", "ZYQ - Voice To Text"});
            search.waitForFinished(10000);
            shown = !search.readAllStandardOutput().trimmed().isEmpty();
        }
        ASSERT_EQ(proc_.state(), QProcess::Running)
            << (proc_.exitStatus() == QProcess::CrashExit ? "ended by signal " : "exited with status ")
            << proc_.exitCode();
        ASSERT_TRUE(shown);
        if (by_signal) ASSERT_EQ(::kill(static_cast<pid_t>(proc_.processId()), SIGTERM), 0);
        else close_window();
        EXPECT_EQ(finish(), 0);
        const auto bodies = exported_bodies(receiver);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.front(), "Starting Zyq Desk v2");
        EXPECT_EQ(bodies.back(), "Zyq Desk v2 shutting down");
    }
}

// Started with standard output and error closed, as some launchers start programs, or with
// standard input closed as well, the start-up is whole: the web API's languages are asked for
// and taken, the saved microphone is listed, and closing the window ends the run with status 0
// and the shut-down line at the log server, where the log goes with the console gone.
TEST_F(Program, ClosedStandardDescriptorsCutNothingShort) {
    quiet_bus();
    write_file(home_.path() + "/.asoundrc",
               "defaults.namehint.!basic off\npcm.!default { type null }\n"
               "pcm.testmic { type null; hint { show on; description \"Test microphone\" } }\n");
    write_file(settings_dir() + "/settings.json", R"({"theme": "system", "selected_device_id": "testmic"})");
    const struct {
        const char* name;
        const char* closed;
    } cases[] = {
        {"output and error", ">&- 2>&-"},
        {"input and error", "<&- 2>&-"},
        {"all three", "<&- >&- 2>&-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zyq::testing::FakeHttpServer web([](const zyq::testing::FakeRequest& r) {
            if (r.target != "/api/languages") return zyq::testing::FakeResponse{.status = 404};
            return zyq::testing::FakeResponse{
                .body = R"({"languages":[{"code":"uk-UA","displayName":"Ukrainian"},)"
                        R"({"code":"ru-RU","displayName":"Russian"}],"defaultLanguage":"ru-RU"})"};
        });
        zyq::testing::FakeHttpServer receiver;
        std::string config = loopback_config_with_log_server(receiver.origin(), "k");
        config.replace(config.find("http://127.0.0.1:9"), 18, web.origin());
        write_file(home_.path() + "/override.toml", config);
        env_.insert("ZYQ_CONFIG", home_.path() + "/override.toml");
        start("/bin/sh", {"-c", QString("exec \"$0\" ") + c.closed, binary_dir() + "/zyq"});
        ASSERT_TRUE(window_shown("ZYQ - Voice To Text"));
        close_window();
        EXPECT_EQ(finish(), 0);

        std::vector<std::string> asked;
        for (const auto& r : web.requests()) asked.push_back(r.target);
        EXPECT_EQ(asked, std::vector<std::string>{"/api/languages"});
        const auto bodies = exported_bodies(receiver);
        auto exported = [&](const std::string& body) {
            return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
        };
        EXPECT_TRUE(exported("Loaded languages from API: 2"));
        // Listed after "default".
        EXPECT_TRUE(exported("Audio device initialized: testmic (index 1)"));
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.back(), "Zyq Desk v2 shutting down");
    }
}

// Microphones the program cannot list or open hold neither the window nor the exit: a warning
// says why, the window shows, and closing it ends the run. A copy of the program runs only the
// capture helper beside it, never the build's.
TEST_F(Program, MicrophonesThatCannotBeListedOrOpenedHoldNeitherTheWindowNorTheExit) {
    quiet_bus();
    const QString copy = home_.path() + "/copy/zyq";
    QDir().mkpath(home_.path() + "/copy");
    ASSERT_TRUE(QFile::copy(binary_dir() + "/zyq", copy));
    const std::string warn = " WARN zyq_desk_v2::services::audio: ";
    const struct {
        const char* name;
        std::function<void()> set_up;
        QString program;
        std::string warning;
    } cases[] = {
        {"a microphone that never opens", [this] { hung_microphone(); }, binary_dir() + "/zyq",
         warn + "Device did not open within 2000 ms, skipped: hangmic "},
        {"a PCM name longer than the sound library's listing takes",
         [this] {
             write_file(home_.path() + "/.asoundrc",
                        "pcm.\"" + std::string(124, 'x') + "\" { type plug; slave.pcm \"null\" }\n");
         },
         binary_dir() + "/zyq",
         warn + "Audio devices could not be listed: the capture helper was ended by signal 6 (Aborted) "},
        {"a copy of the program without its capture helper", [] {}, copy,
         warn + "Audio devices could not be listed: Failed to start the capture helper " + copy.toStdString() +
             "-capture: No such file or directory "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(home_.path() + "/.asoundrc");
        c.set_up();
        err_.clear();
        start(c.program);
        ASSERT_TRUE(window_shown("ZYQ - Voice To Text")) << err_;
        close_window();
        EXPECT_EQ(finish(), 0) << err_;
        EXPECT_TRUE(logged(c.warning)) << err_;
        const auto lines = program_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(" INFO zyq_desk_v2: Zyq Desk v2 shutting down"), std::string::npos) << lines.back();
    }
}

// The window fails before anything else starts: no microphone is even listed.
TEST_F(Program, MissingDisplayIsAWindowError) {
    env_.remove("DISPLAY");
    env_.remove("WAYLAND_DISPLAY");
    env_.remove("QT_QPA_PLATFORM");
    start();
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(logged("Starting Zyq Desk v2"));
    EXPECT_NE(err_.find("Error: Failed to create the window"), std::string::npos) << err_;
    EXPECT_FALSE(logged("Audio capture stopped")) << err_;
}

}  // namespace
