// The whole road with the real program: a private X display and session bus, a microphone fed
// with speech in real time, the test hub on 127.0.0.1 and another program's text window that
// has the focus. Hotkeys by xdotool start a recording, end a sentence and stop; every final
// text of the hub must arrive in that window, in order.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <sstream>

#include "recording_rig.h"
#include "script_hub.h"
#include "session_bus.h"

namespace zyq::testing {
namespace {

QString binary_dir() { return qEnvironmentVariable("ZYQ_BINARY_DIR"); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
}

// What the typer makes of a final text: first letter upper-cased, a blank after it.
std::string as_typed(const std::string& text) {
    std::string out = QString::fromStdString(text).left(1).toUpper().toStdString();
    out += QString::fromStdString(text).mid(1).toStdString();
    return out + " ";
}

bool wait_until(const std::function<bool()>& pred, int ms = 40000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred()) return true;
        QThread::msleep(50);
    }
    return pred();
}

class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mic_.ok());
        ASSERT_FALSE(bus_.address().isEmpty());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", QString::fromStdString(mic_.dir()));  // its .asoundrc names the microphone
        env_.insert("XDG_CONFIG_HOME", QString::fromStdString(mic_.dir()) + "/.config");
        env_.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        env_.insert("NO_COLOR", "1");
        env_.insert("ZYQ_LOG", "info,zyq_desk_v2::services::typer=debug,zyq_desk_v2::app=debug");
        env_.insert("LANG", "C.UTF-8");
        env_.remove("LANGUAGE");
        env_.remove("LC_ALL");
        const std::string config = dir_.path().toStdString() + "/zyq.toml";
        std::ofstream(config) << "[api]\nbase_url = \"" << hub_.base_url()
                              << "\"\nhub_path = \"/VoiceHub\"\n\n[auth]\nauthority = \"http://127.0.0.1:9\"\n"
                                 "client_id = \"desk-app\"\n\n[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n[update]\n"
                                 "check_url = \"http://127.0.0.1:9/desk-app/version.json\"\n"
                                 "download_url = \"https://127.0.0.1:9\"\n";
        env_.insert("ZYQ_CONFIG", QString::fromStdString(config));
    }

    void TearDown() override {
        for (QProcess* p : {&sink_, &program_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    void start_program() {
        program_.setProcessEnvironment(env_);
        program_.setProcessChannelMode(QProcess::SeparateChannels);
        program_.start(binary_dir() + "/zyq", {});
        ASSERT_TRUE(program_.waitForStarted(10000));
        ASSERT_TRUE(wait_for_log("Global hotkey service started")) << err_;
        ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "ZYQ - Voice To Text"}));
    }

    // Another program's text window, shown and given the keyboard focus.
    void start_sink() {
        sink_file_ = dir_.path().toStdString() + "/typed.txt";
        sink_.setProcessEnvironment(env_);
        sink_.start(binary_dir() + "/text_window", {"Text sink", QString::fromStdString(sink_file_)});
        ASSERT_TRUE(sink_.waitForStarted(10000));
        QProcess search;
        search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "Text sink"});
        ASSERT_TRUE(search.waitForFinished(20000));
        const QString id = QString::fromUtf8(search.readAllStandardOutput()).split('\n').first().trimmed();
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
    }

    // A person's key press: held for a tenth of a second.
    bool press(const QString& keys) {
        return xdotool({"keydown", keys}) && (QThread::msleep(100), true) && xdotool({"keyup", keys});
    }

    bool xdotool(const QStringList& args) {
        QProcess p;
        p.start("xdotool", args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    bool wait_for_log(const std::string& text, int ms = 30000) {
        return wait_until([&] {
            read_stderr();
            return err_.find(text) != std::string::npos;
        }, ms);
    }

    // QProcess reads its pipes only while someone waits on it; there is no event loop here.
    void read_stderr() {
        program_.waitForReadyRead(10);
        err_ += QString::fromUtf8(program_.readAllStandardError()).toStdString();
    }

    std::string typed() const { return read_file(sink_file_); }

    // A final text from the hub, waited for in the window.
    void say(const std::string& text) {
        hub_.send_final(text);
        const std::string want = as_typed(text);
        ASSERT_TRUE(wait_until([&] { read_stderr(); return typed().find(want) != std::string::npos; }))
            << typed() << err_;
    }

    std::vector<std::string> program_lines() {
        read_stderr();
        std::vector<std::string> out;
        std::istringstream in(err_);
        for (std::string line; std::getline(in, line);)
            if (line.find(" zyq_desk_v2") != std::string::npos) out.push_back(line);
        return out;
    }

    size_t line_of(const std::vector<std::string>& lines, const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return lines.size();
    }

    SpeechMic mic_{1.0, 1024};
    FakeNotifySend notify_;
    SessionBus bus_;
    // Interim texts by the hub's script, final texts when the test says: the hotkeys are
    // pressed between pastes, since xdotool and the typer share one synthetic keyboard.
    ScriptHub hub_{[] {
        HubScript s;
        s.interim_every = 10;
        return s;
    }()};
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcess program_;
    QProcess sink_;
    std::string sink_file_;
    std::string err_;
};

TEST_F(WholeRoad, HotkeysRecordEndASentenceAndStopWithEveryTextInTheFocusedWindow) {
    start_program();
    start_sink();

    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(hub_.wait([](const auto& c) { return !c.empty() && c[0].items >= 20; })) << err_;
    say("first sentence");
    say("second sentence");

    // End the sentence: a new stream with the same language; the old one's last text kept.
    ASSERT_TRUE(press("ctrl+F10"));
    ASSERT_TRUE(hub_.wait([](const auto& c) { return c.size() >= 2 && c[1].items >= 20; })) << err_;
    ASSERT_TRUE(wait_until([&] { read_stderr(); return typed().find("C1 last ") != std::string::npos; }))
        << typed() << err_;
    auto conns = hub_.connections();
    EXPECT_EQ(conns[1].language, conns[0].language);
    EXPECT_TRUE(conns[0].completed);
    say("third sentence");

    // Stop: the stream completes and its last text still arrives.
    ASSERT_TRUE(press("ctrl+F11"));
    ASSERT_TRUE(wait_until([&] { read_stderr(); return typed().find("C2 last ") != std::string::npos; }))
        << typed() << err_;

    std::string expected;
    for (const auto& f : hub_.finals_sent()) expected += as_typed(f);
    EXPECT_EQ(typed(), expected) << err_;
    EXPECT_EQ(hub_.connections().size(), 2u);

    // Closing the window ends the process cleanly, workers first, then the shut-down line.
    ASSERT_EQ(QProcess::execute(binary_dir() + "/close_window", {"ZYQ - Voice To Text", "20"}), 0);
    ASSERT_TRUE(program_.waitForFinished(30000));
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    const auto lines = program_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Zyq Desk v2 shutting down"), std::string::npos) << lines.back();
    EXPECT_LT(line_of(lines, "Recording worker: channel closed, exiting"), line_of(lines, "Zyq Desk v2 shutting down"));
    EXPECT_LT(line_of(lines, "Typer worker: channel closed, exiting"), line_of(lines, "Zyq Desk v2 shutting down"));
}

}  // namespace
}  // namespace zyq::testing
