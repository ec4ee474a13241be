// The real program, end to end: start until the window is shown, CPU while idle with the
// 50 ms poll, resident memory after start, and a final text leaving the hub's socket until
// it is in another program's focused window.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "program_rig.h"

namespace zyq::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a top-level window with this title is mapped and viewable.
bool window_viewable(xcb_connection_t* c, const std::string& title) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return false;
    bool found = false;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attrs);
        if (!viewable) continue;
        auto* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (name) {
            std::string value(static_cast<const char*>(xcb_get_property_value(name)),
                              size_t(xcb_get_property_value_length(name)));
            found = value == title;
            std::free(name);
        }
    }
    std::free(tree);
    return found;
}

long clock_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double rss_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void BM_StartToWindowShown(benchmark::State& state) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    for (auto _ : state) {
        ProgramRig rig;
        const auto start = Clock::now();
        if (!rig.launch()) return state.SkipWithError("the program did not start");
        while (!window_viewable(c, kProgramTitle)) {
            if (Clock::now() - start > std::chrono::seconds(30)) return state.SkipWithError("no window");
            usleep(2000);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        rig.wait_for_log("Global hotkey service started");
        if (rig.close_and_wait() != 0) return state.SkipWithError("the program did not end cleanly");
    }
    xcb_disconnect(c);
}
BENCHMARK(BM_StartToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ZYQ_IDLE_SECONDS: how long the idle CPU is measured (60 unless set).
void BM_IdleCpuAndMemoryAfterStart(benchmark::State& state) {
    const int seconds = env_int("ZYQ_IDLE_SECONDS", 60);
    for (auto _ : state) {
        ProgramRig rig;
        if (!rig.start_program()) return state.SkipWithError("the program did not start");
        const pid_t pid = static_cast<pid_t>(rig.program().processId());
        // Let the start-up's own work (language list, update check, sign-in restore) settle.
        sleep(3);
        state.counters["rss_MB"] = rss_mb(pid);
        const long before = clock_ticks(pid);
        const auto t0 = Clock::now();
        sleep(static_cast<unsigned>(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = double(clock_ticks(pid) - before) / double(sysconf(_SC_CLK_TCK));
        state.counters["idle_cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["idle_seconds"] = wall;
        rig.close_and_wait();
    }
}
BENCHMARK(BM_IdleCpuAndMemoryAfterStart)->Unit(benchmark::kMillisecond)->Iterations(1);

// ZYQ_PASTES: how many final texts are measured (40 unless set).
void BM_FinalTextToFocusedWindow(benchmark::State& state) {
    ProgramRig rig;
    if (!rig.start_program() || !rig.start_sink()) return state.SkipWithError("the program did not start");
    if (!press("ctrl+F11") || !rig.hub().wait([](const auto& c) { return !c.empty() && c[0].items >= 10; }))
        return state.SkipWithError("no recording");
    std::vector<double> ms;
    int k = 0;
    for (auto _ : state) {
        const std::string text = "measured sentence " + std::to_string(++k);
        rig.hub().send_final(text);
        if (!rig.wait_typed(text, 1)) return state.SkipWithError("the text did not arrive");
        const auto arrived = Clock::now();
        const auto sent = rig.hub().finals_sent_at().back();
        const double s = std::chrono::duration<double>(arrived - sent).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    }
    press("ctrl+F11");
    rig.close_and_wait();
}
BENCHMARK(BM_FinalTextToFocusedWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(env_int("ZYQ_PASTES", 40));

}  // namespace
}  // namespace zyq::testing

// QProcess needs an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
