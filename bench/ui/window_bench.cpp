// The window's start and its theme switch:
// - StartToFirstFrame: a fresh process that builds the window, from its start until the first
//   frame has been put on screen (median and p95 over repeated starts; /0 on the display,
//   /1 offscreen);
// - ThemeSwitch/0: one switch between light and dark with every colour binding re-evaluated;
//   ThemeSwitch/1 also renders the next frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "window/app_window.h"
#include "window/theme.h"

namespace {

using namespace zyq::app;

void ensure_app() {
    static int argc = 1;
    static char name[] = "ui_window_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t at = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Arg 0: on the display (OpenGL where the display has it); arg 1: offscreen with the software
// renderer, which leaves the graphics stack's own start out.
void StartToFirstFrame(benchmark::State& state) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (state.range(0) == 1) env.insert("QT_QPA_PLATFORM", "offscreen");
    for (auto _ : state) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        auto begin = std::chrono::steady_clock::now();
        probe.start(ZYQ_SHELL_PROBE, {"--first-frame"});
        bool seen = false;
        while (!seen && probe.waitForReadyRead(30000)) {
            while (probe.canReadLine())
                if (probe.readLine().trimmed() == "first-frame") seen = true;
        }
        auto end = std::chrono::steady_clock::now();
        if (!seen) {
            state.SkipWithError("the probe showed no frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        probe.waitForFinished(10000);
    }
}
BENCHMARK(StartToFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
    ->ReportAggregatesOnly(true);

struct ShownWindow {
    std::unique_ptr<AppWindow> w;
    ShownWindow() {
        ensure_app();
        auto made = AppWindow::create();
        if (!made) std::abort();
        w = std::move(*made);
        // Everything a theme switch repaints: the overlays and bars too.
        w->set_is_logged_in(true);
        w->set_user_name("Ann");
        w->set_is_recording(true);
        w->set_update_available(true);
        w->set_login_state(1);
        w->set_show_forgotten_warning(true);
        (void)w->show();
        w->window()->grabWindow();
    }
};

// Arg 0: the switch alone; arg 1: the switch and the next frame rendered.
void ThemeSwitch(benchmark::State& state) {
    ShownWindow shown;
    Theme& theme = shown.w->theme();
    const bool render = state.range(0) != 0;
    int choice = 1;
    for (auto _ : state) {
        choice = choice == 1 ? 2 : 1;
        theme.set_theme_choice(choice);
        if (render) benchmark::DoNotOptimize(shown.w->window()->grabWindow());
    }
}
BENCHMARK(ThemeSwitch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
