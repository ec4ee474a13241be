/*
 * Scores each final text from 0 to 100 and decides at every monitor tick whether the recording
 * looks forgotten. add_sample keeps timestamped scores and drops those past the retention time.
 * check_forgotten passes only when the monitor is enabled, no warning is active, the session is
 * old enough and the cooldown is over, then judges the samples inside the window. run_monitor_tick
 * calls it, shows the warning and may play the sound; reset_warning clears the active flag for the
 * next check. All times come from the injected clock.
 */
#include "services/quality_monitor/quality_monitor.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "logging/log.h"

namespace zyq::quality_monitor {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Next code point of UTF-8 text; an invalid byte counts as one non-space unit.
char32_t next_code_point(std::string_view s, size_t& i) {
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, and
    // anything else, such as a stray continuation byte, 0.
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // An invalid lead or a sequence cut off by the end skips one byte and gives U+FFFD, which is
    // not white space.
    if (len == 0 || i + size_t(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The lead's payload bits: for 2 bytes 0x7F >> 2 = 0x1F, so C3 A9 gives 0x03, then (0x03 << 6)
    // | 0x29 = 0xE9.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + size_t(k)]);
        // A bad continuation byte also skips only the lead, so the next bytes are decoded afresh.
        if ((c >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += size_t(len);
    return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A word starts at each non-space code point that follows white space or the start: "hi  there"
// counts 2.
size_t count_words(std::string_view text) {
    size_t words = 0;
    bool in_word = false;
    for (size_t i = 0; i < text.size();) {
        bool space = is_white_space(next_code_point(text, i));
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// A negative span, which a hand-moved test clock can give, counts as 0.
uint64_t whole_seconds(Clock::duration d) {
    auto s = duration_cast<seconds>(d).count();
    return s < 0 ? 0 : uint64_t(s);
}

}  // namespace

// Bytes are capped at 200 and words at 20, giving at most 40 + 30 + 30 = 100; "Hello there." has
// 12 bytes and 2 words, so int(2.4) = 2 plus int(3.0) = 3 plus 30 for the full stop gives 35.
uint8_t score_text(std::string_view text) {
    size_t bytes = std::min<size_t>(text.size(), 200);
    size_t words = std::min<size_t>(count_words(text), 20);
    auto length_part = static_cast<unsigned>(static_cast<float>(bytes) / 200.0f * 40.0f);
    auto word_part = static_cast<unsigned>(static_cast<float>(words) / 20.0f * 30.0f);
    // Any '.', '?' or '!' anywhere earns the full 30.
    unsigned punctuation_part = text.find_first_of(".?!") != std::string_view::npos ? 30 : 0;
    return static_cast<uint8_t>(length_part + word_part + punctuation_part);
}

QualityMonitor::QualityMonitor(const settings::AutoStopConfig& config, NowFn now)
    : now_(now ? std::move(now) : steady_now()), config_(config), session_start_(now_()) {}

void QualityMonitor::add_sample(std::string_view text) {
    // Samples are appended in clock order, so trimming from the front is enough: with 900 s of
    // retention, a sample at 100 s leaves once a text arrives after 1000 s.
    samples_.push_back({now_(), score_text(text)});
    TimePoint now = now_();
    while (!samples_.empty() && samples_.front().time < now - kSampleRetention) samples_.pop_front();
}

bool QualityMonitor::check_forgotten() {
    // An active warning blocks new ones until reset_warning.
    if (!config_.enabled || warning_active_) return false;
    TimePoint now = now_();
    // Whole seconds are truncated, so 59.9 s counts as 59.
    if (whole_seconds(now - session_start_) < config_.min_session_duration_secs) return false;
    if (last_warning_ && whole_seconds(now - *last_warning_) < config_.warning_cooldown_secs)
        return false;

    TimePoint cutoff = now - seconds(config_.window_duration_secs);
    // Stays true when no sample falls inside the window: no text at all looks forgotten.
    bool due = true;
    auto first = std::find_if(samples_.begin(), samples_.end(),
                              [&](const RecognitionSample& s) { return s.time >= cutoff; });
    if (first != samples_.end()) {
        uint64_t span = 0, score_sum = 0, count = 0;
        for (auto it = first; it != samples_.end(); ++it) {
            // span adds the gaps between consecutive samples in the window, each truncated;
            // samples at cutoff+5 s scoring 20 and cutoff+40 s scoring 30 give span 35 and average
            // 25.
            if (it != first) span += whole_seconds(it->time - std::prev(it)->time);
            score_sum += it->score;
            ++count;
        }
        // count is at least 1 here because first points at a sample.
        uint64_t average = score_sum / count;
        due = span >= config_.silence_threshold_secs && average < config_.quality_threshold;
    }
    if (!due) return false;
    // The cooldown counts from this moment, whether or not the warning is later reset.
    warning_active_ = true;
    last_warning_ = now;
    return true;
}

void QualityMonitor::reset_warning() {
    // last_warning_ is kept, so the cooldown still holds after a reset.
    if (!config_.enabled || !warning_active_) return;
    warning_active_ = false;
    ZYQ_INFO(kTarget, "Quality monitor warning reset");
}

bool run_monitor_tick(QualityMonitor& monitor, const std::function<void(uint32_t)>& show_warning) {
    if (!monitor.check_forgotten()) return false;
    ZYQ_WARN(kTarget, "Forgotten recording pattern detected, showing warning");
    // The countdown is passed on in seconds as configured.
    show_warning(monitor.config().warning_countdown_secs);
    if (monitor.config().play_sound) monitor.play_warning_sound();
    return true;
}

void QualityMonitor::play_warning_sound() {
    // Finished sound commands are dropped first, so the list does not grow from warning to
    // warning.
    sounds_.remove_if([](process::Child& c) { return c.finished(); });
    // Both commands are started on each warning, each with kWarningSoundLimit.
    for (auto [program, arg] : {std::pair{"paplay", kWarningSoundFile}, std::pair{"printf", "\a"}}) {
        sounds_.emplace_back(program, std::vector<std::string>{arg}, kWarningSoundLimit);
    }
}

}  // namespace zyq::quality_monitor
