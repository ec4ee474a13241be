// Down-mix + resample + encode of 48 kHz stereo capture buffers, as the capture callback
// runs them: the filtered conversion next to the linear interpolation it replaced, which is
// kept here only as the yardstick. The "realtime" counter is seconds of audio converted per
// second of CPU time on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "services/audio/convert.h"

namespace {

// Input rate; the capture buffers resample by 16000 / kRate, which at 48 kHz is a ratio of one
// third.
constexpr uint32_t kRate = 48000;
constexpr size_t kFrames = 1024;  // one ALSA period
// 64 blocks of 1024 frames are 65536 frames, about 1.37 s at 48 kHz.
constexpr size_t kBlocks = 64;    // a little over a second of audio per iteration

// The former conversion: a per-frame down-mix, then linear interpolation between
// neighbouring samples with no low-pass filter (at 48 kHz: every third sample).
namespace linear {

// Each frame's channels are summed and divided as integers, which truncates toward zero, then
// scaled by 1/32768; a short last frame is averaged over the samples it has. Example: 100 and 101
// give 201 / 2 = 100.
void downmix_i16(std::span<const int16_t> in, size_t channels, std::vector<float>& out) {
    for (size_t i = 0; i < in.size(); i += channels) {
        size_t len = std::min(channels, in.size() - i);
        int32_t sum = 0;
        for (size_t c = 0; c < len; ++c) sum += in[i + c];
        out.push_back(static_cast<float>(sum / static_cast<int32_t>(len)) * 3.0517578125e-05f);
    }
}

// Averages each frame's channels; a short last frame is averaged over the samples it has.
void downmix_f32(std::span<const float> in, size_t channels, std::vector<float>& out) {
    for (size_t i = 0; i < in.size(); i += channels) {
        size_t len = std::min(channels, in.size() - i);
        float sum = -0.0f;
        for (size_t c = 0; c < len; ++c) sum += in[i + c];
        out.push_back(sum / static_cast<float>(len));
    }
}

// Counts all input consumed and output produced across calls, so output m always maps to input
// position m / ratio whatever the block edges; tail_ carries the input still needed to interpolate
// into the next call.
class Resampler {
public:
    explicit Resampler(double ratio) : ratio_(ratio) {}

    void convert(std::span<const float> s, std::vector<int16_t>& out) {
        const size_t len = s.size();
        std::span<const float> x = s;
        // The kept tail goes before the new block in work_, so x indexes input from origin =
        // consumed_ - tail_.size().
        if (!tail_.empty()) {
            work_.assign(tail_.begin(), tail_.end());
            work_.insert(work_.end(), s.begin(), s.end());
            x = work_;
        }
        const size_t xl = x.size();
        const double origin = static_cast<double>(consumed_ - tail_.size());
        // Outputs owed by all input so far. Example: ratio 1/3 and 4096 samples consumed give
        // 1365.
        const auto due = static_cast<uint64_t>(static_cast<double>(consumed_ + len) * ratio_);
        uint64_t n = due > produced_ ? due - produced_ : 0;
        // After the first call, outputs whose position falls past the last buffered sample are
        // held back until more input arrives.
        if (consumed_ > 0) {
            while (n > 0 && static_cast<double>(produced_ + n - 1) / ratio_ - origin >
                                static_cast<double>(xl - 1)) {
                --n;
            }
        }
        out.reserve(out.size() + n);
        for (uint64_t i = 0; i < n; ++i) {
            // Linear mix of x[k] and x[j]; j is clamped to the last sample. Example: pos 2.5 gives
            // the midpoint of x[2] and x[3].
            double pos = std::max(0.0, static_cast<double>(produced_ + i) / ratio_ - origin);
            const double kf = std::floor(pos);
            const auto k = static_cast<size_t>(kf);
            const size_t j = std::min(k + 1, xl - 1);
            const float t = static_cast<float>(pos - kf);
            out.push_back(zyq::audio::to_i16(t * (x[j] - x[k]) + x[k]));
        }
        produced_ += n;
        consumed_ += len;
        // The next output's input position; the tail keeps from its floor so the next call still
        // has x[k]. Out of range, only the last sample is kept.
        const double next = static_cast<double>(produced_) / ratio_ - origin;
        size_t keep_from = xl - 1;
        if (next >= 0.0 && next < static_cast<double>(xl - 1)) keep_from = static_cast<size_t>(next);
        tail_.assign(x.begin() + static_cast<std::ptrdiff_t>(keep_from), x.end());
    }

private:
    double ratio_;
    uint64_t consumed_ = 0;
    uint64_t produced_ = 0;
    std::vector<float> tail_;
    std::vector<float> work_;
};

// Down-mixed samples gather in samples_ until kConvertThreshold, then all are resampled and
// encoded in one chunk.
class CaptureBuffer {
public:
    CaptureBuffer(uint16_t channels, uint32_t rate) : channels_(channels), resampler_(16000.0 / rate) {
        samples_.reserve(zyq::audio::kBufferReserve);
    }
    std::optional<zyq::audio::AudioChunk> push_i16(std::span<const int16_t> in) {
        downmix_i16(in, channels_, samples_);
        return convert_if_ready();
    }
    std::optional<zyq::audio::AudioChunk> push_f32(std::span<const float> in) {
        downmix_f32(in, channels_, samples_);
        return convert_if_ready();
    }

private:
    // Returns nothing below the threshold or when the resampler yields no samples; samples_ is
    // emptied after each conversion because the resampler keeps its own tail.
    std::optional<zyq::audio::AudioChunk> convert_if_ready() {
        if (samples_.size() < zyq::audio::kConvertThreshold) return std::nullopt;
        scratch_.clear();
        resampler_.convert(samples_, scratch_);
        samples_.clear();
        if (scratch_.empty()) return std::nullopt;
        return zyq::audio::encode_chunk(scratch_);
    }

    std::vector<float> samples_;
    size_t channels_;
    Resampler resampler_;
    std::vector<int16_t> scratch_;
};

}  // namespace linear

// Sum of 220 Hz and 1870 Hz sines, peak at most 0.6; the right channel is the left inverted at
// about half the level.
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

// buf lives across iterations, so pending samples and resampler state carry from one pass over the
// same input into the next.
template <class Buffer, class T>
void BM_Convert48kStereo(benchmark::State& state) {
    const auto input = stereo_speechlike<T>(kFrames * kBlocks);
    Buffer buf(2, kRate);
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
    // kIsRate divides by CPU time: about 1.37 s of audio per iteration over the seconds spent.
    const double audio_seconds = double(state.iterations()) * kBlocks * kFrames / kRate;
    state.counters["realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    // Counts input bytes: 65536 frames × 2 channels × 2 bytes = 262144 per iteration for int16.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kFrames * 2 *
                                                 sizeof(T)));
    benchmark::DoNotOptimize(bytes);
}

// The first two run the current conversion, the last two the linear yardstick, on the same input.
BENCHMARK(BM_Convert48kStereo<zyq::audio::CaptureBuffer, int16_t>)->Name("Convert48kStereo/I16");
BENCHMARK(BM_Convert48kStereo<zyq::audio::CaptureBuffer, float>)->Name("Convert48kStereo/F32");
BENCHMARK(BM_Convert48kStereo<linear::CaptureBuffer, int16_t>)->Name("Convert48kStereo/I16/linear");
BENCHMARK(BM_Convert48kStereo<linear::CaptureBuffer, float>)->Name("Convert48kStereo/F32/linear");

}  // namespace
