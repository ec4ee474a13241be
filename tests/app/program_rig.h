#pragma once
// The real program on a private X display and session bus, with a microphone fed with speech
// in real time, the test hub on 127.0.0.1 (interim texts by script, final texts when the
// caller says) and another program's plain text window that has the focus.

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recording_rig.h"
#include "support/browser_stand_in.h"
#include "support/child_process.h"
#include "support/session_bus.h"
#include "support/test_hub.h"

namespace zyq::testing {

inline QString binary_dir() { return qEnvironmentVariable("ZYQ_BINARY_DIR"); }

// A whole number from the environment, or `fallback` when it is unset or empty.
inline int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}
inline constexpr const char* kProgramTitle = "ZYQ - Voice To Text";

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
}

// What the typer makes of a final text: first letter upper-cased, a blank after it.
inline std::string as_typed(const std::string& text) {
    const QString q = QString::fromStdString(text);
    return (q.left(1).toUpper() + q.mid(1)).toStdString() + " ";
}

// Final texts the log says were dropped on the way to the window: queued for the typer, held
// for an earlier hub connection, or taken for a paste that then sent no keys.
inline size_t texts_dropped(const std::string& log) {
    static const std::regex counted("Dropped ([0-9]+) (queued|held) texts");
    size_t n = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), counted), end; it != end; ++it)
        n += std::stoul((*it)[1].str());
    // One a line: the line holds the message's template too, the same text for this one.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        n += line.find("Dropped the text being pasted") != std::string::npos ? 1 : 0;
    return n;
}

inline bool wait_until(const std::function<bool()>& pred, int ms = 40000, int step_ms = 50) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred()) return true;
        QThread::msleep(static_cast<unsigned long>(step_ms));
    }
    return pred();
}

inline bool xdotool(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start("xdotool", args);
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return ok;
}

// The id of a visible window with this name, once it exists (empty after the limit). xdotool's
// own --sync gives up at the first X error, and one comes whenever a window it is looking at
// goes away meanwhile (the program makes and drops helper windows as it starts), so each
// search is a fresh one.
inline QString find_window(const QString& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QString out;
        xdotool({"search", "--onlyvisible", "--name", name}, &out);
        const QString id = out.split('\n').first().trimmed();
        if (!id.isEmpty() || std::chrono::steady_clock::now() >= deadline) return id;
        QThread::msleep(50);
    }
}

// A person's key press: held for a tenth of a second, and never sooner than 400 ms after the
// previous one (the program drops a hotkey that comes within 300 ms of the last one).
inline bool press(const QString& keys) {
    static std::chrono::steady_clock::time_point last{};
    std::this_thread::sleep_until(last + std::chrono::milliseconds(400));
    last = std::chrono::steady_clock::now();
    if (!xdotool({"keydown", keys})) return false;
    QThread::msleep(100);
    return xdotool({"keyup", keys});
}

class ProgramRig {
public:
    // Interim texts every ten audio items; final texts only through say().
    ProgramRig()
        : ProgramRig([] {
              HubScript s;
              s.interim_every = 10;
              return s;
          }()) {}
    // A hub that answers every connection by `script`.
    explicit ProgramRig(HubScript script) : hub_(std::move(script)) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", QString::fromStdString(mic_.dir()));  // its .asoundrc names the microphone
        env_.insert("XDG_CONFIG_HOME", QString::fromStdString(mic_.dir()) + "/.config");
        env_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        env_.insert("NO_COLOR", "1");
        env_.insert("ZYQ_LOG", "info,zyq_desk_v2::app=debug,zyq_desk_v2::services::hotkey=debug");
        env_.insert("LANG", "C.UTF-8");
        env_.remove("LANGUAGE");
        env_.remove("LC_ALL");
        const std::string config = dir_.path().toStdString() + "/zyq.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << hub_.base_url()
                              << "\"\nhub_path = \"/VoiceHub\"\n\n[auth]\nauthority = \"http://127.0.0.1:9\"\n"
                                 "client_id = \"desk-app\"\n\n[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n"
                                 "[update]\ncheck_url = \"http://127.0.0.1:9/desk-app/version.json\"\n"
                                 "download_url = \"https://127.0.0.1:9\"\n";
        env_.insert("ZYQ_CONFIG", QString::fromStdString(config));
        end_with_test(program_);
        end_with_test(sink_);
    }

    ~ProgramRig() {
        for (QProcess* p : {&sink_, &program_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // Tests put the browser stand-in in home/browser; its pages go before the home does.
        zyq::testing::wait_for_browser_stand_ins(home() + "/browser");
    }

    bool ready() const { return mic_.ok() && !bus_.address().isEmpty(); }

    // The program's session bus, for what a test puts there before the launch.
    QString bus_address() const { return bus_.address(); }
    // One more variable of the program's environment (LANG...), set before the launch.
    void set_env(const QString& name, const QString& value) { env_.insert(name, value); }

    // Starts the program without waiting for anything; or another command that starts it
    // (scripts/try), whose own output then comes with the program's.
    bool launch(const QString& command = binary_dir() + "/zyq", const QStringList& args = {}) {
        program_.setProcessEnvironment(env_);
        program_.start(command, args);
        return program_.waitForStarted(10000);
    }

    // Starts the program; true once its window is mapped and its hotkeys are registered.
    bool start_program(const QString& command = binary_dir() + "/zyq", const QStringList& args = {}) {
        return launch(command, args) && wait_for_log("Global hotkey service started") &&
               !find_window(kProgramTitle).isEmpty();
    }

    // Another program's text window, shown and given the keyboard focus.
    bool start_sink() {
        sink_file_ = dir_.path().toStdString() + "/typed.txt";
        sink_.setProcessEnvironment(env_);
        sink_.start(binary_dir() + "/text_window", {"Text sink", QString::fromStdString(sink_file_)});
        if (!sink_.waitForStarted(10000)) return false;
        const QString id = find_window("Text sink");
        return !id.isEmpty() && xdotool({"windowfocus", "--sync", id});
    }

    // Closes the window as a window manager would; the program's exit status, -1 on a crash.
    int close_and_wait() {
        if (QProcess::execute(binary_dir() + "/close_window", {kProgramTitle, "20"}) != 0) return -2;
        return wait_for_exit();
    }

    // Sends `sig` to the program, or to the script that started it; its exit status as above.
    int signal_and_wait(int sig) {
        ::kill(static_cast<pid_t>(program_.processId()), sig);
        return wait_for_exit();
    }

    bool wait_for_log(const std::string& text, int ms = 30000) {
        return wait_until([&] {
            read_stderr();
            return err_.find(text) != std::string::npos;
        }, ms);
    }

    int wait_for_exit() {
        if (!program_.waitForFinished(30000)) return -3;
        read_stderr();
        return program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
    }

    // QProcess reads its pipes only while someone waits on it; there is no event loop here.
    void read_stderr() {
        program_.waitForReadyRead(1);
        err_ += QString::fromUtf8(program_.readAllStandardError()).toStdString();
    }

    std::string typed() const { return read_file(sink_file_); }

    // True once `text` as typed is in the window.
    bool wait_typed(const std::string& text, int step_ms = 50) {
        const std::string want = as_typed(text);
        return wait_until([&] {
            read_stderr();
            return typed().find(want) != std::string::npos;
        }, 40000, step_ms);
    }

    // The program's own log lines so far.
    std::vector<std::string> program_lines() {
        read_stderr();
        std::vector<std::string> out;
        std::istringstream in(err_);
        for (std::string line; std::getline(in, line);)
            if (line.find(" zyq_desk_v2") != std::string::npos) out.push_back(line);
        return out;
    }

    // Drops the log read so far, so that waits for a line see only the next start's.
    void forget_log() {
        read_stderr();
        err_.clear();
    }

    TestHub& hub() { return hub_; }
    QProcess& program() { return program_; }
    // The text window's own process.
    QProcess& sink() { return sink_; }
    const std::string& err() const { return err_; }
    // What the next start gets: its environment and its home.
    QProcessEnvironment& env() { return env_; }
    std::string home() const { return mic_.dir(); }

private:
    SpeechMic mic_{1.0};
    FakeNotifySend notify_;
    SessionBus bus_;
    TestHub hub_{HubScript{}};
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcess program_;
    QProcess sink_;
    std::string sink_file_;
    std::string err_;
};

}  // namespace zyq::testing
