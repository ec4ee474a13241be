// The real program's end: from the window manager's close until the process has ended, idle,
// while recording, with 300 texts queued for the typer, and while the identity server holds
// the start-up's token refresh without answering. Beside them, the same close of a bare Qt
// window (the text window): the floor of what a close costs on this machine.
//
// ZYQ_SHUTDOWN_RUNS: closes measured per case (5 unless set; the stalled case runs at most 3).
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "program_rig.h"
#include "stalled_identity.h"

namespace zyq::testing {
namespace {

using Clock = std::chrono::steady_clock;

int runs(int cap = 1 << 20) {
    const char* v = std::getenv("ZYQ_SHUTDOWN_RUNS");
    const int n = v && *v ? std::atoi(v) : 5;
    return std::max(1, std::min(n, cap));
}

// Closes the window titled `title` and waits for `process` to end: seconds, or a negative
// value when it did not end within two minutes.
double close_to_end(QProcess& process, const QString& title) {
    const auto t0 = Clock::now();
    if (QProcess::execute(binary_dir() + "/close_window", {title, "20"}) != 0) return -1;
    if (!process.waitForFinished(120000)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& state, std::vector<double> s) {
    if (s.empty()) return;
    std::sort(s.begin(), s.end());
    state.counters["median_ms"] = s[s.size() / 2] * 1000.0;
    state.counters["max_ms"] = s.back() * 1000.0;
}

// One case: `prepare` brings a started program into its state; false skips the run.
void measure(benchmark::State& state, const std::function<bool(ProgramRig&)>& prepare,
             const std::function<bool(ProgramRig&)>& before_start = {}) {
    std::vector<double> seconds;
    for (auto _ : state) {
        ProgramRig rig;
        if (before_start && !before_start(rig)) return state.SkipWithError("could not set the program up");
        if (!rig.start_program()) return state.SkipWithError("the program did not start");
        if (!prepare(rig)) return state.SkipWithError("the program did not reach the state measured");
        const double s = close_to_end(rig.program(), kProgramTitle);
        if (s < 0) return state.SkipWithError("the program did not end within two minutes");
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    report(state, seconds);
}

bool recording(ProgramRig& rig) {
    return press("ctrl+F11") && rig.hub().wait([](const auto& c) { return !c.empty() && c[0].items >= 10; });
}

void BM_CloseFloorBareQtWindow(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        QProcess window;
        window.start(binary_dir() + "/text_window", {"Bare window", "/dev/null"});
        if (!window.waitForStarted(10000) || find_window("Bare window").isEmpty())
            return state.SkipWithError("the text window did not start");
        const double s = close_to_end(window, "Bare window");
        if (s < 0) return state.SkipWithError("the text window did not end");
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    report(state, seconds);
}
BENCHMARK(BM_CloseFloorBareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs());

void BM_CloseToExitIdle(benchmark::State& state) {
    measure(state, [](ProgramRig&) { return true; });
}
BENCHMARK(BM_CloseToExitIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs());

void BM_CloseToExitWhileRecording(benchmark::State& state) { measure(state, recording); }
BENCHMARK(BM_CloseToExitWhileRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs());

// 300 final texts in a burst while the focused window takes the pastes.
void BM_CloseToExitWith300TextsQueued(benchmark::State& state) {
    measure(state, [](ProgramRig& rig) {
        if (!rig.start_sink() || !recording(rig)) return false;
        for (int k = 1; k <= 300; ++k) rig.hub().send_final("queued " + std::to_string(k));
        return rig.wait_typed("queued 1");
    });
}
BENCHMARK(BM_CloseToExitWith300TextsQueued)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs());

void BM_CloseToExitWithStalledIdentityServer(benchmark::State& state) {
    SilentServer stalled;
    if (!stalled.ok()) return state.SkipWithError("no stalled server");
    measure(state, [](ProgramRig& rig) { return rig.wait_for_log(kRefreshAttempt); },
            [&](ProgramRig& rig) { return stall_identity_server(rig, stalled); });
}
BENCHMARK(BM_CloseToExitWithStalledIdentityServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(runs(3));

}  // namespace
}  // namespace zyq::testing
