#include "services/audio/convert.h"

#include <algorithm>
#include <cmath>

namespace zyq::audio {

namespace {

constexpr float kI16Scale = 3.0517578125e-05f;  // 2^-15
// Lowest source rate accepted is 1 Hz.
constexpr double kMaxRatio = kTargetRate;

}  // namespace

void downmix_i16(std::span<const int16_t> interleaved, size_t channels, std::vector<float>& out) {
    if (channels == 0) channels = 1;
    for (size_t i = 0; i < interleaved.size(); i += channels) {
        size_t len = std::min(channels, interleaved.size() - i);
        // At most 65535 channels of ±32768 each: the sum fits 32 bits.
        int32_t sum = 0;
        for (size_t c = 0; c < len; ++c) sum += interleaved[i + c];
        int32_t mean = sum / static_cast<int32_t>(len);
        out.push_back(static_cast<float>(mean) * kI16Scale);
    }
}

void downmix_f32(std::span<const float> interleaved, size_t channels, std::vector<float>& out) {
    if (channels == 0) channels = 1;
    for (size_t i = 0; i < interleaved.size(); i += channels) {
        size_t len = std::min(channels, interleaved.size() - i);
        float sum = -0.0f;
        for (size_t c = 0; c < len; ++c) sum += interleaved[i + c];
        out.push_back(sum / static_cast<float>(len));
    }
}

int16_t to_i16(float value) {
    float v = value * 32767.0f;
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v);
}

Resampler::Resampler(double ratio)
    : ratio_(ratio), valid_(std::isfinite(ratio) && ratio > 0.0 && ratio <= kMaxRatio) {}

void Resampler::convert(std::span<const float> s, std::vector<int16_t>& out) {
    const size_t len = s.size();
    if (len == 0) return;
    if (!valid_) {
        consumed_ += len;
        return;
    }
    // Read from the kept tail followed by the new samples; x[0] is input sample `origin`
    // counted from the first sample ever seen.
    std::span<const float> x = s;
    if (!tail_.empty()) {
        work_.assign(tail_.begin(), tail_.end());
        work_.insert(work_.end(), s.begin(), s.end());
        x = work_;
    }
    const size_t xl = x.size();
    const double origin = static_cast<double>(consumed_ - tail_.size());

    // Output m sits at input position m / ratio and is due once the input holds
    // (m + 1) / ratio samples. With nothing before, this is n = trunc(len × ratio) outputs
    // at positions i / ratio.
    const double total = static_cast<double>(consumed_ + len) * ratio_;
    // Finite and ≥ 0 for a valid ratio; the bound keeps the conversion defined.
    const uint64_t due = total < 9.2e18 ? static_cast<uint64_t>(total) : produced_;
    uint64_t n = due > produced_ ? due - produced_ : 0;
    if (consumed_ > 0) {
        // When upsampling, positions past the last sample wait for the next call rather
        // than repeat it; only the very first call holds the last sample as before.
        while (n > 0 && static_cast<double>(produced_ + n - 1) / ratio_ - origin >
                            static_cast<double>(xl - 1)) {
            --n;
        }
    }
    out.reserve(out.size() + n);
    for (uint64_t i = 0; i < n; ++i) {
        double pos = static_cast<double>(produced_ + i) / ratio_ - origin;
        if (pos < 0.0) pos = 0.0;  // rounding only
        const double kf = std::floor(pos);
        if (kf >= static_cast<double>(xl)) {
            out.push_back(0);
            continue;
        }
        const auto k = static_cast<size_t>(kf);
        const size_t j = std::min(k + 1, xl - 1);
        const float t = static_cast<float>(pos - kf);
        out.push_back(to_i16(t * (x[j] - x[k]) + x[k]));
    }
    produced_ += n;
    consumed_ += len;

    // Keep the samples from the next read position on (at least the last one): the first
    // outputs of the next call interpolate between them and the new samples.
    const double next = static_cast<double>(produced_) / ratio_ - origin;
    size_t keep_from = xl - 1;
    if (next >= 0.0 && next < static_cast<double>(xl - 1)) keep_from = static_cast<size_t>(next);
    tail_.assign(x.begin() + static_cast<std::ptrdiff_t>(keep_from), x.end());
}

AudioChunk encode_chunk(std::span<const int16_t> samples) {
    AudioChunk bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        auto u = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(u & 0xff);
        bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return bytes;
}

CaptureBuffer::CaptureBuffer(uint16_t channels, uint32_t sample_rate)
    : channels_(channels == 0 ? 1 : channels),
      resampler_(sample_rate == 0 ? 0.0 : kTargetRate / static_cast<double>(sample_rate)) {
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
    if (scratch_.empty()) return std::nullopt;  // nothing to send for an unusable rate
    return encode_chunk(scratch_);
}

}  // namespace zyq::audio
