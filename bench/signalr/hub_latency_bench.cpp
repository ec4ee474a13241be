// Loopback latency of the hub client: from a chunk handed to the chunk queue to its stream
// item read by the hub. Each chunk carries its hand-over time; one chunk is in flight at a
// time, so the figure is the client's path, not queueing.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "services/signalr/hub_client.h"
#include "support/test_hub.h"

namespace {

using namespace std::chrono;
using zyq::signalr::AudioChunk;

// Creates a QCoreApplication only if none exists. The statics keep argc and argv alive for its
// lifetime.
void ensure_app() {
    static int argc = 1;
    static char name[] = "signalr_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// 682 bytes: one chunk of 48 kHz capture (1024 frames resampled to 16 kHz).
constexpr size_t kChunkBytes = 682;
constexpr int kChunks = 3000;

// Connects a fresh hub client to a new test hub. A failed connect skips the run, reporting the
// connection error's full text.
void run(benchmark::State& state, zyq::testing::TestHubOptions options) {
    zyq::testing::TestHub hub(std::move(options));
    auto conn = zyq::signalr::connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
    if (!conn) {
        state.SkipWithError(conn.error().full().c_str());
        return;
    }
    // Consumes the two setup messages, so that each later next_message returns one stream item.
    hub.next_message();  // handshake
    hub.next_message();  // invocation

    std::vector<double> micros;
    micros.reserve(kChunks);
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kChunks; ++i) {
            // The chunk is filled with the low byte of i. Its first 8 bytes are then overwritten
            // with the steady_clock nanoseconds at hand-over, in host byte order.
            AudioChunk chunk(kChunkBytes, uint8_t(i));
            const auto handed = steady_clock::now();
            const int64_t ns = duration_cast<nanoseconds>(handed.time_since_epoch()).count();
            std::memcpy(chunk.data(), &ns, sizeof ns);
            if (!conn->chunks.send(std::move(chunk))) {
                state.SkipWithError("chunk queue closed");
                return;
            }
            // Waits up to 10 s for this chunk's item before the next chunk is sent, so only one is
            // ever in flight.
            auto item = hub.next_message(seconds(10));
            if (!item) {
                state.SkipWithError("no stream item");
                return;
            }
            // Drops the message's final byte, the record terminator, before parsing. The item
            // field is the chunk base64-encoded, and its first 8 bytes give back the hand-over
            // time.
            auto j = nlohmann::json::parse(item->data.substr(0, item->data.size() - 1));
            QByteArray bytes = QByteArray::fromBase64(
                QByteArray::fromStdString(j["item"].get<std::string>()));
            int64_t sent_ns = 0;
            std::memcpy(&sent_ns, bytes.constData(), sizeof sent_ns);
            // The hub's read time and the hand-over time share steady_clock, so their difference
            // in microseconds is the client's path.
            const auto read_at = duration_cast<nanoseconds>(item->at.time_since_epoch()).count();
            micros.push_back(double(read_at - sent_ns) / 1000.0);
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 3000 samples, the median is element 1500 and p99 is element 2970.
    state.counters["p99_us"] = micros[size_t(double(micros.size()) * 0.99)];
    state.counters["chunks"] = double(micros.size());
}
void BM_ChunkToHub(benchmark::State& state) {
    ensure_app();
    run(state, {});
}
BENCHMARK(BM_ChunkToHub)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChunkToHubTls(benchmark::State& state) {
    ensure_app();
    // The test PKI is built once per process. SSL_CERT_FILE makes the client trust its CA, so the
    // same measurement runs over TLS with the hub's certificate.
    static const auto pki = zyq::testing::make_test_pki();
    if (!pki) {
        state.SkipWithError("openssl failed");
        return;
    }
    setenv("SSL_CERT_FILE", pki->ca_file.toLocal8Bit().constData(), 1);
    run(state, {.cert_file = pki->server_cert_file, .key_file = pki->server_key_file});
}
BENCHMARK(BM_ChunkToHubTls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
