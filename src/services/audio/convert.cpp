#include "services/audio/convert.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zyq::audio {

namespace {

constexpr float kI16Scale = 3.0517578125e-05f;  // 2^-15

// Inputs are kept within twice full scale: beyond full scale the output saturates anyway,
// and a wild value (or an infinity) cannot overflow the filter or smear over its neighbours.
constexpr float kInputLimit = 2.0f;

// Room for one pass of the filter's output; longer outputs take several passes.
constexpr size_t kOutputBlock = 4096;

// Written without branches so that the loops over it vectorise.
float filter_safe(float v) {
    const float limited = v < -kInputLimit ? -kInputLimit : (v > kInputLimit ? kInputLimit : v);
    return v == v ? limited : 0.0f;  // NaN: silence rather than a poisoned filter
}

// One frame's mean. Integers add in 32 bits (at most 65535 channels of ±32768 each) and
// divide truncating toward zero before scaling; floats add in order, starting from -0.
[[gnu::always_inline]] inline float frame_mean(const int16_t* src, size_t len) {
    int32_t sum = 0;
    for (size_t c = 0; c < len; ++c) sum += src[c];
    return static_cast<float>(sum / static_cast<int32_t>(len)) * kI16Scale;
}

[[gnu::always_inline]] inline float frame_mean(const float* src, size_t len) {
    float sum = -0.0f;
    for (size_t c = 0; c < len; ++c) sum += src[c];
    return sum / static_cast<float>(len);
}

// Appends one float per frame, a trailing partial frame included.
template <class T>
void downmix(std::span<const T> in, size_t channels, std::vector<float>& out) {
    if (channels == 0) channels = 1;
    const size_t frames = in.size() / channels;
    const size_t rest = in.size() % channels;
    const size_t base = out.size();
    out.resize(base + frames + (rest ? 1 : 0));
    float* dst = out.data() + base;
    const T* src = in.data();
    // A constant channel count lets the compiler unroll the frame and drop the division.
    switch (channels) {
        case 1:
            for (size_t i = 0; i < frames; ++i) dst[i] = frame_mean(src + i, 1);
            break;
        case 2:
            for (size_t i = 0; i < frames; ++i) dst[i] = frame_mean(src + 2 * i, 2);
            break;
        default:
            for (size_t i = 0; i < frames; ++i) dst[i] = frame_mean(src + i * channels, channels);
    }
    if (rest) dst[frames] = frame_mean(src + frames * channels, rest);
}

}  // namespace

void downmix_i16(std::span<const int16_t> interleaved, size_t channels, std::vector<float>& out) {
    downmix(interleaved, channels, out);
}

void downmix_f32(std::span<const float> interleaved, size_t channels, std::vector<float>& out) {
    downmix(interleaved, channels, out);
}

void Resampler::SoxrDelete::operator()(soxr* s) const { soxr_delete(s); }

Resampler::Resampler(uint32_t source_rate)
    : rate_(source_rate),
      ratio_(source_rate == 0 ? 0.0 : double(kTargetRate) / double(source_rate)) {
    if (source_rate == 0) {
        error_ = "no sample rate";
        return;
    }
    if (source_rate == kTargetRate) return;
    // High quality, linear phase, on the calling thread only.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_.reset(soxr_create(double(source_rate), double(kTargetRate), 1, &err, nullptr, &quality,
                            &runtime));
    if (!soxr_ || err) {
        soxr_.reset();
        error_ = std::string("libsoxr: ") + soxr_strerror(err);
        return;
    }
    out_.resize(kOutputBlock);
}

Resampler::~Resampler() = default;

void Resampler::append(size_t count, std::vector<int16_t>& out) {
    // Never more than floor(N × r) in total: the filter rounds its length at the end.
    const uint64_t due = consumed_ * kTargetRate / rate_;
    const auto n = static_cast<size_t>(std::min<uint64_t>(count, due - std::min(due, produced_)));
    const size_t base = out.size();
    out.resize(base + n);
    std::transform(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n),
                   out.begin() + static_cast<std::ptrdiff_t>(base), to_i16);
    produced_ += n;
}

// Feeds `len` samples (in == nullptr: the end of input) and takes all output that is ready.
void Resampler::run(const float* in, size_t len, std::vector<int16_t>& out) {
    size_t taken = 0;
    for (;;) {
        size_t idone = 0;
        size_t odone = 0;
        soxr_error_t err = soxr_process(soxr_.get(), in ? in + taken : nullptr, len - taken,
                                        &idone, out_.data(), out_.size(), &odone);
        if (err) {
            // Only misuse fails here; stop rather than loop on it.
            error_ = std::string("libsoxr: ") + err;
            soxr_.reset();
            return;
        }
        taken += idone;
        append(odone, out);
        if (idone == 0 && odone == 0) return;  // all out (or nothing moves)
        // A full output block may have more behind it; input not yet taken waits for room.
        if (in != nullptr && taken == len && odone < out_.size()) return;
    }
}

void Resampler::convert(std::span<const float> samples, std::vector<int16_t>& out) {
    if (samples.empty() || finished_ || error_) return;
    consumed_ += samples.size();
    if (rate_ == kTargetRate) {
        const size_t base = out.size();
        out.resize(base + samples.size());
        std::transform(samples.begin(), samples.end(),
                       out.begin() + static_cast<std::ptrdiff_t>(base), to_i16);
        produced_ += samples.size();
        return;
    }
    in_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), in_.begin(), filter_safe);
    out.reserve(out.size() + static_cast<size_t>(double(samples.size()) * ratio_) + 1);
    run(in_.data(), in_.size(), out);
}

void Resampler::flush(std::vector<int16_t>& out) {
    if (finished_) return;
    finished_ = true;
    if (error_ || !soxr_) return;
    run(nullptr, 0, out);
    // The filter's last block may round down by a sample; the total stays floor(N × r).
    const uint64_t due = consumed_ * kTargetRate / rate_;
    if (produced_ < due) {
        out.insert(out.end(), static_cast<size_t>(due - produced_), int16_t{0});
        produced_ = due;
    }
}

AudioChunk encode_chunk(std::span<const int16_t> samples) {
    AudioChunk bytes(samples.size() * 2);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    } else {
        for (size_t i = 0; i < samples.size(); ++i) {
            auto u = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<uint8_t>(u & 0xff);
            bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
    return bytes;
}

CaptureBuffer::CaptureBuffer(uint16_t channels, uint32_t sample_rate)
    : channels_(channels == 0 ? 1 : channels), resampler_(sample_rate) {
    samples_.reserve(kBufferReserve);
}

std::optional<AudioChunk> CaptureBuffer::push_i16(std::span<const int16_t> interleaved) {
    downmix_i16(interleaved, channels_, samples_);
    return convert_if_ready();
}

std::optional<AudioChunk> CaptureBuffer::push_f32(std::span<const float> interleaved) {
    downmix_f32(interleaved, channels_, samples_);
    return convert_if_ready();
}

std::optional<AudioChunk> CaptureBuffer::convert_if_ready() {
    if (samples_.size() < kConvertThreshold) return std::nullopt;
    scratch_.clear();
    resampler_.convert(samples_, scratch_);
    samples_.clear();
    return chunk_of_scratch();
}

std::optional<AudioChunk> CaptureBuffer::finish() {
    scratch_.clear();
    resampler_.convert(samples_, scratch_);
    samples_.clear();
    resampler_.flush(scratch_);
    return chunk_of_scratch();
}

std::optional<AudioChunk> CaptureBuffer::chunk_of_scratch() {
    // The filter fills in blocks: some conversions make nothing yet, and send nothing.
    if (scratch_.empty()) return std::nullopt;
    return encode_chunk(scratch_);
}

}  // namespace zyq::audio
