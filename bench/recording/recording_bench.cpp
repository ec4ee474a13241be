// A recording on loopback (ALSA speech at real-time pace, scripted hub on 127.0.0.1):
// - the time from a final text leaving the hub's socket to its TypeText on the typer queue;
// - the CPU time the recording costs per minute recorded.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <vector>

#include "recording_rig.h"
#include "support/test_hub.h"

namespace {

using namespace std::chrono;
using namespace zyq;
using namespace zyq::testing;

// Creates a QCoreApplication on the first call, and only when none exists yet. Later calls do
// nothing because the static is initialised once. argc and argv are statics so that they outlive
// the application, which keeps references to them.
void ensure_app() {
    static int argc = 1;
    static char name[] = "recording_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Settings for a bench session: device id "mic", recognition notifications off, and a recording
// reminder interval of 0 minutes.
settings::AppSettings bench_settings() {
    settings::AppSettings s;
    s.selected_device_id = "mic";
    s.show_recognition_notifications = false;
    s.recording_reminder_interval_minutes = 0;
    return s;
}

// Points the session's API base URL at the test hub, so the worker connects to it on loopback.
app::SessionOptions options_for(const TestHub& hub) {
    app::SessionOptions o;
    o.api_base_url = hub.base_url();
    return o;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// CPU time consumed so far by thread t, read from its own CPU clock. Returns 0 when that clock
// cannot be obtained.
double thread_cpu_seconds(pthread_t t) {
    clockid_t id;
    if (pthread_getcpuclockid(t, &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User plus system CPU time of the whole process, summed across all its threads.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void BM_FinalTextToTypeText(benchmark::State& state) {
    ensure_app();
    SpeechMic mic(1.0);
    FakeNotifySend notify;
    TestHub hub(HubScript{});
    WorkerRig rig(true, options_for(hub), bench_settings());
    rig.start();
    // The recording must be connected before timing starts; a single connection serves all 500
    // iterations.
    if (!rig.status_seen("Connected - Recording...", 10s)) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "t" + std::to_string(n++);
        hub.send_final(text);
        std::optional<typer::TyperJob> job;
        // Drains typer jobs until the TypeText carrying this iteration's text arrives. Other jobs,
        // and other texts, are skipped. recv_for returning nothing after 5 s leaves job empty.
        while ((job = rig.typer.recv_for(5s))) {
            auto* t = std::get_if<typer::TypeText>(&*job);
            if (t && t->text == text) break;
        }
        const auto got = steady_clock::now();
        if (!job) {
            state.SkipWithError("final text never reached the typer");
            return;
        }
        const auto sent_times = hub.finals_sent_at();
        // Each iteration sends exactly one final, so the n-th recorded send time belongs to this
        // text.
        if (sent_times.size() < static_cast<size_t>(n)) {
            state.SkipWithError("hub lost track of a sent text");
            return;
        }
        const auto sent = sent_times[static_cast<size_t>(n) - 1];
        const double us = duration<double, std::micro>(got - sent).count();
        micros.push_back(us);
        // Manual time makes the reported figure the socket-to-queue latency only, excluding the
        // send and the queue draining.
        state.SetIterationTime(us / 1e6);
        std::this_thread::sleep_for(2ms);
    }
    // Waits up to 10 s for the recording to report stopped, before the rig is torn down.
    rig.stop();
    rig.recording_state_seen(false, 10s);
    if (!micros.empty()) {
        state.counters["median_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
    }
}
BENCHMARK(BM_FinalTextToTypeText)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// Ten seconds of speech and silence with interim texts every 10 chunks and a final text every
// 50; the worker thread (the session's own loop) and the whole process (also capture, hub
// client, the test hub and the feeder) per minute recorded.
void BM_SessionCpuPerMinute(benchmark::State& state) {
    ensure_app();
    constexpr auto kRecord = 10s;
    for (auto _ : state) {
        SpeechMic mic(1.0);
        FakeNotifySend notify;
        TestHub hub(HubScript{.interim_every = 10, .final_every = 50});
        WorkerRig rig(true, options_for(hub), bench_settings());
        rig.start();
        if (!rig.status_seen("Connected - Recording...", 10s)) {
            state.SkipWithError("no connection");
            return;
        }
        const double worker0 = thread_cpu_seconds(rig.thread.native_handle());
        const double process0 = process_cpu_seconds();
        const auto t0 = steady_clock::now();
        std::this_thread::sleep_for(kRecord);
        const double worker1 = thread_cpu_seconds(rig.thread.native_handle());
        const double process1 = process_cpu_seconds();
        // Minutes come from the measured elapsed time rather than kRecord, because the sleep can
        // overrun. For example, 0.3 s of worker CPU over 10 s (1/6 minute) gives 1800 ms per
        // minute.
        const double minutes = duration<double>(steady_clock::now() - t0).count() / 60.0;
        rig.stop();
        rig.recording_state_seen(false, 10s);
        const auto conns = hub.connections();
        state.counters["session_thread_cpu_ms_per_min"] = (worker1 - worker0) * 1000 / minutes;
        state.counters["process_cpu_ms_per_min"] = (process1 - process0) * 1000 / minutes;
        // Stream items received on the first connection, or 0 when the hub saw none.
        state.counters["items_sent"] = conns.empty() ? 0 : conns[0].items;
    }
}
BENCHMARK(BM_SessionCpuPerMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
