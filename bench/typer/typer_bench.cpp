// Time from a TypeText job entering the typer's queue to its text being present in the
// focused window: a separate Qt editor on a private Xvfb display, with the window-class probes,
// XTest and Qt's clipboard. Each repetition is one paste; run with
// --benchmark_repetitions=N for the median and p99.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "services/typer/typer.h"
#include "services/typer/x11_session.h"

namespace {

using namespace zyq;

struct Session {
    QApplication* app;
    testing::FocusKeeper* focus;
    testing::Notepad* notepad;
    std::jthread typer;  // joined after `jobs` has gone
    Sender<typer::TyperJob> jobs;
};

Session& session() {
    static Session s = [] {
        static int argc = 1;
        static char name[] = "typer_bench";
        static char* argv[] = {name, nullptr};
        Session out;
        out.app = new QApplication(argc, argv);
        out.focus = new testing::FocusKeeper;
        out.notepad = new testing::Notepad(ZYQ_NOTEPAD);
        if (!out.focus->activate(out.notepad->window())) std::abort();
        auto clipboard = typer::create_qt_clipboard();
        if (!clipboard) std::abort();
        auto [tx, rx] = channel<typer::TyperJob>();
        out.jobs = std::move(tx);
        out.typer = typer::typer_thread(std::move(rx), typer::TyperConfig{}, *clipboard);
        // The clipboard holds another application's text, which every paste puts back.
        if (!testing::xclip_write("previous")) std::abort();
        return out;
    }();
    return s;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(std::floor(at));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

void BM_TypeTextToFocusedWindow(benchmark::State& state) {
    Session& s = session();
    static int n = 0;
    for (auto _ : state) {
        const std::string word = "sample" + std::to_string(++n);
        const std::string expected = "S" + word.substr(1) + " ";
        const auto start = std::chrono::steady_clock::now();
        s.jobs.send(typer::TypeText{word});
        const bool seen = testing::spin_until([&] {
            const std::string& text = s.notepad->text();
            return text.size() >= expected.size() &&
                   text.compare(text.size() - expected.size(), expected.size(), expected) == 0;
        });
        const auto end = std::chrono::steady_clock::now();
        if (!seen) {
            state.SkipWithError("the text never appeared");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Let the paste finish (the previous text back on the clipboard) before the next.
        testing::spin_until([] { return testing::xclip_read() == "previous"; });
    }
}
BENCHMARK(BM_TypeTextToFocusedWindow)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return quantile(v, 0.99); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });

}  // namespace
