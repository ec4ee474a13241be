// End to end without a window: the worker driven through its command queue and control cell,
// capture from an ALSA device fed with espeak-ng speech, a scripted hub on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/log_capture.h"
#include "recording_rig.h"
#include "support/test_hub.h"
#include "services/notification/notification.h"
#include "services/signalr/hub_client.h"

namespace {

using namespace zyq;
using namespace zyq::testing;
namespace msg = app::msg;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

LogCapture* g_log = &LogCapture::install();

app::SessionOptions fast_options(const TestHub& hub) {
    app::SessionOptions o;
    o.api_base_url = hub.base_url();
    o.timings.drain = 3000ms;
    o.timings.backoff_first = 100ms;
    o.timings.backoff_max = 400ms;
    o.timings.short_connection = 300ms;
    o.timings.steady_connection = 3000ms;
    return o;
}

settings::AppSettings test_settings(bool notifications = true) {
    settings::AppSettings s;
    s.selected_language = "ru-RU";
    s.silence_timeout_ms = 1000;
    s.show_recognition_notifications = notifications;
    s.selected_device_id = "mic";
    return s;
}

auto items_at_least(int conn, int n) {
    return [conn, n](const std::vector<ConnectionView>& v) {
        return int(v.size()) >= conn && v[conn - 1].items >= n;
    };
}

std::vector<double> samples_of(const std::string& pcm) {
    std::vector<double> out(pcm.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, pcm.data() + 2 * i, 2);
        out[i] = v;
    }
    return out;
}

// Pearson correlation of ref[i] and got[i + lag] over their overlap (0 when it is short).
double correlation_at(const std::vector<double>& ref, const std::vector<double>& got, long lag) {
    double sr = 0, sg = 0, srr = 0, sgg = 0, srg = 0;
    long n = 0;
    for (long i = std::max(0L, -lag); i < long(ref.size()) && i + lag < long(got.size()); ++i, ++n) {
        const double r = ref[size_t(i)], g = got[size_t(i + lag)];
        sr += r, sg += g, srr += r * r, sgg += g * g, srg += r * g;
    }
    if (n < 8000) return 0;
    const double cov = srg - sr * sg / n, vr = srr - sr * sr / n, vg = sgg - sg * sg / n;
    return vr > 0 && vg > 0 ? cov / std::sqrt(vr * vg) : 0;
}

// How well the received audio matches the speech at the best alignment: the loudness envelopes
// (10 ms frames) find the offset, then the samples around it decide.
double speech_correlation(const std::vector<double>& speech, const std::vector<double>& received) {
    constexpr long kFrame = 160;
    auto envelope = [](const std::vector<double>& x) {
        std::vector<double> e(x.size() / kFrame);
        for (size_t f = 0; f < e.size(); ++f)
            for (long k = 0; k < kFrame; ++k) e[f] += std::abs(x[f * kFrame + size_t(k)]);
        return e;
    };
    const auto es = envelope(speech), er = envelope(received);
    long best_frames = 0;
    double best = -2;
    for (long lag = -long(es.size()) / 2; lag < long(er.size()); ++lag) {
        double c = 0;
        for (long f = std::max(0L, -lag); f < long(es.size()) && f + lag < long(er.size()); ++f)
            c += es[size_t(f)] * er[size_t(f + lag)];
        if (c > best) best = c, best_frames = lag;
    }
    double result = 0;
    for (long lag = best_frames * kFrame - 2 * kFrame; lag <= best_frames * kFrame + 2 * kFrame; ++lag)
        result = std::max(result, correlation_at(speech, received, lag));
    return result;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class RecordingE2e : public ::testing::Test {
protected:
    void SetUp() override {
        g_log->clear();
        ASSERT_TRUE(mic.ok());
    }
    SpeechMic mic{1.0};
    FakeNotifySend notify;
};

TEST_F(RecordingE2e, SpeechToTypedTextAndStopKeepsTheLastFinalText) {
    TestHub hub(HubScript{.interim_every = 10, .final_every = 40});
    WorkerRig rig(true, fast_options(hub), test_settings());
    rig.start();
    ASSERT_TRUE(rig.status_seen("Connected - Recording..."));
    ASSERT_TRUE(hub.wait(items_at_least(1, 90)));
    ASSERT_TRUE(rig.typed_text("c1 u2"));
    hub.send_final("");  // an empty final text is pasted like any other
    ASSERT_TRUE(rig.typed_text(""));
    const auto stopped = std::chrono::steady_clock::now();
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    const auto reported = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.active->load());
    // The hub's answer to the end of the stream comes after the stop and is still pasted.
    ASSERT_TRUE(rig.typed_text("c1 last"));
    rig.finish_and_collect();

    EXPECT_EQ(rig.typed(), hub.finals_sent());
    // Every text of the recording may be pasted until 3 s after the stop, and none later.
    for (const auto& until : rig.paste_deadlines()) {
        ASSERT_TRUE(until);
        EXPECT_FALSE(until->passed(stopped + typer::kPasteAfterStop - std::chrono::milliseconds(1)));
        EXPECT_TRUE(until->passed(reported + typer::kPasteAfterStop));
    }
    EXPECT_EQ(rig.recognized_texts().back(), "c1 last");

    // Window: start, connect, interim and final texts, stop.
    ASSERT_GE(rig.messages.size(), 6u);
    EXPECT_EQ(rig.messages[0], app::UiMessage(msg::RecordingState{true}));
    EXPECT_EQ(rig.messages[1], app::UiMessage(msg::Status{"Connecting to server..."}));
    EXPECT_EQ(rig.messages[2], app::UiMessage(msg::Status{"Connected - Recording..."}));
    const auto statuses = rig.statuses();
    EXPECT_THAT(statuses, Contains("Recognizing..."));
    EXPECT_THAT(statuses, Contains("Recognized"));
    EXPECT_EQ(statuses.back(), "Ready");  // a late final text leaves the status alone
    for (size_t i = 2; i + 1 < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i] == "Recognizing..." || statuses[i] == "Recognized") << statuses[i];
    }
    // Every final text reached the window in the hub's order, each interim text too.
    std::vector<std::string> shown_finals;
    for (auto& t : rig.recognized_texts())
        if (t.find(" i") == std::string::npos) shown_finals.push_back(t);
    EXPECT_EQ(shown_finals, hub.finals_sent());
    // The window's last word on the recording: the session's end, "Ready", the worker's end.
    std::vector<app::UiMessage> tail;
    for (auto& m : rig.messages)
        if (!std::holds_alternative<msg::RecognizedText>(m)) tail.push_back(m);
    ASSERT_GE(tail.size(), 3u);
    EXPECT_THAT(std::vector<app::UiMessage>(tail.end() - 3, tail.end()),
                ElementsAre(app::UiMessage(msg::RecordingState{false}), app::UiMessage(msg::Status{"Ready"}),
                            app::UiMessage(msg::RecordingState{false})));
    EXPECT_THAT(rig.recognized_texts(), Contains("c1 i10"));
    size_t stops = 0;
    for (auto& m : rig.messages) stops += m == app::UiMessage(msg::RecordingState{false});
    EXPECT_EQ(stops, 2u);

    // The hub's view: one stream in the chosen language, completed, then closed.
    ASSERT_TRUE(hub.wait([](auto& v) { return v.size() == 1 && v[0].closed; }));
    const auto c = hub.connections()[0];
    EXPECT_EQ(c.url, hub.base_url().replace(0, 4, "ws") + "/VoiceHub");
    EXPECT_EQ(c.language, "ru-RU");
    EXPECT_EQ(c.silence_timeout_ms, 1000);
    EXPECT_EQ(c.stream_id.size(), 36u);
    EXPECT_TRUE(c.completed);
    EXPECT_TRUE(c.completion_id_ok);
    // The hub heard the speech itself: 16 kHz mono, neither stretched nor padded with gaps.
    const std::string reference = mic.dir() + "/speech16k.raw";
    ASSERT_EQ(std::system(("sox " + mic.dir() + "/speech.wav -r 16000 -c 1 -b 16 -e signed-integer -t raw " +
                           reference).c_str()),
              0);
    std::ifstream ref_in(reference, std::ios::binary);
    const std::string speech16k((std::istreambuf_iterator<char>(ref_in)), {});
    const double correlation = speech_correlation(samples_of(speech16k), samples_of(c.audio));
    RecordProperty("speech_correlation_permille", int(correlation * 1000));
    EXPECT_GT(correlation, 0.9);
    // Nothing captured before the Stop is missing at the end: the microphone gives whole periods
    // of 1024 frames at 48 kHz, so the hub holds floor(1024 k / 3) samples for some k (the last
    // partial block and the resampler's delay included).
    const long long received = c.audio_bytes / 2;
    const long long periods = (received * 3 + 1023) / 1024;
    EXPECT_EQ(received, periods * 1024 / 3) << "samples received: " << received;

    // Notifications: start, one per final text with its elapsed time, stop. The worker shows the
    // last one after its final window message: they are read now that the worker has ended.
    const auto shown = notify.shown();
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.front(), std::make_pair(std::string("ZYQ Recording"),
                                            std::string("Voice recording started. Press Ctrl+F11 to stop.")));
    EXPECT_THAT(shown, Contains(std::make_pair(std::string("ZYQ Recording"), std::string("Voice recording stopped."))));
    bool final_shown = false;
    for (auto& [summary, body] : shown) {
        if (summary == "Recognition" && body.rfind("c1 u1 \u2022 ", 0) == 0 && body.ends_with(" sec")) final_shown = true;
    }
    EXPECT_TRUE(final_shown);
    for (auto& call : notify.calls()) {
        ASSERT_EQ(call.size(), 10u);
        if (call[8] == "Recognition") {
            EXPECT_EQ(call[3], "low");
        }
    }
    EXPECT_EQ(g_log->count("Stop signal received, ending recording session"), 1u);
}

TEST_F(RecordingE2e, EndSentenceLanguageSwitchAndCloseMessageKeepEveryFinalText) {
    TestHub hub([](int conn) {
        HubScript s{.final_every = 25};
        if (conn == 3) s.close_message_after = 60;
        return s;
    });
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 60)));
    rig.control.write(app::control::EndSentence{});
    ASSERT_TRUE(hub.wait(items_at_least(2, 60)));
    rig.control.write(app::control::RestartWithLanguage{"en-US"});
    // Connection 3 is closed by the hub's close message; the session goes on with a fourth.
    ASSERT_TRUE(hub.wait(items_at_least(4, 30)));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.typed_text("c4 last"));
    ASSERT_TRUE(rig.typed_text("c2 last"));
    ASSERT_TRUE(rig.typed_text("c1 last"));
    rig.finish();

    // Every final text the hub sent was pasted once.
    EXPECT_EQ(sorted(rig.typed()), sorted(hub.finals_sent()));
    const auto conns = hub.connections();
    ASSERT_EQ(conns.size(), 4u);
    EXPECT_EQ(conns[0].language, "ru-RU");
    EXPECT_EQ(conns[1].language, "ru-RU");
    EXPECT_EQ(conns[2].language, "en-US");
    EXPECT_EQ(conns[3].language, "en-US");  // the close message kept the new language
    std::set<std::string> ids;
    for (auto& c : conns) ids.insert(c.stream_id);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_TRUE(conns[0].completed && conns[1].completed && conns[3].completed);

    auto statuses = rig.statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Reconnecting..."), 3);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connected - Recording..."), 4);
    EXPECT_EQ(g_log->count("End sentence signal received, flushing and reconnecting"), 1u);
    EXPECT_EQ(g_log->count("Language switch signal received: en-US"), 1u);
    EXPECT_EQ(g_log->count("Disconnected: Some(\"Stream ended by hub\")"), 1u);
    // Capture ran through every reconnect: stopped once by the session, once by the worker.
    EXPECT_EQ(g_log->count("Audio capture stopped"), 2u);
}

TEST_F(RecordingE2e, RussianTexts) {
    TestHub hub(HubScript{.interim_every = 5, .final_every = 20});
    WorkerRig rig(false, fast_options(hub), test_settings());
    rig.start();
    ASSERT_TRUE(rig.typed_text("c1 u1"));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    rig.typed_text("c1 last");
    rig.finish();
    const auto statuses = rig.statuses();
    EXPECT_EQ(statuses[0], "Подключение к серверу...");
    EXPECT_EQ(statuses[1], "Подключено — Идёт запись...");
    EXPECT_THAT(statuses, Contains("Распознавание..."));
    EXPECT_THAT(statuses, Contains("Распознано"));
    EXPECT_EQ(statuses.back(), "Готово");
    bool final_shown = false;
    for (auto& [summary, body] : notify.shown()) {
        if (summary == "Распознавание" && body.rfind("c1 u1 \u2022 ", 0) == 0 && body.ends_with(" сек")) final_shown = true;
    }
    EXPECT_TRUE(final_shown);
}

// End sentence followed at once by Stop: the recording stops and the first connection's last
// text is kept. Whether the session saw the end sentence before the Stop replaced it is a
// matter of timing, so a second connection may have been opened (and ended) meanwhile.
TEST_F(RecordingE2e, EndSentenceThenStopStopsAndKeepsTheLastText) {
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 10)));
    rig.control.write(app::control::EndSentence{});
    rig.control.write(app::control::Stop{});
    ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
    ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's, after it has cleared the flag
    ASSERT_TRUE(rig.typed_text("c1 last"));
    EXPECT_LE(hub.connections().size(), 2u);
    EXPECT_FALSE(rig.active->load());
}

// A Stop followed, before the session wakes, by another control write (one UI tick can apply
// a tray Stop and a hotkey event together): the Stop is never overwritten.
TEST_F(RecordingE2e, StopIsNeverOverwrittenByALaterControlWrite) {
    const std::vector<std::pair<const char*, app::ControlSignal>> cases = {
        {"end sentence", app::control::EndSentence{}},
        {"language switch", app::control::RestartWithLanguage{"en-US"}},
        {"continue", app::control::Continue{}},
    };
    for (const auto& [name, after] : cases) {
        SCOPED_TRACE(name);
        g_log->clear();
        TestHub hub(HubScript{});
        WorkerRig rig(true, fast_options(hub), test_settings(false));
        rig.start();
        ASSERT_TRUE(hub.wait(items_at_least(1, 5)));
        rig.control.write(app::control::Stop{});
        rig.control.write(after);
        const bool ended = rig.recording_state_seen(false, 10s) && rig.recording_state_seen(false, 10s);
        EXPECT_TRUE(ended);
        if (!ended) rig.stop();  // so that the worker can be ended
        EXPECT_EQ(hub.connections().size(), 1u);
        EXPECT_EQ(g_log->count("Stop signal received, ending recording session"), 1u);
        EXPECT_THAT(rig.statuses(), ::testing::Not(Contains("Reconnecting...")));
    }
}

// Hotkey and record button pressed together queue two starts; once the user has stopped the
// recording, the second start does not begin another one. A start made after the stop does.
TEST_F(RecordingE2e, StartQueuedBeforeTheStopIsDropped) {
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    rig.start();
    for (int conn = 1; conn <= 2; ++conn) {
        ASSERT_TRUE(hub.wait(items_at_least(conn, 5)));
        rig.stop();
        ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
        ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's
        if (conn == 1) rig.start();
    }
    rig.stop();  // ends an unwanted third recording at once, should one start
    rig.finish();
    EXPECT_EQ(g_log->count("Recording worker: starting session"), 2u);
    EXPECT_EQ(hub.connections().size(), 2u);
}

// A Stop written at once after the start, before or after the session has looked at the
// cell, ends the recording.
TEST_F(RecordingE2e, StopRightAfterStartEndsTheRecording) {
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    EXPECT_LE(hub.connections().size(), 1u);
    EXPECT_EQ(rig.statuses().back(), "Ready");
    EXPECT_FALSE(rig.active->load());
}

// Settings and sign-in changed during a recording apply from the next one.
TEST_F(RecordingE2e, ChangesDuringARecordingApplyToTheNext) {
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 5)));
    rig.settings.write([](settings::AppSettings& s) { s.selected_language = "de-DE"; });
    rig.sign_in.write([](auto& t) { t = token_storage::StoredTokens{"tok-1", {}, std::nullopt, {}, {}}; });
    ASSERT_TRUE(hub.wait(items_at_least(1, 15)));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(2, 5)));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    const auto conns = hub.connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0].language, "ru-RU");
    EXPECT_THAT(conns[0].url, ::testing::EndsWith("/VoiceHub"));
    EXPECT_EQ(conns[1].language, "de-DE");
    EXPECT_THAT(conns[1].url, ::testing::EndsWith("/VoiceHub?access_token=tok-1"));
}

TEST_F(RecordingE2e, ClosedTyperQueueOnlyWarns) {
    TestHub hub(HubScript{.final_every = 10});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.typer.close();
    rig.start();
    ASSERT_TRUE(g_log->wait_for("Failed to type text: Failed to send type command", 2));
    ASSERT_TRUE(rig.status_seen("Recognized"));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    EXPECT_EQ(rig.statuses().back(), "Ready");
}

// "Complete" ends the session; what the hub still sends on that connection is pasted.
TEST_F(RecordingE2e, CompleteFromTheHubEndsTheRecording) {
    TestHub hub(HubScript{.final_every = 10, .complete_after = 25});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.typed_text("c1 after complete"));
    EXPECT_EQ(rig.typed(), hub.finals_sent());
    EXPECT_EQ(rig.statuses().back(), "Ready");
    EXPECT_EQ(g_log->count("Recognition completed"), 1u);
    EXPECT_EQ(hub.connections().size(), 1u);
}

// A web API at a loopback name with a final dot over https: its hub's certificate, made for the
// name, is taken as libcurl takes the web API's, and the recording is typed.
TEST_F(RecordingE2e, HttpsBaseAtALoopbackNameWithAFinalDotRecordsAndTypes) {
    const auto pki = make_test_pki();
    ASSERT_TRUE(pki) << "openssl failed";
    setenv("SSL_CERT_FILE", pki->ca_file.toLocal8Bit().constData(), 1);
    TestHub hub(TestHubOptions{.cert_file = pki->server_cert_file,
                               .key_file = pki->server_key_file,
                               .script = [](int) { return HubScript{.final_every = 10}; }});
    auto options = fast_options(hub);
    options.api_base_url = "https://api.localhost.:" + std::to_string(hub.port());
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(rig.status_seen("Connected - Recording...")) << ::testing::PrintToString(rig.statuses());
    ASSERT_TRUE(rig.typed_text("c1 u1"));
    rig.stop();
    ASSERT_TRUE(rig.typed_text("c1 last"));
    ASSERT_EQ(hub.connections().size(), 1u);
    EXPECT_EQ(hub.connections()[0].url, "wss://api.localhost:" + std::to_string(hub.port()) + "/VoiceHub");
    unsetenv("SSL_CERT_FILE");
}

// A hub that answers each end of stream with its last final text and "Complete" at once, and
// leaves the close to the client: each "Complete" releases the texts behind its connection, so
// the next sentence's texts are typed as they come, long before the first connection's limit,
// and the text that answers Stop at once. No connection waits for its limit.
TEST_F(RecordingE2e, EveryDroppedConnectionIsReadAtOnce) {
    TestHub hub(HubScript{.final_every = 20, .complete_after_last = true});
    auto options = fast_options(hub);
    options.timings.drain = 6000ms;
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 30)));
    rig.control.write(app::control::EndSentence{});
    ASSERT_TRUE(rig.typed_text("c1 last"));
    ASSERT_TRUE(rig.typed_text("c2 u1"));
    const auto typed_at = std::chrono::steady_clock::now();
    const auto sent = hub.finals_sent();
    const auto sent_at = hub.finals_sent_at()[size_t(std::find(sent.begin(), sent.end(), "c2 u1") - sent.begin())];
    // Held for the first connection, it would have waited for its limit, 6 s from its end.
    EXPECT_LT(typed_at - sent_at, 2500ms) << "held behind a connection whose hub had finished";
    rig.stop();
    ASSERT_TRUE(rig.typed_text("c2 last"));
    rig.finish();
    auto in_order = hub.finals_sent();
    std::stable_partition(in_order.begin(), in_order.end(), [](const std::string& t) { return t.starts_with("c1 "); });
    EXPECT_EQ(rig.typed(), in_order);
    EXPECT_FALSE(g_log->mentions("Hub did not end the stream within"));
    EXPECT_FALSE(g_log->mentions("Stopped reading a dropped hub connection"));
}

// The hub answers the end of the first connection's stream only once the next connection's
// texts have come (the test releases it then): these are still typed after that answer, each
// final text once. Through the session (end sentence), the readers of a stopped recording
// (stop with both connections still open), and a new recording while those still read; when
// the answer never comes, the newer texts go when the first connection reaches its limit.
TEST_F(RecordingE2e, FinalTextsAreTypedInTheOrderOfTheirConnections) {
    enum class Path { EndSentence, Stop, NextRecording, Limit };
    const std::vector<std::pair<const char*, Path>> cases = {
        {"end sentence", Path::EndSentence},
        {"stop", Path::Stop},
        {"next recording", Path::NextRecording},
        {"limit", Path::Limit},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        g_log->clear();
        TestHub hub([](int conn) { return HubScript{.final_every = 20, .hold_completion = conn == 1}; });
        auto options = fast_options(hub);
        // The limit where it is the point, else far beyond the wait for the answer.
        options.timings.drain = path == Path::Limit ? 4000ms : 60000ms;
        WorkerRig rig(true, options, test_settings(false));
        rig.start();
        ASSERT_TRUE(rig.typed_text("c1 u2"));
        if (path == Path::NextRecording) {
            rig.stop();
            ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
            ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's
            rig.start();
        } else {
            rig.control.write(app::control::EndSentence{});
        }
        // The window has the next connection's texts while the first is still open.
        ASSERT_TRUE(g_log->wait_for("Recognized: c2 u2"));
        if (path == Path::Stop) {
            rig.stop();
            ASSERT_TRUE(g_log->wait_for("Recognized: c2 last"));
        }
        if (path == Path::Limit) {
            ASSERT_TRUE(rig.typed_text("c2 u1", 20s));
            EXPECT_GE(g_log->count("Hub did not end the stream within 4000 ms, closing the connection; a final text "
                                   "may have been lost") +
                          g_log->count("Stopped reading a dropped hub connection at its time limit; a final text may "
                                       "have been lost"),
                      1u)
                << "typed before the first connection reached its limit";
        } else {
            hub.release_completions();
            ASSERT_TRUE(rig.typed_text("c1 last"));
        }
        if (path != Path::Stop) rig.stop();
        ASSERT_TRUE(rig.typed_text("c2 last"));
        rig.finish();

        auto sent = hub.finals_sent();
        if (path != Path::Limit) {
            // The hub sent the next connection's texts before the first one's last.
            EXPECT_LT(std::find(sent.begin(), sent.end(), "c2 u1"), std::find(sent.begin(), sent.end(), "c1 last"));
        }
        std::stable_partition(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("c1 "); });
        EXPECT_EQ(rig.typed(), sent);
    }
}

// The hub answers the end of the first connection's stream with its last final text at once,
// 2.5 s late or never, and ends neither that connection nor the next; or it sends everything
// from a queue, a message every 300 ms, behind which its texts fall back, and ends each stream
// with its last final text and "Complete" (its WebSocket layer answers pings at once). The user
// stops the recording, or closes the program, soon after ending the sentence. The real typer,
// with its paste deadline 3 s after the Stop, pastes every final text that reached the program
// in time (a second before that deadline, or before the close), each once and each
// connection's in its own order, also when every paste takes 400 ms longer (the texts held
// for order then go at that pace, not at an idle desktop's). The first connection's texts come
// before the next one's unless its answer had not come when those had to go to be pasted in
// time: the log then says so, and none of them went sooner than 1 s after the Stop. Where the
// typer pastes slower than the queued hub's texts come, it is behind from the start: the last
// texts may miss the deadline, but only while it is busy to the end, and the two sentences
// never interleave (a text sent early would land at the back of its queue, behind the first
// connection's next ones).
enum class HubAnswer { AtOnce, Late, Never, QueuedThenComplete };
enum class UserAct { Stop, Close };
struct SoonAfterEndSentence {
    const char* name;
    HubAnswer answer;
    UserAct act;
    std::chrono::milliseconds after;
    // How late the focused window fetches each paste: a busy machine or a slow window.
    std::chrono::milliseconds window_takes = 0ms;
};

void PrintTo(const SoonAfterEndSentence& c, std::ostream* os) { *os << c.name; }

class AfterEndSentence : public RecordingE2e, public ::testing::WithParamInterface<SoonAfterEndSentence> {};

// Final texts "c<conn> u<k>", one every `every` on the stream items that come, whatever the pace
// of the sound; "c<conn> last" at the stream's end.
class FinalTextsEvery : public HubVoice {
public:
    explicit FinalTextsEvery(std::chrono::milliseconds every) : every_(every) {}
    std::optional<Line> on_item(int conn) override {
        const auto now = std::chrono::steady_clock::now();
        auto [it, first] = next_.try_emplace(conn, Next{now + every_, 0});
        if (first || now < it->second.at) return std::nullopt;
        it->second.at += every_;
        return Line{true, "c" + std::to_string(conn) + " u" + std::to_string(++it->second.count)};
    }
    std::optional<std::string> on_completion(int conn) override { return "c" + std::to_string(conn) + " last"; }

private:
    struct Next {
        std::chrono::steady_clock::time_point at;
        int count;
    };
    std::chrono::milliseconds every_;
    std::map<int, Next> next_;  // the hub's thread only
};

std::vector<std::string> of_connection(const std::vector<std::string>& texts, const std::string& conn) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (t.starts_with(conn + " ")) out.push_back(t);
    return out;
}

TEST_P(AfterEndSentence, NoTextIsLostAndTheOrderHoldsWhereTheAnswerComesInTime) {
    using Clock = std::chrono::steady_clock;
    const SoonAfterEndSentence c = GetParam();
    const bool queued = c.answer == HubAnswer::QueuedThenComplete;
    // Queued: a final text every 250 ms, a little faster than they go out.
    auto voice = queued ? std::make_shared<FinalTextsEvery>(250ms) : nullptr;
    TestHub hub([answer = c.answer, queued, voice](int conn) {
        return HubScript{.final_every = queued ? 0 : 20,
                         .complete_after_last = queued,
                         .close_after_last = false,
                         .hold_completion = conn == 1 && (answer == HubAnswer::Late || answer == HubAnswer::Never),
                         .voice = voice,
                         .send_pace = queued ? 300ms : 0ms};
    });
    app::SessionOptions options;  // the program's own limits
    options.api_base_url = hub.base_url();
    // The typer pastes slower than the queued hub's texts come.
    const bool behind = queued && c.window_takes > 0ms;
    WorkerRig rig(true, options, test_settings(false), audio::kDeviceOpenLimit, TyperKind::RealTyper, c.window_takes);
    rig.start();
    ASSERT_TRUE(rig.typed_text("c1 u2", 20s));
    // A sentence of 4 s, whose texts fall behind in the queued hub's queue.
    if (queued) std::this_thread::sleep_until(hub.connections().at(0).opened + 4s);
    rig.control.write(app::control::EndSentence{});
    const auto ended = Clock::now();
    const auto acted = ended + c.after;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> steps;
    if (c.answer == HubAnswer::Late) steps.emplace_back(ended + 2500ms, [&] { hub.release_completions(); });
    steps.emplace_back(acted, [&] { c.act == UserAct::Stop ? rig.stop() : rig.finish(); });
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, step] : steps) {
        std::this_thread::sleep_until(at);
        step();
    }
    if (c.act == UserAct::Stop) {
        ASSERT_TRUE(g_log->wait_for("Recognized: c2 last"));
        // Nothing of the stopped recording is pasted after its deadline.
        std::this_thread::sleep_until(acted + typer::kPasteAfterStop + 100ms);
        rig.finish();
    }

    const auto sent = hub.finals_sent();
    const auto sent_at = hub.finals_sent_at();
    const auto pasted = rig.typed();
    const auto pasted_at = rig.pasted_at();
    ASSERT_EQ(of_connection(sent, "c2").back(), "c2 last");
    // What must be pasted: every final text the hub sent a second or more before the paste
    // deadline, or before the close. One sent later (on a starved machine, the late answer)
    // may miss its deadline; if it is pasted, it is so in its place.
    const auto needed_by = c.act == UserAct::Stop ? acted + typer::kPasteAfterStop - 1s : acted;
    std::vector<std::string> needed;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent_at[i] < needed_by) needed.push_back(sent[i]);
    const auto sent_sorted = sorted(sent), pasted_sorted = sorted(pasted), needed_sorted = sorted(needed);
    EXPECT_TRUE(std::includes(sent_sorted.begin(), sent_sorted.end(), pasted_sorted.begin(), pasted_sorted.end()))
        << "only texts the hub sent, each once";
    if (!behind) {
        EXPECT_TRUE(std::includes(pasted_sorted.begin(), pasted_sorted.end(), needed_sorted.begin(), needed_sorted.end()))
            << "every text that reached the program in time";
    } else {
        // A text that missed the deadline found the typer busy from its arrival on: no second
        // without a paste under way.
        const auto deadline = acted + typer::kPasteAfterStop;
        const auto spans = rig.paste_spans();
        for (size_t i = 0; i < sent.size(); ++i) {
            if (std::find(pasted.begin(), pasted.end(), sent[i]) != pasted.end()) continue;
            auto busy_until = sent_at[i];
            for (const auto& span : spans) {
                if (span.began >= deadline) break;
                EXPECT_LT(span.began - busy_until, 1s) << sent[i] << " was dropped after the typer sat idle";
                busy_until = std::max(busy_until, std::max(span.began, span.ended));
            }
            EXPECT_LT(deadline - busy_until, 1s) << sent[i] << " was dropped after the typer sat idle";
        }
    }
    // `texts` in their order in `sent`, those that were pasted.
    const auto as_sent = [&](std::vector<std::string> texts) {
        std::erase_if(texts, [&](const std::string& t) { return std::find(pasted.begin(), pasted.end(), t) == pasted.end(); });
        return texts;
    };
    EXPECT_EQ(of_connection(pasted, "c1"), as_sent(of_connection(sent, "c1")));
    EXPECT_EQ(of_connection(pasted, "c2"), as_sent(of_connection(sent, "c2")));
    if (needed.size() == sent.size() && !behind) {
        EXPECT_FALSE(g_log->mentions("queued texts: the recording stopped more than 3 s ago"));
        EXPECT_FALSE(g_log->mentions("queued texts: the program is closing"));
    }
    // An answer that came before the next connection's texts is typed before them whatever
    // else happened, and so is one that came while the typer was never idle (the queued hub's);
    // a later one, unless they had to go first.
    if (c.answer == HubAnswer::AtOnce || queued || !g_log->mentions("final text ahead of an earlier hub connection")) {
        auto in_order = sent;
        std::stable_partition(in_order.begin(), in_order.end(), [](const std::string& t) { return t.starts_with("c1 "); });
        EXPECT_EQ(pasted, as_sent(in_order));
    }
    // Texts pasted ahead of the first connection's answer waited for it at least that long.
    if (c.act == UserAct::Stop) {
        for (size_t i = 0; i < pasted.size() && pasted[i] != "c1 last"; ++i) {
            if (pasted[i].starts_with("c2 ")) {
                EXPECT_GE(pasted_at[i], acted + 1s) << pasted[i] << " pasted before the first connection's answer";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hubs, AfterEndSentence,
    ::testing::Values(SoonAfterEndSentence{"AnswerAtOnce_Stop300ms", HubAnswer::AtOnce, UserAct::Stop, 300ms},
                      SoonAfterEndSentence{"AnswerAtOnce_Stop1s", HubAnswer::AtOnce, UserAct::Stop, 1000ms},
                      SoonAfterEndSentence{"AnswerAtOnce_Stop2s", HubAnswer::AtOnce, UserAct::Stop, 2000ms},
                      SoonAfterEndSentence{"AnswerAtOnce_Stop2600ms", HubAnswer::AtOnce, UserAct::Stop, 2600ms},
                      SoonAfterEndSentence{"AnswerLate_Stop300ms", HubAnswer::Late, UserAct::Stop, 300ms},
                      SoonAfterEndSentence{"AnswerLate_Stop1s", HubAnswer::Late, UserAct::Stop, 1000ms},
                      SoonAfterEndSentence{"AnswerLate_Stop2s", HubAnswer::Late, UserAct::Stop, 2000ms},
                      SoonAfterEndSentence{"AnswerLate_Stop2600ms", HubAnswer::Late, UserAct::Stop, 2600ms},
                      SoonAfterEndSentence{"NoAnswer_Stop300ms", HubAnswer::Never, UserAct::Stop, 300ms},
                      SoonAfterEndSentence{"NoAnswer_Stop1s", HubAnswer::Never, UserAct::Stop, 1000ms},
                      SoonAfterEndSentence{"NoAnswer_Stop2s", HubAnswer::Never, UserAct::Stop, 2000ms},
                      SoonAfterEndSentence{"NoAnswer_Stop2600ms", HubAnswer::Never, UserAct::Stop, 2600ms},
                      SoonAfterEndSentence{"QueuedThenComplete_Stop3s", HubAnswer::QueuedThenComplete, UserAct::Stop, 3000ms},
                      SoonAfterEndSentence{"SlowWindow_QueuedThenComplete_Stop3s", HubAnswer::QueuedThenComplete, UserAct::Stop, 3000ms, 400ms},
                      SoonAfterEndSentence{"SlowWindow_AnswerAtOnce_Stop1500ms", HubAnswer::AtOnce, UserAct::Stop, 1500ms, 400ms},
                      SoonAfterEndSentence{"AnswerAtOnce_Close2s", HubAnswer::AtOnce, UserAct::Close, 2000ms},
                      SoonAfterEndSentence{"NoAnswer_Close2s", HubAnswer::Never, UserAct::Close, 2000ms}),
    [](const ::testing::TestParamInfo<SoonAfterEndSentence>& info) { return std::string(info.param.name); });

// The texts of `sent` that were pasted, one connection's after another's ("c<conn> ...").
std::vector<std::string> in_connection_order(std::vector<std::string> sent, const std::vector<std::string>& pasted) {
    const auto conn = [](const std::string& t) { return std::stoi(t.substr(1)); };
    std::stable_sort(sent.begin(), sent.end(), [&](const auto& a, const auto& b) { return conn(a) < conn(b); });
    std::erase_if(sent, [&](const std::string& t) { return std::find(pasted.begin(), pasted.end(), t) == pasted.end(); });
    return sent;
}

// The early texts the rule allows, and no others: a text of the `newer` connection typed before
// the last of the `older` one went ahead of it, so the log has a line for it, the k-th for the
// k-th such text, and the typer was idle then: the paste before it had ended when the line was
// written.
void expect_early_texts_only_as_the_rule_allows(const std::vector<std::string>& pasted,
                                                const std::vector<PasteRecorder::Span>& spans,
                                                const std::string& older, const std::string& newer) {
    const auto older_last = std::find_if(pasted.rbegin(), pasted.rend(),
                                         [&](const std::string& t) { return t.starts_with(older + " "); });
    std::vector<std::string> early;
    for (auto it = pasted.begin(); older_last != pasted.rend() && it != older_last.base(); ++it)
        if (it->starts_with(newer + " ")) early.push_back(*it);
    std::vector<std::chrono::steady_clock::time_point> lines;
    for (const auto& e : g_log->events())
        if (e.message.find("final text ahead of an earlier hub connection") != std::string::npos) lines.push_back(e.at);
    ASSERT_EQ(early.size(), lines.size()) << "texts typed ahead of the older connection's last, and lines saying so";
    for (size_t k = 0; k < early.size(); ++k) {
        const auto span = std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.text == early[k]; });
        ASSERT_NE(span, spans.end());
        if (span != spans.begin()) {
            EXPECT_LT((span - 1)->ended, lines[k]) << early[k] << " went into a busy typer";
        }
    }
}

// Held texts are timed by what the recent pastes take in all, and a paste given up seconds
// before is not among them. The hub answers the end of the first sentence's stream late, then
// says "Complete".
// - The window takes 1.5 s longer to take every third paste, however quick the machine makes
//   the rest; the hub says a final text every 1.25 s; the user ends the sentence 6 s in, the
//   answer comes 4.5 s later, and the user stops as it comes. Timed at the typical paste (a
//   quick one), or at their mean alone, the held texts waited for the answer and the last ones
//   missed the paste deadline: two slow pastes fell among the last four.
// - The window that had the focus a recording earlier never took its paste, given up after
//   3 s; 8 s later, in a window that takes pastes at once, the user speaks 1.5 s, ends the
//   sentence and stops 1.5 s later; its answer comes 0.8 s late. No text goes early.
// Every text is typed, each connection's in order; a newer one goes ahead of the older answer
// only as the rule allows, and so on any machine, whatever its pastes take.
TEST_F(RecordingE2e, HeldTextsAreTimedByWhatTheRecentPastesTake) {
    using Clock = std::chrono::steady_clock;
    enum class Case { OneSlowPasteInThree, GivenUpPasteBefore };
    for (Case c : {Case::OneSlowPasteInThree, Case::GivenUpPasteBefore}) {
        SCOPED_TRACE(int(c));
        g_log->clear();
        const bool slow = c == Case::OneSlowPasteInThree;
        const int first = slow ? 1 : 2;  // the sentence answered late
        auto voice = std::make_shared<FinalTextsEvery>(slow ? 1250ms : 500ms);
        TestHub hub([voice, first](int conn) {
            return HubScript{.complete_after_last = true,
                             .close_after_last = false,
                             .hold_completion = conn == first,
                             .voice = voice};
        });
        app::SessionOptions options;  // the program's own limits
        options.api_base_url = hub.base_url();
        const auto window = slow ? WindowTakes::Schedule([](size_t paste) { return std::optional(paste % 3 == 1 ? 1500ms : 0ms); })
                                 : WindowTakes::Schedule([](size_t paste) {
                                       return paste == 0 ? std::nullopt : std::optional(0ms);
                                   });
        WorkerRig rig(true, options, test_settings(false), audio::kDeviceOpenLimit, TyperKind::RealTyper,
                      WindowTakes(window));
        if (c == Case::GivenUpPasteBefore) {
            rig.start();
            ASSERT_TRUE(rig.typed_text("c1 u1", 20s));
            rig.stop();
            ASSERT_TRUE(g_log->wait_for("Pasted text not taken by the focused window within 3 s, it may be lost (1 so far)"));
            ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
            ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's
            std::this_thread::sleep_for(8s);
        }
        rig.start();
        ASSERT_TRUE(hub.wait([first](const auto& v) { return int(v.size()) >= first; }));
        std::this_thread::sleep_until(hub.connections().at(size_t(first - 1)).opened + (slow ? 6000ms : 1500ms));
        rig.control.write(app::control::EndSentence{});
        const auto ended = Clock::now();
        std::this_thread::sleep_until(ended + (slow ? 4500ms : 800ms));
        hub.release_completions();
        std::this_thread::sleep_until(ended + (slow ? 4500ms : 1500ms));
        rig.stop();
        const auto stopped = Clock::now();
        const std::string conn = "c" + std::to_string(first), next = "c" + std::to_string(first + 1);
        ASSERT_TRUE(g_log->wait_for("Recognized: " + next + " last"));
        // What began before the deadline has been pasted by then, a slow paste included.
        std::this_thread::sleep_until(stopped + typer::kPasteAfterStop + 2s);
        rig.finish();

        auto sent = hub.finals_sent();
        auto pasted = rig.typed();
        // This recording's.
        const auto other = [&](const std::string& t) { return !t.starts_with(conn + " ") && !t.starts_with(next + " "); };
        std::erase_if(sent, other);
        std::erase_if(pasted, other);
        EXPECT_EQ(sorted(pasted), sorted(sent)) << "every text, each once";
        EXPECT_EQ(of_connection(pasted, conn), of_connection(sent, conn));
        EXPECT_EQ(of_connection(pasted, next), of_connection(sent, next));
        if (slow) {
            expect_early_texts_only_as_the_rule_allows(pasted, rig.paste_spans(), conn, next);
        } else {
            EXPECT_EQ(pasted, in_connection_order(sent, pasted));
            EXPECT_FALSE(g_log->mentions("final text ahead of an earlier hub connection"));
        }
    }
}

// The hub's "Complete" says it has finished the stream: the next connection's texts wait for
// that connection no longer, however long its close then takes. On the live connection (the
// recording ends and the next one starts at once; the hub leaves that connection open, so the
// client waits out its close limit), and on a dropped one whose route has stopped taking data
// (its close frame waits in full buffers up to the flush limit), read by the session (end
// sentence) or by the readers of the stopped recording (stop, then a new recording).
TEST_F(RecordingE2e, TheHubsCompleteReleasesTheNextTextsAtOnce) {
    using Clock = std::chrono::steady_clock;
    enum class Where { Live, DroppedBySession, DroppedByReaders };
    for (Where where : {Where::Live, Where::DroppedBySession, Where::DroppedByReaders}) {
        SCOPED_TRACE(int(where));
        g_log->clear();
        // Slow enough that no stop could leave too little time to paste what waits meanwhile.
        auto voice = std::make_shared<FinalTextsEvery>(500ms);
        TestHub hub([where, voice](int conn) {
            if (conn == 1 && where == Where::Live)
                return HubScript{.final_every = 20, .complete_after = 40, .close_after_last = false};
            if (conn == 1) return HubScript{.final_on_completion = false, .stop_reading_after = 20};
            return HubScript{.final_on_completion = false, .voice = voice};
        });
        auto options = fast_options(hub);
        // Both far beyond the bound below: only "Complete" can release the texts in time.
        options.timings.drain = 30000ms;
        options.timings.close_flush = 10000ms;
        WorkerRig rig(true, options, test_settings(false));
        rig.start();
        Clock::time_point completed;
        if (where == Where::Live) {
            ASSERT_TRUE(rig.recording_state_seen(false));  // the session's
            ASSERT_TRUE(rig.recording_state_seen(false));  // the worker's
            completed = Clock::now();
            rig.start();
        } else {
            ASSERT_TRUE(hub.wait(items_at_least(1, 20)));
            // A second and a half of sound has gone nowhere: the client's buffers are full.
            ASSERT_TRUE(hub.wait_route_full(1, 1500ms));
            if (where == Where::DroppedBySession) {
                rig.control.write(app::control::EndSentence{});
            } else {
                rig.stop();
                ASSERT_TRUE(rig.recording_state_seen(false));
                ASSERT_TRUE(rig.recording_state_seen(false));
                rig.start();
            }
        }
        ASSERT_TRUE(g_log->wait_for("Recognized: c2 u2"));
        if (where != Where::Live) {
            completed = Clock::now();
            hub.send_text_on(1, R"({"type":1,"target":"Complete","arguments":[]})" + std::string(1, '\x1e'));
        }
        ASSERT_TRUE(rig.typed_text("c2 u2", 30s));
        const auto sent = hub.finals_sent();
        const auto sent_at = hub.finals_sent_at()[size_t(std::find(sent.begin(), sent.end(), "c2 u2") - sent.begin())];
        EXPECT_LT(Clock::now() - std::max(completed, sent_at), 4s) << "held until the first connection's close";
        rig.stop();
        rig.finish();
        const auto typed = rig.typed();
        EXPECT_EQ(of_connection(typed, "c2"), of_connection(hub.finals_sent(), "c2"));
    }
}

// The hub ends a stream with its close message on a route that has stopped taking data: the
// session reconnects at once, and the old connection's close frame, stuck behind the full
// buffers until the flush limit (10 s here), never holds the loop that forwards the audio to the
// new one.
TEST_F(RecordingE2e, AHubCloseMessageOnAStalledRouteNeverHoldsTheAudio) {
    TestHub hub([](int conn) {
        return conn == 1 ? HubScript{.final_on_completion = false, .stop_reading_after = 20}
                         : HubScript{.final_on_completion = false};
    });
    auto options = fast_options(hub);
    options.timings.close_flush = 10000ms;
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 20)));
    // A second and a half of sound has gone nowhere: the client's buffers are full.
    ASSERT_TRUE(hub.wait_route_full(1, 1500ms));
    hub.send_text_on(1, R"({"type":7,"error":"Stream ended by hub"})" + std::string(1, '\x1e'));
    ASSERT_TRUE(hub.wait([](const auto& v) { return v.size() >= 2; }));
    const auto opened = hub.connections().at(1).opened;
    EXPECT_TRUE(hub.wait(items_at_least(2, 50), 6s)) << "no audio while the old connection's close went out";
    EXPECT_LT(std::chrono::steady_clock::now() - opened, 6s);
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false, 10s));
    EXPECT_EQ(g_log->count("Disconnected: Some(\"Stream ended by hub\")"), 1u);
}

// --- faults ---

// A hub message over the size limit closes its connection (1009) before it is held: the text
// reaches neither the window, the log nor the typer, and the recording goes on on a new
// connection, as after any close, where a text of the largest size gets through whole.
TEST_F(RecordingE2e, HubMessageOverTheSizeLimitIsDroppedAndTheRecordingGoesOn) {
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(rig.status_seen("Connected - Recording..."));
    hub.send_final(std::string(1 << 20, 'x'));
    ASSERT_TRUE(hub.wait([](const auto& c) { return c.size() >= 2; })) << "no reconnect";
    ASSERT_TRUE(rig.status_seen("Connected - Recording..."));
    const size_t overhead =
        nlohmann::json({{"type", 1}, {"target", "Recognized"}, {"arguments", {""}}}).dump().size() + 1;
    const std::string largest(signalr::kMaxHubMessageBytes - overhead, 'w');
    hub.send_final(largest);
    EXPECT_TRUE(rig.typed_text(largest));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    rig.finish_and_collect();
    EXPECT_THAT(rig.recognized_texts(), Contains(largest));
    for (const auto& t : rig.typed()) EXPECT_EQ(t.find("xxxx"), std::string::npos);
    for (const auto& t : rig.recognized_texts()) EXPECT_EQ(t.find("xxxx"), std::string::npos);
    EXPECT_EQ(g_log->everything().find("xxxx"), std::string::npos);
    EXPECT_EQ(g_log->count("Reconnecting to SignalR (same language)"), 1u);
    EXPECT_TRUE(g_log->mentions("Hub connection closed with code 1009"));
}

TEST_F(RecordingE2e, HubRefusesTheUpgrade) {
    TestHub hub(HubScript{.refuse_upgrade = true});
    WorkerRig rig(true, fast_options(hub), test_settings());
    rig.start();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    rig.finish_and_collect();
    EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"Connecting to server...",
                                                          "Error: Failed to connect to WebSocket"}));
    EXPECT_FALSE(rig.active->load());
}

// The window gets the recognised texts as the hub sent them, and status lines without control
// characters: a handshake refused with an error (its reply ends in the record separator), then
// interim and final texts with escapes and line breaks in them. The typer gets the final text
// as it came and cleans it itself.
TEST_F(RecordingE2e, TextsReachTheWindowAsSentAndStatusesWithoutControlCharacters) {
    {
        TestHub hub(HubScript{.handshake_error = "Protocol not supported"});
        WorkerRig rig(true, fast_options(hub), test_settings(false));
        rig.start();
        ASSERT_TRUE(rig.recording_state_seen(false));
        ASSERT_TRUE(rig.recording_state_seen(false));
        rig.finish_and_collect();
        EXPECT_EQ(rig.statuses().back(), "Error: Handshake failed: {\"error\":\"Protocol not supported\"}");
    }
    TestHub hub(HubScript{});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(rig.status_seen("Connected - Recording..."));
    const std::string interim = "on\x1b[2Je\nt";
    hub.send_interim(interim);
    ASSERT_TRUE(rig.status_seen("Recognizing..."));
    EXPECT_EQ(rig.recognized_texts().back(), interim);
    const std::string sent = "one\ttwo\x1b[2J\x07\u0085three\r\nfour";
    hub.send_final(sent);
    ASSERT_TRUE(rig.status_seen("Recognized"));
    EXPECT_EQ(rig.recognized_texts().back(), sent);
    EXPECT_TRUE(rig.typed_text(sent));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
}

TEST_F(RecordingE2e, HubDropsTheConnectionMidStream) {
    TestHub hub(HubScript{.final_every = 20, .drop_after = 50});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    rig.finish_and_collect();
    EXPECT_EQ(rig.typed(), (std::vector<std::string>{"c1 u1", "c1 u2"}));
    const auto statuses = rig.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().rfind("Error: ", 0), 0u) << statuses.back();
    EXPECT_EQ(hub.connections().size(), 1u);
}

// Every stream is closed at once: reconnects slow down, and Stop ends the session during a pause.
TEST_F(RecordingE2e, HubClosingEveryStreamAtOnceIsRetriedWithBackOff) {
    TestHub hub(HubScript{.close_at_once = true});
    auto options = fast_options(hub);
    options.timings.backoff_first = 200ms;
    options.timings.backoff_max = 30000ms;
    // Every stream counts as short however slowly a loaded machine runs it.
    options.timings.short_connection = 2000ms;
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait([](auto& v) { return v.size() >= 4; }));
    const auto conns = hub.connections();
    const std::chrono::milliseconds expected[] = {200ms, 400ms, 800ms};
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_GE(conns[i].opened - conns[i - 1].opened, expected[i - 1] - 20ms) << i;
    }
    // Pauses go on doubling: the sixth reconnect starts a pause of 6.4 s.
    ASSERT_TRUE(g_log->wait_for("Reconnecting to SignalR (same language)", 6, 30s));
    const auto before = std::chrono::steady_clock::now();
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_TRUE(rig.recording_state_seen(false));
    EXPECT_EQ(hub.connections().size(), 6u);
    EXPECT_EQ(rig.statuses().back(), "Ready");
}

// A connection that lasted long enough resets the pause to none, then to the first step.
TEST_F(RecordingE2e, BackOffResetsAfterASteadyConnection) {
    TestHub hub([](int conn) { return HubScript{.close_at_once = conn != 4}; });
    auto options = fast_options(hub);
    // Far apart, so that a loaded machine's delays never blur them.
    options.timings.backoff_first = 200ms;
    options.timings.backoff_max = 5000ms;
    options.timings.short_connection = 1000ms;
    options.timings.steady_connection = 1500ms;
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    // The fourth connection is ended by the hub once it has lasted over the steady time (its
    // item count says nothing of that: audio captured during the pauses arrives at once).
    ASSERT_TRUE(hub.wait([](auto& v) {
        return v.size() >= 4 && std::chrono::steady_clock::now() - v[3].opened >= 1700ms;
    }));
    hub.send_text(std::string(R"({"type":7,"error":"Stream ended by hub"})") + '\x1e');
    ASSERT_TRUE(hub.wait([](auto& v) { return v.size() >= 6; }));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    const auto c = hub.connections();
    EXPECT_GE(c[3].opened - c[2].opened, 800ms - 20ms);   // 200, 400, 800 ...
    EXPECT_LT(c[5].opened - c[4].opened, 1500ms);         // 200 ms again, not 1600
    EXPECT_GE(c[5].opened - c[4].opened, 200ms - 20ms);
}

// The user's own quick reconnects are not slowed down.
TEST_F(RecordingE2e, QuickEndSentencesReconnectAtOnce) {
    TestHub hub(HubScript{});
    auto options = fast_options(hub);
    // A pause, were there one, would far outlast the wait below.
    options.timings.backoff_first = 20000ms;
    options.timings.backoff_max = 20000ms;
    options.timings.short_connection = 2000ms;
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 1)));
    for (int conn = 2; conn <= 3; ++conn) {
        rig.control.write(app::control::EndSentence{});
        ASSERT_TRUE(hub.wait(items_at_least(conn, 1), 8s)) << conn;
    }
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.typed_text("c2 last"));
}

// A hub that stops reading fills the connection's queue; Stop is still honoured.
TEST_F(RecordingE2e, StopIsHonouredWhenTheHubStopsReading) {
    SpeechMic fast_mic(0);  // as fast as capture reads: the stalled connection fills quickly
    TestHub hub(HubScript{.stall_after = 20});
    auto options = fast_options(hub);
    WorkerRig rig(true, options, test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 20)));
    ASSERT_TRUE(g_log->wait_for("Starting/reconnecting recording: ru-RU, 1000ms"));
    std::this_thread::sleep_for(2s);  // let the queues fill up
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false, 10s));
    ASSERT_TRUE(rig.recording_state_seen(false, 10s));
    EXPECT_EQ(rig.statuses().back(), "Ready");
    hub.thaw();
}

// The program closing right after a Stop: the hub that stopped reading never answers the end
// of the stream, and the worker does not wait out the connection's time limit for it.
TEST_F(RecordingE2e, ClosingCutsTheReadingOfAStalledHubShort) {
    TestHub hub(HubScript{.stall_after = 20});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait(items_at_least(1, 20)));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false, 10s));
    rig.finish();
    EXPECT_EQ(g_log->count("Stopped reading a dropped hub connection: the program is closing; a final text may "
                           "have been lost"),
              1u);
    EXPECT_EQ(g_log->count("Stopped reading a dropped hub connection at its time limit; a final text may have "
                           "been lost"),
              0u);
    hub.thaw();
}

TEST_F(RecordingE2e, StopIsHonouredWhileTheHubNeverAnswersTheHandshake) {
    TestHub hub(HubScript{.silent = true});
    WorkerRig rig(true, fast_options(hub), test_settings(false));
    rig.start();
    ASSERT_TRUE(hub.wait([](auto& v) { return v.size() == 1; }));
    std::this_thread::sleep_for(200ms);
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false, 5s));
    ASSERT_TRUE(rig.recording_state_seen(false, 5s));
    EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"Connecting to server...", "Ready"}));
}

// A recording without any final text looks forgotten at the first monitor tick; Continue
// clears the warning.
TEST_F(RecordingE2e, ForgottenRecordingWarningAndContinue) {
    TestHub hub(HubScript{});
    auto options = fast_options(hub);
    options.timings.monitor_tick = 300ms;
    auto s = test_settings(false);
    s.auto_stop_config.min_session_duration_secs = 0;
    s.auto_stop_config.play_sound = false;
    s.auto_stop_config.warning_countdown_secs = 17;
    WorkerRig rig(true, options, s);
    rig.start();
    ASSERT_TRUE(rig.ui_until([](const app::UiMessage& m) {
        return m == app::UiMessage(msg::ShowForgottenWarning{17});
    }));
    EXPECT_EQ(g_log->count("Forgotten recording pattern detected, showing warning"), 1u);
    rig.control.write(app::control::Continue{});
    ASSERT_TRUE(g_log->wait_for("Quality monitor warning reset"));
    rig.stop();
    ASSERT_TRUE(rig.recording_state_seen(false));
}

TEST_F(RecordingE2e, CaptureDeviceDisappearsEndsWithAnError) {
    TestHub hub(HubScript{});
    auto s = test_settings(false);
    s.selected_device_id = "dyingmic";
    WorkerRig rig(true, fast_options(hub), s);
    rig.start();
    ASSERT_TRUE(rig.recording_state_seen(false));
    ASSERT_TRUE(rig.recording_state_seen(false));
    // The stream is still completed; ending the worker then closes what is left of it.
    ASSERT_TRUE(hub.wait([](auto& v) { return v.size() == 1 && v[0].completed; }));
    rig.finish_and_collect();
    EXPECT_EQ(rig.statuses().back(), "Error: Audio capture stopped: the input device failed");
    EXPECT_THAT(rig.statuses(), Contains("Connected - Recording..."));
    EXPECT_THAT(rig.statuses(), ::testing::Not(Contains("Ready")));
    EXPECT_EQ(g_log->count("Recording session error: Audio capture stopped: the input device failed"), 1u);
}

}  // namespace
