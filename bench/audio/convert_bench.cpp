// Down-mix + resample + encode of 48 kHz stereo capture buffers, as the capture callback
// runs them. The "realtime" counter is seconds of audio converted per second of CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "services/audio/convert.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kFrames = 1024;  // one ALSA period
constexpr size_t kBlocks = 64;    // a little over a second of audio per iteration

template <class T>
std::vector<T> stereo_speechlike(size_t frames) {
    std::vector<T> out;
    out.reserve(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / kRate;
        double v = 0.4 * std::sin(2 * std::numbers::pi * 220 * t) +
                   0.2 * std::sin(2 * std::numbers::pi * 1870 * t);
        if constexpr (std::is_same_v<T, int16_t>) {
            out.push_back(static_cast<int16_t>(v * 32767));
            out.push_back(static_cast<int16_t>(-v * 16000));
        } else {
            out.push_back(static_cast<float>(v));
            out.push_back(static_cast<float>(-v / 2));
        }
    }
    return out;
}

template <class T>
void BM_Convert48kStereo(benchmark::State& state) {
    const auto input = stereo_speechlike<T>(kFrames * kBlocks);
    zyq::audio::CaptureBuffer buf(2, kRate);
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b) {
            std::span<const T> block(input.data() + b * kFrames * 2, kFrames * 2);
            std::optional<zyq::audio::AudioChunk> chunk;
            if constexpr (std::is_same_v<T, int16_t>) {
                chunk = buf.push_i16(block);
            } else {
                chunk = buf.push_f32(block);
            }
            benchmark::DoNotOptimize(chunk);
            if (chunk) bytes += chunk->size();
        }
    }
    const double audio_seconds = double(state.iterations()) * kBlocks * kFrames / kRate;
    state.counters["realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kFrames * 2 *
                                                 sizeof(T)));
    benchmark::DoNotOptimize(bytes);
}

BENCHMARK(BM_Convert48kStereo<int16_t>)->Name("Convert48kStereo/I16");
BENCHMARK(BM_Convert48kStereo<float>)->Name("Convert48kStereo/F32");

}  // namespace
