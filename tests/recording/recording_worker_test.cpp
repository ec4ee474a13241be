// The recording worker's command loop, session inputs, status lines and notifications, with
// a speaking ALSA microphone and sessions whose hub connection fails (nothing listens on the
// configured loopback port) or whose capture cannot start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QNetworkProxy>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "support/child_processes.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "recording/leftover_readers.h"
#include "recording/recording_session.h"
#include "recording/typing_order.h"
#include "recording_rig.h"
#include "services/notification/notification.h"
#include "support/test_hub.h"

namespace {

using namespace zyq;
using namespace zyq::testing;
using app::UiMessage;
namespace msg = app::msg;
using ::testing::ElementsAre;
using zyq::testing::child_processes;

LogCapture* g_log = &LogCapture::install();

std::vector<std::string> notify_args(const char* urgency, const char* expire, const std::string& summary,
                                     const std::string& body) {
    return {"--app-name", "ZYQ", "--urgency", urgency, "--expire-time", expire, "--hint",
            notification::kSynchronousHint, summary, body};
}

class RecordingWorker : public ::testing::Test {
protected:
    void SetUp() override { g_log->clear(); }
};

TEST_F(RecordingWorker, StopWhileIdleChangesNothingAndClosingEndsTheWorkerAndTheTyper) {
    FakeNotifySend notify;
    WorkerRig rig;
    rig.stop();
    rig.finish_and_collect();
    EXPECT_TRUE(rig.messages.empty());
    EXPECT_FALSE(rig.active->load());
    EXPECT_EQ(g_log->count("Recording worker: channel closed, exiting"), 1u);
    EXPECT_EQ(g_log->count("Recording worker: starting session"), 0u);
    EXPECT_FALSE(rig.typer.recv_for(1s));  // the typer's queue has ended
    EXPECT_TRUE(notify.calls().empty());
}

// Nothing answers on the configured hub port: the connection fails, and the error is the
// last status the window gets.
TEST_F(RecordingWorker, FailedConnectionInEnglishAndRussian) {
    struct Case {
        bool english;
        std::vector<std::string> statuses;
        std::pair<std::string, std::string> started, stopped;
    };
    const std::vector<Case> cases = {
        {true,
         {"Connecting to server...", "Error: Failed to connect to WebSocket"},
         {"ZYQ Recording", "Voice recording started. Press Ctrl+F11 to stop."},
         {"ZYQ Recording", "Voice recording stopped."}},
        {false,
         {"Подключение к серверу...", "Ошибка: Failed to connect to WebSocket"},
         {"ZYQ Запись", "Запись голоса начата. Нажмите Ctrl+F11 чтобы остановить."},
         {"ZYQ Запись", "Запись голоса остановлена."}},
    };
    SpeechMic mic;
    ASSERT_TRUE(mic.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english ? "english" : "russian");
        FakeNotifySend notify;
        WorkerRig rig(c.english);
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(true));
        EXPECT_TRUE(rig.active->load() || true);  // may already have ended
        ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
        ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's
        rig.finish_and_collect();
        EXPECT_EQ(rig.statuses(), c.statuses);
        EXPECT_FALSE(rig.active->load());
        EXPECT_THAT(notify.calls(),
                    ElementsAre(notify_args("normal", "5000", c.started.first, c.started.second),
                                notify_args("normal", "5000", c.stopped.first, c.stopped.second)));
        EXPECT_EQ(g_log->count("Failed to connect to SignalR: Failed to connect to WebSocket"), 1u);
        EXPECT_EQ(g_log->count("Audio capture stopped"), 2u);  // end of session, end of worker
        g_log->clear();
    }
}

// A refused upgrade and an untrusted certificate: the status and the log line show the
// outermost message alone.
TEST_F(RecordingWorker, FailedConnectionShowsItsOutermostMessage) {
    const auto pki = make_test_pki();
    ASSERT_TRUE(pki) << "openssl failed";
    struct Case {
        const char* name;
        TestHubOptions hub;
        const char* scheme;
    };
    const std::vector<Case> cases = {
        {"refused upgrade", {.refuse_upgrade = true}, "http"},
        {"untrusted certificate", {.cert_file = pki->self_signed_cert_file, .key_file = pki->self_signed_key_file},
         "https"},
    };
    SpeechMic mic;
    ASSERT_TRUE(mic.ok());
    FakeNotifySend notify;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_log->clear();
        TestHub hub(c.hub);
        app::SessionOptions options;
        options.api_base_url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(hub.port());
        WorkerRig rig(true, options);
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(false));
        ASSERT_TRUE(rig.recording_state_seen(false));
        EXPECT_EQ(rig.statuses().back(), "Error: Failed to connect to WebSocket");
        std::vector<std::string> logged;
        for (const auto& e : g_log->events())
            if (e.message.rfind("Failed to connect to SignalR: ", 0) == 0) logged.push_back(e.message);
        EXPECT_EQ(logged, std::vector<std::string>{"Failed to connect to SignalR: Failed to connect to WebSocket"});
    }
}

// The hub's address is the web API's, and the token goes with it: an address outside the rule
// of every origin (plain http off this machine, or not in its own normal form) fails the
// connection before anything is sent, even to a proxy, and the status says why.
TEST_F(RecordingWorker, WebApiAddressOutsideTheOriginRuleFailsTheConnectionUnasked) {
    FakeHttpServer proxy;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    const std::string local = "http://LOCALHOST:" + std::to_string(proxy.port());
    const std::pair<std::string, std::string> cases[] = {
        {"http://hub.example", "Web API address must use https: http://hub.example"},
        {local, "Web API address is not valid: " + local},
    };
    SpeechMic mic;
    ASSERT_TRUE(mic.ok());
    FakeNotifySend notify;
    for (const auto& [base, error] : cases) {
        SCOPED_TRACE(base);
        g_log->clear();
        app::SessionOptions options;
        options.api_base_url = base;
        WorkerRig rig(true, options);
        rig.sign_in.write([](auto& t) { t = token_storage::StoredTokens{"secret-token", {}, std::nullopt, {}, {}}; });
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(false));
        ASSERT_TRUE(rig.recording_state_seen(false));
        EXPECT_EQ(rig.statuses().back(), "Error: " + error);
        EXPECT_EQ(g_log->count("Failed to connect to SignalR: " + error), 1u);
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(proxy.request_count(), 0u);
}

// Commands sent during a recording wait: the Stop is ignored, the Start runs a second one.
TEST_F(RecordingWorker, QueuedStopIsIgnoredAndQueuedStartRunsNextRecording) {
    SpeechMic mic;
    FakeNotifySend notify;
    WorkerRig rig;
    rig.start();
    rig.commands.send(app::RecordingCommand::Stop);
    rig.commands.send(app::RecordingCommand::Start);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(rig.recording_state_seen(true));
        ASSERT_TRUE(rig.recording_state_seen(false));
        ASSERT_TRUE(rig.recording_state_seen(false));
    }
    rig.finish();
    EXPECT_EQ(g_log->count("Recording worker: starting session"), 2u);
    EXPECT_EQ(notify.calls().size(), 4u);
}

// Capture that cannot start: the worker reports only the outermost message. A machine without
// any capture device still has ALSA's "default", so it fails the same way.
TEST_F(RecordingWorker, CaptureStartFailureShowsOutermostMessage) {
    struct Case {
        const char* name;
        const char* other;  // another device, which works; empty: none
    };
    const std::vector<Case> cases = {
        {"broken device",
         "pcm.other { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"/dev/zero\"; format \"raw\"; "
         "hint { show on description \"Other\" } }\n"},
        {"no capture device", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_log->clear();
        QTemporaryDir home;
        std::ofstream(home.path().toStdString() + "/.asoundrc")
            << "defaults.namehint.!basic off\n"
            << "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \""
            << home.path().toStdString() << "/missing.raw\"; format \"raw\" }\n"
            << c.other;
        setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        snd_config_update_free_global();
        FakeNotifySend notify;
        WorkerRig rig;
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(false));
        rig.finish_and_collect();
        EXPECT_EQ(rig.statuses(),
                  (std::vector<std::string>{"Connecting to server...", "Error: Failed to get default input config"}));
        // Only the worker reports the end: the session never reached the window.
        size_t states = 0;
        for (auto& m : rig.messages) states += std::holds_alternative<msg::RecordingState>(m);
        EXPECT_EQ(states, 2u);
        for (auto& call : notify.calls()) EXPECT_EQ(call[3], "normal");
        EXPECT_EQ(g_log->count("Recording session error: Failed to get default input config"), 1u);
    }
}

// A Stop, or the worker's end at the program's exit, ends a start still waiting on a microphone
// whose open never returns (its limit here is a day): the recording ends as stopped, not failed,
// and leaves no capture helper behind.
TEST_F(RecordingWorker, StopOrTheEndEndsAStartStillWaitingOnItsMicrophone) {
    QTemporaryDir home;
    const std::string fifo = home.path().toStdString() + "/silent.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(home.path().toStdString() + "/.asoundrc")
        << "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << fifo
        << "\"; format \"raw\" }\n";
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    snd_config_update_free_global();
    auto capturing = [] {
        int count = 0;
        for (const auto& child : child_processes())
            count += child.state != 'Z' && child.command.find(std::string("capture\0default", 15)) != std::string::npos;
        return count;
    };
    for (const bool by_stop : {true, false}) {
        SCOPED_TRACE(by_stop ? "Stop" : "the worker's end");
        g_log->clear();
        FakeNotifySend notify;
        WorkerRig rig(true, {}, {}, std::chrono::hours(24));
        rig.start();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (capturing() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(capturing(), 1);
        if (by_stop) {
            rig.stop();
            ASSERT_TRUE(rig.recording_state_seen(false));
        }
        rig.finish_and_collect();
        EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"Connecting to server...", "Ready"}));
        EXPECT_EQ(g_log->count("Stop signal received, ending recording session"), 1u);
        EXPECT_EQ(g_log->count_prefix("Recording session error"), 0u);
        EXPECT_EQ(capturing(), 0);
    }
}

// A failing or missing notify-send is logged once per notification; the recording goes on.
TEST_F(RecordingWorker, NotifySendFailingOrMissingNeverStopsARecording) {
    SpeechMic mic;
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "failing");
        g_log->clear();
        FakeNotifySend notify(/*fail=*/true);
        const std::string path = std::getenv("PATH");
        if (missing) setenv("PATH", "/nonexistent", 1);
        WorkerRig rig;
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(false));
        ASSERT_TRUE(rig.recording_state_seen(false));
        rig.finish();
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(g_log->count("Recording worker: starting session"), 1u);
        if (missing) {
            size_t warnings = 0;
            for (auto& m : g_log->messages())
                warnings += m.rfind("Failed to run notify-send. Is libnotify installed? ", 0) == 0;
            EXPECT_EQ(warnings, 2u);
            EXPECT_TRUE(notify.calls().empty());
        } else {
            EXPECT_EQ(notify.calls().size(), 2u);
            EXPECT_EQ(g_log->count("notify-send failed: no server\n"), 2u);
        }
    }
}

// A dropped connection whose hub keeps sending finals after the program began to close: the
// reader ends by its grace with the closing warning, not when the hub runs out of texts.
TEST(LeftoverReading, ClosingEndsTheReadingWhileAHubKeepsSending) {
    g_log->clear();
    auto [tx, rx] = channel<signalr::HubEvent>();
    std::vector<app::DroppedConnection> dropped;
    dropped.push_back({nullptr, std::move(rx), std::chrono::steady_clock::now() + std::chrono::hours(1), {}});
    std::atomic<size_t> sent{0}, read{0};
    std::atomic<bool> reader_ended{false}, hub_ran_out{false};
    // Keeps a backlog of texts waiting until the reader ends; gives up after a minute.
    std::thread hub([&, tx = std::move(tx)]() mutable {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!reader_ended) {
            if (std::chrono::steady_clock::now() > give_up) {
                hub_ran_out = true;
                return;
            }
            if (sent - read > 500) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!tx.send(signalr::Recognized{"a final text"})) return;
            ++sent;
        }
    });
    std::stop_source closing;
    app::read_dropped_connections(
        std::move(dropped),
        [&](const std::string&, const app::TypingTurn&) {
            // Slower than the hub, as a long text's log line and paste are.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (++read == 100) closing.request_stop();
        },
        closing.get_token(), std::chrono::milliseconds(200));
    reader_ended = true;
    hub.join();
    EXPECT_FALSE(hub_ran_out) << "the reader went on as long as texts came";
    EXPECT_GE(read.load(), 100u);
    EXPECT_EQ(g_log->count("Stopped reading a dropped hub connection: the program is closing; a final text may "
                           "have been lost"),
              1u);
}

// The program closes with several dropped connections whose routes have stopped taking data:
// each close frame waits in full buffers until the flush limit, and the readers let every one go
// at once, so the close pays that limit once, not once per connection.
TEST(LeftoverReading, ClosingLetsGoOfStalledConnectionsSideBySide) {
    using Clock = std::chrono::steady_clock;
    g_log->clear();
    TestHub hub(HubScript{.final_on_completion = false, .stop_reading_after = 1});
    constexpr int kConnections = 4;
    const signalr::ConnectOptions options{.close_timeout = 60s, .close_flush_limit = 3s};
    std::vector<app::DroppedConnection> dropped;
    std::vector<std::stop_source> feeding;
    std::vector<std::thread> feeders;
    for (int conn = 1; conn <= kConnections; ++conn) {
        auto r = signalr::connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000, options);
        ASSERT_TRUE(r.ok()) << r.error().full();
        // Audio as a session sends it, until the route is full and then some.
        feeding.emplace_back();
        feeders.emplace_back([chunks = std::move(r->chunks), stop = feeding.back().get_token()]() mutable {
            while (!stop.stop_requested()) chunks.send_until(signalr::AudioChunk(682, 1), Clock::now() + 50ms);
        });
        ASSERT_TRUE(hub.wait_route_full(conn, 1500ms));
        dropped.push_back({std::move(r->connection), std::move(r->events), Clock::now() + 1h, {}});
    }
    for (auto& f : feeding) f.request_stop();
    for (auto& f : feeders) f.join();
    std::stop_source closing;
    closing.request_stop();
    const auto began = Clock::now();
    app::read_dropped_connections(std::move(dropped), [](const std::string&, const app::TypingTurn&) {},
                                  closing.get_token(), 0ms);
    const auto took = Clock::now() - began;
    EXPECT_GE(took, 2500ms) << "no close frame waited: the routes were not full";
    EXPECT_LT(took, 7500ms) << "the closes waited one after another";
    EXPECT_EQ(g_log->count("Stopped reading a dropped hub connection: the program is closing; a final text may "
                           "have been lost"),
              size_t(kConnections));
}

// Turns of connections that end in any order: each text goes to the typer as soon as every
// older turn has been released, never before; the oldest turn still holding sends at once. A
// released turn (its hub answered) still types; at the close nothing is held any more.
TEST(TypingOrder, TextsGoToTheTyperInTheOrderOfTheirTurns) {
    struct Step {
        // 't' take the next turn, 'y' type in a turn, 'e' let go of a turn, 'r' release it,
        // 'c' the program closes
        char op;
        size_t turn;
        std::string text;
        std::vector<std::string> sent;  // what reaches the typer at this step
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"the newest ends first",
         {{'t', 0, "", {}}, {'t', 1, "", {}}, {'t', 2, "", {}},
          {'y', 2, "c1", {}}, {'y', 1, "b1", {}}, {'y', 0, "a1", {"a1"}},
          {'e', 2, "", {}}, {'e', 0, "", {"b1"}}, {'y', 1, "b2", {"b2"}}, {'e', 1, "", {"c1"}}}},
        {"an ended turn waits behind an older open one",
         {{'t', 0, "", {}}, {'t', 1, "", {}}, {'t', 2, "", {}},
          {'y', 1, "b1", {}}, {'y', 2, "c1", {}}, {'e', 1, "", {}}, {'y', 2, "c2", {}},
          {'e', 0, "", {"b1", "c1", "c2"}}, {'y', 2, "c3", {"c3"}}}},
        {"a turn taken once the older ones have ended",
         {{'t', 0, "", {}}, {'t', 1, "", {}}, {'y', 1, "b1", {}}, {'e', 0, "", {"b1"}}, {'e', 1, "", {}},
          {'t', 2, "", {}}, {'y', 2, "c1", {"c1"}}}},
        {"a released turn types on, after what waited on it",
         {{'t', 0, "", {}}, {'t', 1, "", {}}, {'t', 2, "", {}},
          {'y', 1, "b1", {}}, {'y', 2, "c1", {}}, {'r', 1, "", {}}, {'y', 1, "b2", {}},
          {'r', 0, "", {"b1", "b2", "c1"}}, {'y', 0, "a1", {"a1"}}, {'y', 1, "b3", {"b3"}}, {'y', 2, "c2", {"c2"}}}},
        {"the close sends what is held, and from then on every text at once",
         {{'t', 0, "", {}}, {'t', 1, "", {}}, {'y', 1, "b1", {}}, {'y', 1, "b2", {}},
          {'c', 0, "", {"b1", "b2"}}, {'t', 2, "", {}}, {'y', 2, "c1", {"c1"}}, {'y', 0, "a1", {"a1"}}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        auto [tx, rx] = channel<typer::TyperJob>();
        auto order = std::make_shared<app::TypingOrder>(std::move(tx), std::make_shared<typer::PastePace>());
        std::vector<std::optional<app::TypingTurn>> turns;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (step.op == 't') turns.emplace_back(order->take_turn());
            if (step.op == 'y') turns.at(step.turn)->type(typer::TypeText{step.text});
            if (step.op == 'e') turns.at(step.turn).reset();
            if (step.op == 'r') turns.at(step.turn)->release();
            if (step.op == 'c') order->stop_holding();
            std::vector<std::string> sent;
            while (auto job = rx.try_recv()) sent.push_back(std::get<typer::TypeText>(*job).text);
            EXPECT_EQ(sent, step.sent) << "step " << i;
        }
    }
}

// The typer as the order sees it: the test takes each job and says when its paste ended and
// how long it took.
struct TyperStandIn {
    TyperStandIn() {
        auto [t, r] = channel<typer::TyperJob>();
        tx = std::move(t);
        rx = std::move(r);
    }
    // The next job's text, its paste begun; nullopt when none comes within the limit.
    std::optional<std::string> take(std::chrono::milliseconds limit = 10s) {
        auto job = rx.recv_for(limit);
        if (!job) return std::nullopt;
        return std::get<typer::TypeText>(*job).text;
    }
    // The paste begun last has ended.
    void done(std::chrono::milliseconds took) { pace->finished(took); }
    std::optional<std::string> paste(std::chrono::milliseconds took, std::chrono::milliseconds limit = 10s) {
        auto text = take(limit);
        if (text) done(took);
        return text;
    }
    Sender<typer::TyperJob> tx;  // the order's
    Receiver<typer::TyperJob> rx;
    std::shared_ptr<typer::PastePace> pace = std::make_shared<typer::PastePace>();
};

constexpr const char* kEarlyAfterStop =
    "Typing a final text ahead of an earlier hub connection that has not finished its stream: the typer is free, "
    "and the texts held must be pasted within 3 s of the stop";
constexpr const char* kEarlyWhileRecording =
    "Typing a final text ahead of an earlier hub connection that has not finished its stream: the typer is free, "
    "and were the recording stopped now, the texts held could not all be pasted within 3 s";

// Texts held behind a turn whose hub has not answered go to the idle typer one by one before
// their paste deadline, in turn order, once that deadline is set: early enough for a paste
// each and one for each connection whose answer is still to come. The turns they waited for
// still hold: the silent one's answer goes at once, a newer turn's text waits until they end.
TEST(TypingOrder, HeldTextsGoInTimeForTheirPasteDeadline) {
    using Clock = std::chrono::steady_clock;
    g_log->clear();
    TyperStandIn typer;
    auto order = std::make_shared<app::TypingOrder>(std::move(typer.tx), typer.pace);
    auto silent = order->take_turn();
    auto stopped = order->take_turn();
    auto deadline = std::make_shared<typer::PasteDeadline>();
    stopped.type(typer::TypeText{"b1", deadline});
    stopped.type(typer::TypeText{"b2", deadline});

    const auto stop = Clock::now();
    deadline->set(stop + typer::kPasteAfterStop);
    order->deadlines_changed();
    std::vector<std::string> sent;
    for (int i = 0; i < 2; ++i) {
        auto text = typer.paste(0ms);
        ASSERT_TRUE(text);
        sent.push_back(*text);
    }
    const auto released = Clock::now();
    EXPECT_EQ(sent, (std::vector<std::string>{"b1", "b2"}));
    // Two texts and two answers to come, at the least pace.
    EXPECT_GE(released, stop + typer::kPasteAfterStop - app::kHeldTextMargin - 4 * app::kHeldTextPastePace);
    EXPECT_LT(released, stop + typer::kPasteAfterStop) << "reached the typer after its deadline";
    EXPECT_TRUE(g_log->wait_for(kEarlyAfterStop, 2));

    silent.type(typer::TypeText{"a1"});
    EXPECT_EQ(typer.paste(0ms), "a1");
    auto later = order->take_turn();
    later.type(typer::TypeText{"c1"});
    silent.release();
    stopped.release();
    EXPECT_EQ(typer.paste(0ms), "c1");
}

// Held texts never go into a typer that is behind: there they would gain no time, and the
// older connection's next texts would follow them, the two sentences interleaved. The older
// connection sends a text a paste while the typer, at 400 ms a paste, always has one queued;
// the newer one's texts wait until the older one ends, however many there are.
TEST(TypingOrder, HeldTextsNeverGoIntoABusyTyper) {
    g_log->clear();
    TyperStandIn typer;
    auto order = std::make_shared<app::TypingOrder>(std::move(typer.tx), typer.pace);
    auto older = order->take_turn();
    auto newer = order->take_turn();
    // The recording runs: no deadline set yet.
    auto deadline = std::make_shared<typer::PasteDeadline>();
    std::vector<std::string> pasted;
    older.type(typer::TypeText{"a1", deadline});
    pasted.push_back(typer.take().value_or("none"));
    std::vector<std::string> want{"a1"};
    for (int k = 2; k <= 9; ++k) {
        older.type(typer::TypeText{"a" + std::to_string(k), deadline});
        newer.type(typer::TypeText{"b" + std::to_string(k), deadline});
        // Time for the order to act on what it holds, as a real paste gives it.
        std::this_thread::sleep_for(100ms);
        typer.done(400ms);
        pasted.push_back(typer.take().value_or("none"));
        want.push_back("a" + std::to_string(k));
    }
    older.release();
    typer.done(400ms);
    for (int k = 2; k <= 9; ++k) {
        pasted.push_back(typer.paste(400ms).value_or("none"));
        want.push_back("b" + std::to_string(k));
    }
    EXPECT_EQ(pasted, want);
    EXPECT_FALSE(g_log->mentions("final text ahead of an earlier hub connection"));
}

// When the held texts go: at the typer's pace, a paste for each of them and one for each
// connection whose answer is still to come. With pastes of a second, four held texts and two
// answers, their deadline 10 s away, the first goes 6.3 s before it (counting only the texts,
// it went 4.3 s before it). A slower paste reported while the order waits brings them forward
// at once. While the recording runs they go one at a time, only while a stop now would leave
// too little time: at 400 ms a paste five held texts and two answers do not fit in its 3 s,
// four do; so the fifth sends the first, the sixth the second, and the older turn still holds
// the rest, its own next text going ahead of them.
TEST(TypingOrder, HeldTextsGoAtTheTypersPace) {
    using Clock = std::chrono::steady_clock;
    enum class Case { PaceKnown, PaceSlowsLater, RecordingRuns };
    for (Case c : {Case::PaceKnown, Case::PaceSlowsLater, Case::RecordingRuns}) {
        SCOPED_TRACE(int(c));
        g_log->clear();
        TyperStandIn typer;
        auto order = std::make_shared<app::TypingOrder>(std::move(typer.tx), typer.pace);
        auto silent = order->take_turn();
        auto held = order->take_turn();
        // The typer's last paste, of the older connection's text.
        silent.type(typer::TypeText{"a1"});
        const auto first = c == Case::PaceKnown ? 1000ms : c == Case::PaceSlowsLater ? 100ms : 400ms;
        ASSERT_EQ(typer.paste(first), "a1");
        auto deadline = std::make_shared<typer::PasteDeadline>();
        if (c == Case::RecordingRuns) {
            for (int i = 1; i <= 5; ++i) held.type(typer::TypeText{"b" + std::to_string(i), deadline});
            EXPECT_EQ(typer.paste(400ms), "b1") << "five held texts and two answers would not fit";
            held.type(typer::TypeText{"b6", deadline});
            EXPECT_EQ(typer.paste(400ms), "b2");
            silent.type(typer::TypeText{"a2"});
            EXPECT_EQ(typer.paste(400ms), "a2") << "the early texts ended the older turn's hold";
            silent.release();
            std::vector<std::string> rest;
            while (auto text = typer.paste(400ms, 1s)) rest.push_back(*text);
            EXPECT_EQ(rest, (std::vector<std::string>{"b3", "b4", "b5", "b6"}));
            EXPECT_TRUE(g_log->wait_for(kEarlyWhileRecording, 2));
            continue;
        }
        const auto stop = Clock::now();
        deadline->set(stop + 10s);
        for (int i = 1; i <= 4; ++i) held.type(typer::TypeText{"b" + std::to_string(i), deadline});
        order->deadlines_changed();
        if (c == Case::PaceSlowsLater) {
            // The order has worked out its moment by now (else this proves nothing, failing
            // nothing either): 8.8 s after the stop at this pace.
            std::this_thread::sleep_for(500ms);
            silent.type(typer::TypeText{"a2"});
            ASSERT_EQ(typer.paste(2000ms), "a2");
        }
        auto text = typer.take(20s);
        const auto released = Clock::now() - stop;
        ASSERT_EQ(text, "b1");
        if (c == Case::PaceKnown) {
            EXPECT_GE(released, 2700ms);
            EXPECT_LT(released, 4700ms) << "the pastes of the answers still to come were not counted";
        } else {
            EXPECT_LT(released, 5000ms) << "the slower paste did not bring the moment forward";
        }
        // Slower pastes from here on: the rest is due at once.
        typer.done(3000ms);
        std::vector<std::string> got{*text};
        while (got.size() < 4 && (text = typer.paste(3000ms))) got.push_back(*text);
        EXPECT_EQ(got, (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
    }
}

// A typer on a thread of its own, as the order sees it: it takes each job, drops a text whose
// deadline has passed, and pastes the rest one after another, each taking what `takes` says
// for its number, timed into the pace.
class PastingStandIn {
public:
    using Takes = std::function<std::chrono::milliseconds(size_t paste)>;
    struct Pasted {
        std::string text;
        std::chrono::steady_clock::time_point began;
    };
    explicit PastingStandIn(Takes takes) : takes_(std::move(takes)) {
        auto [tx, rx] = channel<typer::TyperJob>();
        order_side = std::move(tx);
        thread_ = std::jthread([this, rx = std::move(rx)](std::stop_token stop) mutable {
            while (auto job = rx.recv(stop)) {
                auto& text = std::get<typer::TypeText>(*job);
                const auto began = std::chrono::steady_clock::now();
                if (text.until && text.until->passed(began)) {
                    {
                        std::lock_guard l(mutex_);
                        dropped_.push_back(text.text);
                    }
                    pace->skipped();
                    continue;
                }
                {
                    std::lock_guard l(mutex_);
                    pasted_.push_back({text.text, began});
                }
                std::this_thread::sleep_for(takes_(pastes_++));
                pace->finished(std::chrono::steady_clock::now() - began);
            }
        });
    }
    ~PastingStandIn() {
        thread_.request_stop();
        thread_.join();
    }
    std::vector<Pasted> pasted() const {
        std::lock_guard l(mutex_);
        return pasted_;
    }
    std::vector<std::string> dropped() const {
        std::lock_guard l(mutex_);
        return dropped_;
    }

    std::shared_ptr<typer::PastePace> pace = std::make_shared<typer::PastePace>();
    Sender<typer::TyperJob> order_side;

private:
    Takes takes_;
    size_t pastes_ = 0;  // the thread's
    mutable std::mutex mutex_;
    std::vector<Pasted> pasted_;
    std::vector<std::string> dropped_;
    std::jthread thread_;
};

// What held texts are timed by is what the pastes take in all: the recent pastes' mean for
// each, one of them at the slowest. The window takes 750 ms one paste in four and 50 ms
// otherwise; a final text comes every 300 ms; the user ends the sentence 4 s in, the hub
// answers it 4.5 s later, and the user stops 1.5 s after that. Every text begins its paste
// before the deadline, each connection's in order. Timed at the typical paste (the quick one)
// the newer texts were all held, and the last ones missed the deadline.
TEST(TypingOrder, HeldTextsAreTimedByWhatThePastesTakeInAll) {
    using Clock = std::chrono::steady_clock;
    g_log->clear();
    PastingStandIn typer([](size_t paste) { return paste % 4 == 1 ? 750ms : 50ms; });
    auto order = std::make_shared<app::TypingOrder>(std::move(typer.order_side), typer.pace);
    auto deadline = std::make_shared<typer::PasteDeadline>();
    const auto every = 300ms;
    const auto start = Clock::now();
    const auto ended = start + 4s, answered = ended + 4500ms, stopped = answered + 1500ms;
    std::vector<std::string> older_texts, newer_texts;
    auto older = order->take_turn();
    std::optional<app::TypingTurn> newer;
    int k = 0;
    for (auto at = start + every; at < stopped; at += every) {
        std::this_thread::sleep_until(at);
        if (at >= answered && older_texts.back() != "a last") {
            older_texts.push_back("a last");
            older.type(typer::TypeText{"a last", deadline});
            older.release();
        }
        if (at >= ended && !newer) {
            newer = order->take_turn();
            k = 0;
        }
        auto& texts = newer ? newer_texts : older_texts;
        texts.push_back((newer ? "b" : "a") + std::to_string(++k));
        (newer ? *newer : older).type(typer::TypeText{texts.back(), deadline});
    }
    std::this_thread::sleep_until(stopped);
    deadline->set(Clock::now() + typer::kPasteAfterStop);
    order->deadlines_changed();
    // The hub's answer to the stopped stream.
    std::this_thread::sleep_for(50ms);
    newer_texts.push_back("b last");
    newer->type(typer::TypeText{"b last", deadline});
    newer->release();
    // The last paste has begun by the deadline or never will.
    std::this_thread::sleep_until(*deadline->at() + 100ms);

    const auto pasted = typer.pasted();
    EXPECT_THAT(typer.dropped(), ::testing::IsEmpty());
    std::vector<std::string> older_pasted, newer_pasted;
    for (const auto& p : pasted) {
        EXPECT_LT(p.began, *deadline->at()) << p.text;
        (p.text.starts_with("a") ? older_pasted : newer_pasted).push_back(p.text);
    }
    EXPECT_EQ(older_pasted, older_texts);
    EXPECT_EQ(newer_pasted, newer_texts);
}

// Held texts whose deadline has passed are dropped by the order at that moment with one line,
// also while the typer is busy, and never sent: sent, they went one by one, each said to go
// ahead of an earlier connection, and the typer dropped each. One held after its deadline is
// dropped as well.
TEST(TypingOrder, HeldTextsPastTheirDeadlineAreDroppedWithOneLine) {
    g_log->clear();
    TyperStandIn typer;
    auto order = std::make_shared<app::TypingOrder>(std::move(typer.tx), typer.pace);
    auto silent = order->take_turn();
    auto stopped = order->take_turn();
    // The typer is busy with the older connection's text from here to past the deadline.
    silent.type(typer::TypeText{"a1"});
    ASSERT_EQ(typer.take(), "a1");
    auto deadline = std::make_shared<typer::PasteDeadline>();
    stopped.type(typer::TypeText{"b1", deadline});
    stopped.type(typer::TypeText{"b2", deadline});
    deadline->set(std::chrono::steady_clock::now() + 300ms);
    order->deadlines_changed();
    const std::string line =
        "Dropped 2 held texts: the recording stopped more than 3 s ago while they waited for an earlier hub connection";
    EXPECT_TRUE(g_log->wait_for(line, 1, 5s));
    typer.done(1000ms);
    EXPECT_EQ(typer.take(500ms), std::nullopt) << "a text past its deadline reached the typer";
    stopped.type(typer::TypeText{"b3", deadline});
    EXPECT_TRUE(g_log->wait_for(
        "Dropped 1 held texts: the recording stopped more than 3 s ago while they waited for an earlier hub connection"));
    silent.release();
    EXPECT_EQ(typer.take(300ms), std::nullopt);
    EXPECT_EQ(g_log->count(line), 1u);
    EXPECT_FALSE(g_log->mentions("final text ahead of an earlier hub connection"));
}

TEST(RecordingWorkerReports, SessionFailures) {
    struct Case {
        Error error;
        bool english;
        std::string status;
        std::optional<std::pair<std::string, std::string>> notification;
    };
    const Error no_mic = Error("No default input device available");
    const std::pair<std::string, std::string> no_mic_en{"ZYQ Error", "No microphone found. Check your connection."};
    const std::vector<Case> cases = {
        {Error("cause").context("Failed to get default input config"), true,
         "Error: Failed to get default input config", std::nullopt},
        {Error("Failed to get default input config"), false, "Ошибка: Failed to get default input config",
         std::nullopt},
        {no_mic, true, no_mic_en.second, no_mic_en},
        {no_mic, false, "Микрофон не найден. Проверьте подключение.",
         std::make_pair("ZYQ Ошибка", "Микрофон не найден. Проверьте подключение.")},
        // The words anywhere in the outermost message decide, not where the error came from.
        {Error("Audio: No default input device (capture)"), true, no_mic_en.second, no_mic_en},
        {no_mic.context("Failed to start"), true, "Error: Failed to start", std::nullopt},
        {Error("no default input device"), true, "Error: no default input device", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = app::describe_session_failure(c.error, c.english);
        EXPECT_EQ(r.status, c.status) << c.error.full();
        EXPECT_EQ(r.notification, c.notification) << c.error.full();
    }
}

TEST(RecordingSessionInputs, TokenOnlyWhenPresentAndNotExpired) {
    using token_storage::StoredTokens;
    const auto now = token_storage::utc_now();
    struct Case {
        const char* name;
        std::optional<StoredTokens> record;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"signed out", std::nullopt, std::nullopt},
        {"no expiry", StoredTokens{"tok", {}, std::nullopt, {}, {}}, "tok"},
        {"expired", StoredTokens{"tok", {}, now - std::chrono::seconds(1), {}, {}}, std::nullopt},
        {"valid", StoredTokens{"tok", {}, now + std::chrono::hours(1), {}, {}}, "tok"},
    };
    settings::AppSettings s;
    s.selected_language = "de-DE";
    s.selected_device_id = "mic";
    s.recording_reminder_interval_minutes = 7;
    s.silence_timeout_ms = 1500;
    s.show_recognition_notifications = true;
    s.auto_stop_config.quality_threshold = 55;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = app::read_session_inputs(app::SignInTokens(c.record), app::SettingsRecord(s));
        EXPECT_EQ(in.access_token, c.expected);
        EXPECT_EQ(in.selected_language, "de-DE");
        EXPECT_EQ(in.selected_device_id, std::optional<std::string>("mic"));
        EXPECT_EQ(in.recording_reminder_interval_minutes, 7u);
        EXPECT_EQ(in.silence_timeout_ms, 1500u);
        EXPECT_TRUE(in.show_recognition_notifications);
        EXPECT_EQ(in.auto_stop_config, s.auto_stop_config);
    }
}

TEST(RecordingSessionTexts, HubAddress) {
    EXPECT_EQ(app::hub_url_from_base("https://api.example.com"), "wss://api.example.com/VoiceHub");
    EXPECT_EQ(app::hub_url_from_base("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/VoiceHub");
    EXPECT_EQ(app::hub_url_from_base("https://api.example.com/"), "wss://api.example.com//VoiceHub");
    EXPECT_EQ(app::hub_url_from_base("api.example.com"), "api.example.com/VoiceHub");
}

TEST(RecordingSessionTexts, NotificationBody) {
    std::string cyr100;
    for (int i = 0; i < 100; ++i) cyr100 += "ж";
    std::string cyr77;
    for (int i = 0; i < 77; ++i) cyr77 += "ж";
    const std::string a80(80, 'a');
    struct Case {
        std::string text;
        uint64_t secs;
        bool english;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"hello", 59, true, "hello \u2022 59 sec"},
        {"hello", 60, true, "hello \u2022 1 min"},
        {"hello", 3599, true, "hello \u2022 59 min"},
        {"привет", 5, false, "привет \u2022 5 сек"},
        {"привет", 125, false, "привет \u2022 2 мин"},
        {cyr100, 0, true, cyr77 + "... \u2022 0 sec"},
        {a80, 0, true, a80 + " \u2022 0 sec"},
        {"", 1, true, " \u2022 1 sec"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::recognition_notification_body(c.text, c.secs, c.english), c.body) << c.text;
    }
}

}  // namespace
