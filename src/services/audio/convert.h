#pragma once
// Capture-side conversion: interleaved I16 or F32 frames are mixed down to mono, gathered,
// and every 1024 mono samples resampled to 16 kHz and encoded as one AudioChunk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/audio/audio_chunk.h"

struct soxr;

namespace zyq::audio {

inline constexpr uint32_t kTargetRate = 16000;
inline constexpr size_t kConvertThreshold = 1024;
inline constexpr size_t kBufferReserve = 4096;

// Mixes interleaved frames down to one float each and appends them to `out`. A trailing
// partial frame counts as a frame of its own length. A channel count of 0 is taken as 1.
void downmix_i16(std::span<const int16_t> interleaved, size_t channels, std::vector<float>& out);
void downmix_f32(std::span<const float> interleaved, size_t channels, std::vector<float>& out);

// Scales a mono value to a 16-bit sample: ×32767, clamped, truncated; NaN gives 0.
// Inline and without branches: it runs once per output sample.
inline int16_t to_i16(float value) {
    float v = value * 32767.0f;
    v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
    return v == v ? static_cast<int16_t>(v) : int16_t{0};
}

// Streaming conversion of one mono stream to 16 kHz through a high-quality low-pass
// resampler (libsoxr), so that nothing above 8 kHz folds back into the band the recogniser
// hears. Consecutive calls resample as one continuous signal; 16 kHz passes through as is.
class Resampler {
public:
    // A source rate of 0, or one the resampler cannot be made for, makes no output at all
    // (error() says why).
    explicit Resampler(uint32_t source_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the 16 kHz samples the filter has ready. They trail the input by up to the
    // filter's delay (a few tens of milliseconds); flush() gives the rest.
    void convert(std::span<const float> samples, std::vector<int16_t>& out);

    // Ends the stream: appends what the filter still holds, so that after N input samples
    // exactly floor(N × 16000 / rate) have come out. Later input is ignored.
    void flush(std::vector<int16_t>& out);

    const std::optional<std::string>& error() const { return error_; }

private:
    struct SoxrDelete {
        void operator()(soxr* s) const;
    };

    void run(const float* in, size_t len, std::vector<int16_t>& out);
    void append(size_t count, std::vector<int16_t>& out);

    uint32_t rate_;
    double ratio_;
    std::unique_ptr<soxr, SoxrDelete> soxr_;
    std::optional<std::string> error_;
    bool finished_ = false;
    uint64_t consumed_ = 0;  // input samples taken
    uint64_t produced_ = 0;  // output samples made
    std::vector<float> in_;  // the current call's samples, made safe for the filter
    std::vector<float> out_; // the filter's output before scaling
};

// Little-endian bytes of the samples.
AudioChunk encode_chunk(std::span<const int16_t> samples);

// The per-stream state of the capture callback.
class CaptureBuffer {
public:
    CaptureBuffer(uint16_t channels, uint32_t sample_rate);

    // Each call takes one delivered buffer of interleaved samples and returns a chunk once
    // 1024 or more mono samples have gathered (all of them are converted together) and the
    // conversion has made at least one sample.
    std::optional<AudioChunk> push_i16(std::span<const int16_t> interleaved);
    std::optional<AudioChunk> push_f32(std::span<const float> interleaved);

    // End of capture: converts what is still gathered and what the filter holds, as one
    // last chunk (none when that is empty). Later pushes make nothing.
    std::optional<AudioChunk> finish();

    size_t pending() const { return samples_.size(); }
    const Resampler& resampler() const { return resampler_; }

private:
    std::optional<AudioChunk> convert_if_ready();
    std::optional<AudioChunk> chunk_of_scratch();

    std::vector<float> samples_;
    size_t channels_;
    Resampler resampler_;
    std::vector<int16_t> scratch_;
};

}  // namespace zyq::audio
