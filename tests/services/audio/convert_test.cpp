// Down-mix, 16 kHz resampling and chunk encoding, fed straight into the capture buffer.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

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

// What a capture stream of these mono float samples delivers, fed in `period`-frame buffers
// and finished at the end.
struct Stream {
    std::vector<int16_t> out;     // every chunk, in order
    size_t chunks = 0;
    size_t empty_chunks = 0;
    size_t before_finish = 0;     // samples out before the end of capture
    size_t pending_at_finish = 0; // samples still gathering then
};

Stream run_stream(uint32_t rate, const std::vector<float>& mono, size_t period = 1024) {
    CaptureBuffer buf(1, rate);
    Stream s;
    auto take = [&](const std::optional<AudioChunk>& chunk) {
        if (!chunk) return;
        ++s.chunks;
        s.empty_chunks += chunk->empty();
        auto samples = decode(*chunk);
        s.out.insert(s.out.end(), samples.begin(), samples.end());
    };
    for (size_t f = 0; f < mono.size(); f += period) {
        const size_t len = std::min(period, mono.size() - f);
        take(buf.push_f32(std::span(mono.data() + f, len)));
    }
    s.before_finish = s.out.size();
    s.pending_at_finish = buf.pending();
    take(buf.finish());
    return s;
}

std::vector<float> tone(uint32_t rate, double freq, double amp, size_t frames) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    }
    return out;
}

// Level of samples[from, to) relative to a full-scale sine, in dB.
double level_dbfs(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    const double rms = std::sqrt(sum / double(to - from));
    return 20 * std::log10(std::max(rms, 1e-9) / (32767 / std::sqrt(2.0)));
}

uint64_t floor_count(size_t n, uint32_t rate) { return uint64_t(n) * 16000 / rate; }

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
        {{-7, 2, 0, 9, 9, 9, -1}, 3, {-1.0f / 32768, 9.0f / 32768, -1.0f / 32768}},
    };
    for (const auto& c : cases) {
        std::vector<float> out{0.25f};  // appends after what is there
        downmix_i16(c.in, c.channels, out);
        std::vector<float> expect{0.25f};
        expect.insert(expect.end(), c.mono.begin(), c.mono.end());
        EXPECT_EQ(out, expect) << "channels " << c.channels;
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

// One 1024-sample buffer of a constant at 16 kHz passes through as is: scale, clamp, NaN.
TEST(Conversion, PassthroughScalesAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        bool is_float;
        float value;  // the I16 value, or the F32 value
        int16_t expect;
    };
    const Case cases[] = {
        {"i16 max", false, 32767, 32766},
        {"i16 min", false, -32768, -32767},
        {"f32 +2 clamps", true, 2.0f, 32767},
        {"f32 -2 clamps", true, -2.0f, -32768},
        {"f32 -1", true, -1.0f, -32767},
        {"f32 nan", true, nan, 0},
    };
    for (const auto& c : cases) {
        CaptureBuffer buf(1, 16000);
        std::optional<AudioChunk> chunk;
        if (c.is_float) {
            chunk = buf.push_f32(std::vector<float>(1024, c.value));
        } else {
            chunk = buf.push_i16(std::vector<int16_t>(1024, static_cast<int16_t>(c.value)));
        }
        ASSERT_TRUE(chunk) << c.what;
        EXPECT_THAT(decode(*chunk), testing::AllOf(testing::SizeIs(1024), testing::Each(c.expect)))
            << c.what;
        EXPECT_FALSE(buf.finish()) << c.what;  // nothing held back
    }
}

// Through the filter a constant settles on the same values, out-of-range and infinite
// inputs saturate rather than wrap or poison the stream, and NaN counts as silence.
TEST(Conversion, ResampledConstantsSettleScaledAndClamped) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int16_t expect;
    };
    const Case cases[] = {
        {16384.0f / 32768, 16383}, {32767.0f / 32768, 32766}, {-1.0f, -32767}, {2.0f, 32767},
        {-2.0f, -32768},           {1e30f, 32767},            {-inf, -32768},  {inf, 32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (uint32_t rate : {48000u, 44100u, 8000u}) {
        for (const auto& c : cases) {
            const auto s = run_stream(rate, std::vector<float>(rate / 2, c.value));
            ASSERT_EQ(s.out.size(), floor_count(rate / 2, rate)) << rate << " " << c.value;
            // Away from the step response at both ends.
            const std::vector<int16_t> middle(s.out.begin() + 2000, s.out.end() - 2000);
            EXPECT_THAT(middle, testing::Each(testing::AllOf(testing::Ge(c.expect - 1),
                                                             testing::Le(c.expect + 1))))
                << rate << " " << c.value;
        }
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

// A NaN, an infinity or a wild value in a tone disturbs only the output near it: the filter
// neither carries it on nor goes silent. A NaN counts as silence.
TEST(Conversion, BadSamplesStayLocal) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t rate : {16000u, 48000u, 44100u, 8000u}) {
        const auto clean = tone(rate, 440, 0.5, rate);
        auto dirty = clean;
        auto silenced = clean;
        const size_t at[] = {rate * 1013 / 10000, rate * 3507 / 10000, rate * 6011 / 10000,
                             rate * 8519 / 10000};
        dirty[at[0]] = nan;
        silenced[at[0]] = 0.0f;
        dirty[at[1]] = inf;
        dirty[at[2]] = -inf;
        dirty[at[3]] = 3e38f;
        const auto a = run_stream(rate, clean);
        const auto b = run_stream(rate, dirty);
        ASSERT_EQ(a.out.size(), b.out.size());
        EXPECT_EQ(run_stream(rate, silenced).out, run_stream(rate, [&] {
                      auto only_nan = clean;
                      only_nan[at[0]] = nan;
                      return only_nan;
                  }()).out)
            << rate;
        // 40 ms either side of each bad sample: the filter's reach.
        auto near_bad = [&](size_t m) {
            for (size_t p : at) {
                if (std::abs(double(m) - double(p) * 16000 / rate) <= 640) return true;
            }
            return false;
        };
        size_t disturbed = 0;
        for (size_t m = 0; m < a.out.size(); ++m) {
            if (near_bad(m)) {
                disturbed += a.out[m] != b.out[m];
            } else {
                ASSERT_EQ(a.out[m], b.out[m]) << rate << " at " << m;
            }
        }
        EXPECT_GT(disturbed, 0u) << rate;
        if (rate == 16000) {
            EXPECT_EQ(b.out[at[0]], 0);  // passthrough: only the NaN's own sample
            EXPECT_EQ(b.out[at[0] + 1], a.out[at[0] + 1]);
        }
    }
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
    // Below the threshold at the end: the rest goes out with the end of capture.
    EXPECT_FALSE(buf.push_i16(std::vector<int16_t>(2 * 10, 100)));
    auto last = buf.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), 20u);
    EXPECT_FALSE(buf.finish());
    EXPECT_FALSE(buf.push_i16(std::vector<int16_t>(2 * 2048, 100)));  // after the end
}

TEST(Conversion, UnusableRateOrChannelCountIsHarmless) {
    Resampler r(0);
    EXPECT_TRUE(r.error());
    std::vector<int16_t> out;
    r.convert(std::vector<float>(2048, 0.5f), out);
    r.flush(out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(Resampler(48000).error());

    CaptureBuffer buf(0, 0);
    EXPECT_FALSE(buf.push_i16(std::vector<int16_t>(4096, 1)));
    EXPECT_EQ(buf.pending(), 0u);
    EXPECT_FALSE(buf.finish());
}

// Tones above 8 kHz are filtered out before the rate falls, not folded into the speech band.
TEST(Conversion, TonesAbove8kHzDoNotAlias) {
    struct Case {
        uint32_t rate;
        double freq;
    };
    const Case cases[] = {
        {48000, 8500}, {48000, 9000}, {48000, 10000}, {48000, 12000}, {48000, 15000},
        {48000, 20000}, {44100, 8500}, {44100, 10000}, {44100, 15000}, {44100, 20000},
    };
    for (const auto& c : cases) {
        const auto s = run_stream(c.rate, tone(c.rate, c.freq, 0.9, 2 * c.rate));
        // Away from the tone's abrupt start and end, whose clicks are in the speech band.
        const double level = level_dbfs(s.out, 4000, s.out.size() - 4000);
        EXPECT_LT(level, -60.0) << c.rate << " Hz, tone " << c.freq;
        RecordProperty(std::to_string(c.rate) + "_" + std::to_string(int(c.freq)),
                       std::to_string(level));
    }
}

// Below 8 kHz a tone comes through whole: continuous across buffers of any size, in phase
// with its input (the filter's delay is taken out), at its level, and the end of capture
// brings the last of it, so that N inputs give exactly floor(N × 16000 / rate) outputs.
TEST(Conversion, PassbandToneIsContinuousAlignedAndComplete) {
    struct Case {
        uint32_t rate;
        double freq;
        size_t period;
    };
    const Case cases[] = {
        {48000, 1000, 1024}, {48000, 7000, 1024}, {48000, 1000, 333}, {44100, 1000, 1024},
        {44100, 6000, 4000}, {32000, 1000, 1024}, {22050, 1000, 1024}, {11025, 1000, 1024},
        {8000, 1000, 1024},  {8000, 3000, 100},
    };
    for (const auto& c : cases) {
        const double amp = 0.5;
        const size_t frames = c.rate * 10 + 777;  // not a whole number of buffers
        const auto s = run_stream(c.rate, tone(c.rate, c.freq, amp, frames), c.period);
        const std::string label = std::to_string(c.rate) + " Hz, tone " +
                                  std::to_string(int(c.freq)) + ", period " +
                                  std::to_string(c.period);
        EXPECT_EQ(s.out.size(), floor_count(frames, c.rate)) << label;
        EXPECT_EQ(s.empty_chunks, 0u) << label;
        EXPECT_LE(s.chunks, (frames + c.period - 1) / c.period + 1) << label;
        // Before the end, the output trails the converted input by less than the delay.
        const auto converted = floor_count(frames - s.pending_at_finish, c.rate);
        EXPECT_LE(s.before_finish, converted) << label;
        EXPECT_GT(double(s.before_finish), double(converted) - 0.125 * 16000) << label;

        // Away from the ringing of the tone's abrupt start and end, every sample matches the
        // ideal 16 kHz tone.
        double worst = 0;
        for (size_t m = 200; m + 200 < s.out.size(); ++m) {
            double ideal = amp * 32767 * std::sin(2 * std::numbers::pi * c.freq * m / 16000.0);
            worst = std::max(worst, std::abs(s.out[m] - ideal));
        }
        EXPECT_LT(worst, 8.0) << label;
        RecordProperty("worst_" + std::to_string(c.rate) + "_" + std::to_string(int(c.freq)),
                       std::to_string(worst));
        // The last moments are there at the tone's level, not cut off.
        EXPECT_NEAR(level_dbfs(s.out, s.out.size() - 120, s.out.size() - 20),
                    20 * std::log10(amp), 1.0)
            << label;
    }
}
