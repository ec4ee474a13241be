#pragma once
// Capture-side conversion: interleaved I16 or F32 frames are mixed down to mono, gathered,
// and every 1024 mono samples resampled to 16 kHz and encoded as one AudioChunk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/audio/audio_chunk.h"

namespace zyq::audio {

inline constexpr double kTargetRate = 16000.0;
inline constexpr size_t kConvertThreshold = 1024;
inline constexpr size_t kBufferReserve = 4096;

// Mixes interleaved frames down to one float each and appends them to `out`. A trailing
// partial frame counts as a frame of its own length. A channel count of 0 is taken as 1.
void downmix_i16(std::span<const int16_t> interleaved, size_t channels, std::vector<float>& out);
void downmix_f32(std::span<const float> interleaved, size_t channels, std::vector<float>& out);

// Scales a mono value to a 16-bit sample: ×32767, clamped, truncated; NaN gives 0.
int16_t to_i16(float value);

// Linear interpolation to 16 kHz that keeps its read position and the input samples not yet
// passed between calls, so consecutive buffers resample as one continuous signal.
class Resampler {
public:
    // ratio = 16000 / source rate. A ratio that is not a positive finite number (source
    // rate 0, NaN) or above 16000 (source rate below 1 Hz) makes no output at all.
    explicit Resampler(double ratio);

    // Appends the 16 kHz samples that `samples` completes. After N input samples in total,
    // floor(N × ratio) samples have come out.
    void convert(std::span<const float> samples, std::vector<int16_t>& out);

    double ratio() const { return ratio_; }

private:
    double ratio_;
    bool valid_;
    uint64_t consumed_ = 0;   // input samples of earlier calls
    uint64_t produced_ = 0;   // output samples made so far
    std::vector<float> tail_; // the last input samples from the next read position on
    std::vector<float> work_; // tail_ followed by the current call's samples
};

// Little-endian bytes of the samples.
AudioChunk encode_chunk(std::span<const int16_t> samples);

// The per-stream state of the capture callback.
class CaptureBuffer {
public:
    CaptureBuffer(uint16_t channels, uint32_t sample_rate);

    // Each call takes one delivered buffer of interleaved samples and returns a chunk once
    // 1024 or more mono samples have gathered (all of them are converted together).
    std::optional<AudioChunk> push_i16(std::span<const int16_t> interleaved);
    std::optional<AudioChunk> push_f32(std::span<const float> interleaved);

    size_t pending() const { return samples_.size(); }

private:
    std::optional<AudioChunk> convert_if_ready();

    std::vector<float> samples_;
    size_t channels_;
    Resampler resampler_;
    std::vector<int16_t> scratch_;
};

}  // namespace zyq::audio
