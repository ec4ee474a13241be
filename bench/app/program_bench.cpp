// The real program, end to end: start until the window is shown (beside a minimal Qt Quick
// window, with a web API that refuses, one that lists at once and one that takes 2 s), CPU
// while idle with the
// 50 ms poll, resident memory after start, and a final text leaving the hub's socket until
// it is in another program's focused window.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>


#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "program_rig.h"
#include "support/process_memory.h"
#include "support/fake_http_server.h"

namespace zyq::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The top-level window with this title when it is mapped and viewable, else 0.
xcb_window_t viewable_window(xcb_connection_t* c, const std::string& title) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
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
            if (value == title) found = kids[i];
            std::free(name);
        }
    }
    std::free(tree);
    return found;
}

// One row of the window's pixels, through its middle, as 24-bit colours.
std::vector<uint32_t> middle_row(xcb_connection_t* c, xcb_window_t w) {
    std::vector<uint32_t> row;
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geo) return row;
    const uint16_t width = geo->width;
    const int16_t y = int16_t(geo->height / 2);
    std::free(geo);
    auto* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, y, width, 1, ~0u), nullptr);
    if (!image) return row;
    if (xcb_get_image_data_length(image) >= int(width) * 4) {
        row.resize(width);
        std::memcpy(row.data(), xcb_get_image_data(image), size_t(width) * 4);
        for (auto& p : row) p &= 0xFFFFFFu;
    }
    std::free(image);
    return row;
}

// The colour that covers most of a row, and how many pixels it covers.
std::pair<uint32_t, size_t> main_colour(const std::vector<uint32_t>& row) {
    std::map<uint32_t, size_t> counts;
    for (uint32_t p : row) ++counts[p];
    std::pair<uint32_t, size_t> best{0, 0};
    for (const auto& [colour, n] : counts)
        if (n > best.second) best = {colour, n};
    return best;
}

// CPU time of every thread of a process, in nanoseconds (the scheduler's own account, not ticks).
long long cpu_ns(pid_t pid) {
    long long sum = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) sum += ns;
    }
    return sum;
}

// A process that only wakes every 50 ms: what the machine charges for the poll's wake-ups
// alone, measured beside the program so both see the same load.
pid_t start_bare_ticker() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 50'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct StartTimes {
    double mapped_ms = -1;
    double first_frame_ms = -1;
};

// Milliseconds from the start of `p` until a window with `title` is viewable (mapped), and
// until its first frame is on screen: the first moment the middle row of the window shows the
// colour that covers most of it once the window has settled, over at least half of its width.
// Before the first frame the row holds whatever the screen held there. -1 after 30 s.
StartTimes start_to_viewable(xcb_connection_t* c, QProcess& p, const QString& program,
                             const QProcessEnvironment& env, const std::string& title) {
    StartTimes times;
    p.setProcessEnvironment(env);
    const auto start = Clock::now();
    auto ms_since_start = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    p.start(program, {});
    if (!p.waitForStarted(10000)) return times;
    xcb_window_t w = 0;
    while (!(w = viewable_window(c, title))) {
        if (Clock::now() - start > std::chrono::seconds(30)) return times;
        usleep(2000);
    }
    const auto mapped = Clock::now();
    times.mapped_ms = ms_since_start(mapped);
    std::vector<std::pair<Clock::time_point, std::vector<uint32_t>>> rows;
    while (Clock::now() - mapped < std::chrono::milliseconds(2000)) {
        rows.emplace_back(Clock::now(), middle_row(c, w));
        usleep(2000);
    }
    const auto settled = main_colour(rows.back().second).first;
    for (const auto& [t, row] : rows) {
        const auto [colour, n] = main_colour(row);
        if (!row.empty() && colour == settled && n * 2 >= row.size()) {
            times.first_frame_ms = ms_since_start(t);
            break;
        }
    }
    return times;
}

// Start until the window is viewable and until its first frame: the program, and beside it
// the minimal Qt Quick window of the same size, started in turn (which one goes first
// alternates), so both see the same load. The window waits for the language list. Arg 0: the web API refuses at once; arg 1: it
// lists the languages at once; arg 2: it lists them after 2 s.
// ZYQ_STARTS: starts of each (8 unless set).
void BM_StartToWindowShown(benchmark::State& state) {
    const auto delay = std::chrono::milliseconds(state.range(0) == 2 ? 2000 : 0);
    FakeHttpServer api([delay](const FakeRequest&) {
        return FakeResponse{.status = 200,
                            .body = R"({"languages":[{"code":"ru-RU","displayName":"Russian"}],"defaultLanguage":"ru-RU"})",
                            .delay = delay};
    });
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::vector<double> program_ms, minimal_ms, program_frame_ms, minimal_frame_ms;
    int round = 0;
    for (auto _ : state) {
        ProgramRig rig;
        {
            // Every other origin refuses at once, as on loopback.
            const std::string origin = state.range(0) == 0 ? "http://127.0.0.1:9" : api.origin();
            const std::string config = rig.home() + "/api.toml";
            std::ofstream(config) << "[api]\nbase_url = \"" << origin << "\"\nhub_path = \"/VoiceHub\"\n\n"
                                  << "[auth]\nauthority = \"http://127.0.0.1:9\"\nclient_id = \"desk-app\"\n\n"
                                  << "[logging]\nseq_url = \"http://127.0.0.1:9\"\n\n"
                                  << "[update]\ncheck_url = \"http://127.0.0.1:9/version.json\"\n";
            rig.set_env("ZYQ_CONFIG", QString::fromStdString(config));
        }
        auto run_program = [&] {
            const auto t = start_to_viewable(c, rig.program(), binary_dir() + "/zyq", rig.env(), kProgramTitle);
            if (t.mapped_ms < 0 || t.first_frame_ms < 0) return false;
            program_ms.push_back(t.mapped_ms);
            program_frame_ms.push_back(t.first_frame_ms);
            rig.wait_for_log("Global hotkey service started");
            return rig.close_and_wait() == 0;
        };
        auto run_minimal = [&] {
            QProcess minimal;
            const auto t = start_to_viewable(c, minimal, ZYQ_MINIMAL_WINDOW, rig.env(), "Minimal window");
            minimal.kill();
            minimal.waitForFinished(10000);
            if (t.mapped_ms < 0 || t.first_frame_ms < 0) return false;
            minimal_ms.push_back(t.mapped_ms);
            minimal_frame_ms.push_back(t.first_frame_ms);
            return true;
        };
        const bool ok = round++ % 2 == 0 ? run_program() && run_minimal() : run_minimal() && run_program();
        if (!ok) return state.SkipWithError("a window did not show, or the program did not end cleanly");
        state.SetIterationTime(program_ms.back() / 1000.0);
    }
    xcb_disconnect(c);
    state.counters["program_median_ms"] = median(program_ms);
    state.counters["minimal_median_ms"] = median(minimal_ms);
    state.counters["ratio"] = median(program_ms) / median(minimal_ms);
    state.counters["program_frame_median_ms"] = median(program_frame_ms);
    state.counters["minimal_frame_median_ms"] = median(minimal_frame_ms);
    state.counters["frame_ratio"] = median(program_frame_ms) / median(minimal_frame_ms);
}
BENCHMARK(BM_StartToWindowShown)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(env_int("ZYQ_STARTS", 8));

// ZYQ_IDLE_SECONDS: how long the idle CPU is measured (60 unless set).
void BM_IdleCpuAndMemoryAfterStart(benchmark::State& state) {
    const int seconds = env_int("ZYQ_IDLE_SECONDS", 60);
    for (auto _ : state) {
        ProgramRig rig;
        if (!rig.start_program()) return state.SkipWithError("the program did not start");
        const pid_t pid = static_cast<pid_t>(rig.program().processId());
        // Let the start-up's own work (language list, update check, sign-in restore) settle.
        sleep(3);
        state.counters["rss_MB"] = resident_mb(pid);
        const pid_t ticker = start_bare_ticker();
        const long long before = cpu_ns(pid);
        const long long ticker_before = cpu_ns(ticker);
        const auto t0 = Clock::now();
        sleep(static_cast<unsigned>(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = double(cpu_ns(pid) - before) / 1e9;
        const double bare = double(cpu_ns(ticker) - ticker_before) / 1e9;
        kill(ticker, SIGKILL);
        waitpid(ticker, nullptr, 0);
        state.counters["idle_cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["bare_50ms_wakeups_percent"] = 100.0 * bare / wall;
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
