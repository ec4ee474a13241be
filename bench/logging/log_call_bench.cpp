// Cost of a log call on the emitting thread: one the filter rejects, and one admitted with
// the console (to /dev/null) and the export (to a receiver on 127.0.0.1) both on.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <memory>

#include "support/fake_http_server.h"
#include "log_export/log_export_handle.h"
#include "logging/log.h"
#include "logging/pipeline.h"

namespace {

using namespace zyq::log;

constexpr const char* kTarget = "zyq_desk_v2::services::audio";

std::unique_ptr<zyq::testing::FakeHttpServer> g_server;
std::unique_ptr<LogExportHandle> g_handle;

void install_once() {
    static bool done = false;
    if (done) return;
    done = true;
    g_server = std::make_unique<zyq::testing::FakeHttpServer>();
    auto built = build_log_export(LogExportTarget{g_server->origin(), "bench-key"},
                                  ExportOptions{});
    if (!built) std::abort();
    g_handle = std::move(built->handle);
    install_pipeline(build_filter(nullptr), false, built->sink);
}

// Rejected by the most verbose admitted level: one comparison.
void BM_DisabledByLevel(benchmark::State& state) {
    install_once();
    int n = 0;
    for (auto _ : state) {
        ZYQ_TRACE(kTarget, "Buffer {index} of {device:?}", {"index", ++n}, {"device", "Mic"});
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_DisabledByLevel);

// Verbose enough for the level check, rejected by the call site's cached decision.
void BM_DisabledByTarget(benchmark::State& state) {
    install_once();
    int n = 0;
    for (auto _ : state) {
        ZYQ_DEBUG("other_crate::io", "Buffer {index} of {device:?}", {"index", ++n},
                  {"device", "Mic"});
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_DisabledByTarget);

// Formatting, the console line, the export record and its enqueue. The queue is flushed
// (outside the timing) before it can fill, so no record takes the cheaper drop path.
void BM_AdmittedConsoleAndExport(benchmark::State& state) {
    install_once();
    auto& processor = static_cast<OtlpExportHandle&>(*g_handle).processor();
    const uint64_t dropped_before = processor.dropped();
    int n = 0;
    for (auto _ : state) {
        ZYQ_INFO(kTarget, "Buffer {index} of {device:?}", {"index", ++n}, {"device", "Mic"},
                 {"frames", 480u});
        if (n % 1024 == 0) {
            state.PauseTiming();
            (void)processor.force_flush();
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = static_cast<double>(processor.dropped() - dropped_before);
}
BENCHMARK(BM_AdmittedConsoleAndExport);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Console lines go to /dev/null; the figures go to standard output.
    int devnull = ::open("/dev/null", O_WRONLY);
    int saved_stderr = ::dup(STDERR_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    shutdown_logging(std::move(g_handle));
    ::dup2(saved_stderr, STDERR_FILENO);
    g_server.reset();
    benchmark::Shutdown();
    return 0;
}
