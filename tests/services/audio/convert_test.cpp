// Down-mix, 16 kHz resampling and chunk encoding, fed straight into the capture buffer.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "services/audio/convert.h"

using namespace zyq::audio;

namespace {

std::vector<int16_t> decode(const AudioChunk& chunk) {
    std::vector<int16_t> out(chunk.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
    }
    return out;
}

}  // namespace

TEST(Downmix, IntegerMeanTruncatesAndPartialFrameStandsAlone) {
    struct Case {
        std::vector<int16_t> in;
        size_t channels;
        std::vector<float> mono;
    };
    const Case cases[] = {
        {{-1, 0}, 2, {0.0f}},
        {{1, 2}, 2, {1.0f / 32768}},
        {{-3, 0}, 2, {-1.0f / 32768}},                     // -1.5 truncates toward zero
        {{32767, 32767, -32768, -32768}, 2, {32767.0f / 32768, -1.0f}},
        {{10, 20, 7}, 2, {15.0f / 32768, 7.0f / 32768}},   // trailing partial frame
        {{4, 8}, 0, {4.0f / 32768, 8.0f / 32768}},         // no channel count: one per frame
    };
    for (const auto& c : cases) {
        std::vector<float> out;
        downmix_i16(c.in, c.channels, out);
        EXPECT_EQ(out, c.mono) << "channels " << c.channels;
    }
}

TEST(Downmix, FloatMeanOfFrame) {
    std::vector<float> out;
    downmix_f32(std::vector<float>{0.5f, -0.25f, 1.0f, 1.0f, 0.75f}, 2, out);
    EXPECT_EQ(out, (std::vector<float>{0.125f, 1.0f, 0.75f}));
    out.clear();
    downmix_f32(std::vector<float>{-0.0f, -0.0f}, 2, out);
    EXPECT_TRUE(std::signbit(out[0]));
}

// One 1024-sample buffer of a constant, converted at the given rate.
TEST(Conversion, ConstantInputsScaleClampAndCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        bool is_float;
        float value;  // the I16 value, or the F32 value
        uint32_t rate;
        int16_t expect;
        size_t samples;
    };
    const Case cases[] = {
        {"i16 max", false, 32767, 16000, 32766, 1024},
        {"i16 min", false, -32768, 16000, -32767, 1024},
        {"f32 +2 clamps", true, 2.0f, 16000, 32767, 1024},
        {"f32 -2 clamps", true, -2.0f, 16000, -32768, 1024},
        {"f32 -1", true, -1.0f, 16000, -32767, 1024},
        {"f32 nan", true, nan, 16000, 0, 1024},
        {"48 kHz", false, 16384, 48000, 16383, 341},
        {"44.1 kHz", false, 16384, 44100, 16383, 371},
        {"8 kHz", false, 16384, 8000, 16383, 2048},
    };
    for (const auto& c : cases) {
        CaptureBuffer buf(1, c.rate);
        std::optional<AudioChunk> chunk;
        if (c.is_float) {
            chunk = buf.push_f32(std::vector<float>(1024, c.value));
        } else {
            chunk = buf.push_i16(std::vector<int16_t>(1024, static_cast<int16_t>(c.value)));
        }
        ASSERT_TRUE(chunk) << c.what;
        EXPECT_EQ(chunk->size(), 2 * c.samples) << c.what;
        auto out = decode(*chunk);
        EXPECT_THAT(out, testing::Each(c.expect)) << c.what;
    }
}

TEST(Conversion, ChunkBytesAreLittleEndian) {
    CaptureBuffer buf(1, 16000);
    std::vector<int16_t> in(1024, 0);
    in[0] = 32767;  // → 32766 = 0x7ffe
    in[1] = -32768; // → -32767 = 0x8001
    auto chunk = buf.push_i16(in);
    ASSERT_TRUE(chunk);
    EXPECT_EQ((*chunk)[0], 0xfe);
    EXPECT_EQ((*chunk)[1], 0x7f);
    EXPECT_EQ((*chunk)[2], 0x01);
    EXPECT_EQ((*chunk)[3], 0x80);
}

TEST(Conversion, NanZeroesOnlyTheSamplesComputedFromIt) {
    CaptureBuffer buf(1, 16000);
    std::vector<float> in(1024, 0.5f);
    in[5] = std::numeric_limits<float>::quiet_NaN();
    auto out = decode(*buf.push_f32(in));
    // Sample 4 interpolates towards sample 5, sample 5 starts from it.
    EXPECT_EQ(out[3], 16383);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[6], 16383);
}

TEST(Conversion, WaitsForThresholdThenConvertsEverythingGathered) {
    CaptureBuffer buf(2, 16000);
    EXPECT_FALSE(buf.push_i16(std::vector<int16_t>(2 * 1023, 100)));
    EXPECT_EQ(buf.pending(), 1023u);
    auto chunk = buf.push_i16(std::vector<int16_t>{100, 100});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), 2048u);
    EXPECT_EQ(buf.pending(), 0u);
    // A large delivery is converted in the same call.
    auto big = buf.push_i16(std::vector<int16_t>(2 * 4000, 100));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 8000u);
}

TEST(Conversion, UnusableRateOrChannelCountIsHarmless) {
    for (double ratio : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9}) {
        Resampler r(ratio);
        std::vector<int16_t> out;
        r.convert(std::vector<float>(2048, 0.5f), out);
        EXPECT_TRUE(out.empty()) << ratio;
    }
    CaptureBuffer buf(0, 0);
    EXPECT_FALSE(buf.push_i16(std::vector<int16_t>(4096, 1)));
    EXPECT_EQ(buf.pending(), 0u);
}

// The first conversion of a stream follows the one-shot formula exactly: n = trunc(L·r)
// outputs at positions i / r, linear interpolation in 32-bit floats.
TEST(Conversion, FirstBufferMatchesOneShotInterpolation) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (uint32_t rate : {48000u, 44100u, 22050u, 8000u}) {
        std::vector<float> s(1500);
        for (auto& v : s) v = dist(rng);
        const double r = 16000.0 / rate;
        const size_t n = static_cast<size_t>(s.size() * r);
        std::vector<int16_t> expect;
        for (size_t i = 0; i < n; ++i) {
            double pos = i / r;
            size_t k = static_cast<size_t>(std::floor(pos));
            size_t j = std::min(k + 1, s.size() - 1);
            float t = static_cast<float>(pos - k);
            float v = (t * (s[j] - s[k]) + s[k]) * 32767.0f;
            v = std::clamp(v, -32768.0f, 32767.0f);
            expect.push_back(static_cast<int16_t>(v));
        }
        CaptureBuffer buf(1, rate);
        auto chunk = buf.push_f32(s);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(decode(*chunk), expect) << rate;
    }
}

// A long capture in 1024-frame buffers comes out as one continuous signal: the right
// number of samples, and a pure tone without phase jumps at the buffer edges.
TEST(Conversion, ContinuousAcrossBuffers) {
    for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 11025u, 8000u}) {
        const double seconds = 10.0;
        const size_t frames = static_cast<size_t>(rate * seconds);
        const double freq = 1000.0;
        const double amp = 0.5;
        CaptureBuffer buf(2, rate);
        std::vector<int16_t> out;
        std::vector<int16_t> block;
        for (size_t f = 0; f < frames; f += 1024) {
            size_t len = std::min<size_t>(1024, frames - f);
            block.clear();
            for (size_t i = 0; i < len; ++i) {
                double x = amp * std::sin(2 * std::numbers::pi * freq * double(f + i) / rate);
                auto v = static_cast<int16_t>(std::lround(x * 32767));
                block.push_back(v);
                block.push_back(v);
            }
            if (auto chunk = buf.push_i16(block)) {
                auto samples = decode(*chunk);
                out.insert(out.end(), samples.begin(), samples.end());
            }
        }
        // Everything except what is still gathering has come out; when upsampling, the
        // positions past the last sample wait for the next buffer.
        const double ratio = 16000.0 / rate;
        const double converted = double(frames - buf.pending()) * ratio;
        EXPECT_NEAR(double(out.size()), converted, std::max(1.0, ratio)) << rate;
        EXPECT_NEAR(double(out.size()), seconds * 16000, 1024 * 16000.0 / rate) << rate;

        // The first chunk keeps its one-shot form (it holds its last sample when
        // upsampling); every later buffer edge must be seamless.
        double worst = 0;
        const auto first_chunk = static_cast<size_t>(1024 * 16000.0 / rate);
        for (size_t m = first_chunk; m < out.size(); ++m) {
            double ideal = amp * 32767 * std::sin(2 * std::numbers::pi * freq * m / 16000.0);
            worst = std::max(worst, std::abs(out[m] - ideal));
        }
        // No worse than linear interpolation itself: A·(1 − cos(π·f/rate)), plus rounding.
        const double bound = amp * 32767 * (1 - std::cos(std::numbers::pi * freq / rate)) + 4;
        EXPECT_LT(worst, bound) << rate;
    }
}
