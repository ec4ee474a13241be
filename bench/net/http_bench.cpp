// The HTTP exchange under a hostile or a busy peer: memory held while an endless refusal is
// cut at its cap, how long a stop takes to end a request, and what a batch of log exports
// costs with one kept connection against a new one for each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "log_export/http_client.h"
#include "net/blocking_http.h"
#include "support/fake_http_server.h"
#include "support/process_memory.h"

namespace {

using namespace std::chrono_literals;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;

constexpr std::size_t kCap = 256 * 1024;

QUrl url(const FakeHttpServer& server, const char* path) {
    return QUrl(QString::fromStdString(server.origin() + path));
}

// Resident memory gained while a 401 with a body without end is read and cut at 256 KiB.
void BM_EndlessRefusalPeak(benchmark::State& state) {
    FakeHttpServer server([](const FakeRequest&) {
        return FakeResponse{.status = 401, .chunk = std::string(64 * 1024, 'x')};
    });
    double worst = 0;
    for (auto _ : state) {
        zyq::testing::reset_peak_resident();
        const std::size_t before = zyq::testing::resident_bytes();
        const auto reply = zyq::net::send_blocking({.url = url(server, "/token")}, 10s, kCap);
        if (!reply.too_large) state.SkipWithError("the body was not cut at its cap");
        const double gained = double(zyq::testing::peak_resident_bytes() - before) / (1024.0 * 1024.0);
        worst = std::max(worst, gained);
    }
    state.counters["peak_gain_MiB"] = worst;
}
BENCHMARK(BM_EndlessRefusalPeak)->Iterations(5)->Unit(benchmark::kMillisecond);

// From the stop request to the return of a request whose server never answers.
void BM_TimeToStop(benchmark::State& state) {
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    for (auto _ : state) {
        std::stop_source stop;
        std::chrono::steady_clock::time_point asked;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(200ms);
            asked = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        const auto reply = zyq::net::send_blocking({.url = url(server, "/hold")}, 30s, kCap, stop.get_token());
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        if (!reply.cancelled) state.SkipWithError("the request was not cancelled");
        state.SetIterationTime(std::chrono::duration<double>(returned - asked).count());
    }
}
BENCHMARK(BM_TimeToStop)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 log batches of 4 KiB each to a collector on 127.0.0.1: arg 1 keeps one client (and its
// connection), arg 0 builds a new client for every batch.
void BM_HundredLogBatches(benchmark::State& state) {
    FakeHttpServer collector;
    const bool reuse = state.range(0) == 1;
    zyq::log::HttpRequest batch{.method = "POST",
                                .url = collector.origin() + "/ingest/otlp/v1/logs",
                                .headers = {{"Content-Type", "application/x-protobuf"}, {"X-Seq-ApiKey", "k"}},
                                .body = std::string(4096, 'r')};
    for (auto _ : state) {
        auto kept = std::make_unique<zyq::log::ExportHttpClient>();
        for (int i = 0; i < 100; ++i) {
            if (!reuse) kept = std::make_unique<zyq::log::ExportHttpClient>();
            auto sent = kept->send(batch);
            if (!sent || sent->status != 200) state.SkipWithError("a batch failed");
        }
    }
}
BENCHMARK(BM_HundredLogBatches)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
