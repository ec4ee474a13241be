#pragma once
// Forgotten-recording monitor: scores the final texts of a session and decides, at each
// monitor tick, whether the recording looks forgotten (no texts, or only poor ones).
// Lives in the session's task; nothing here is locked.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <string_view>

#include "process/run.h"
#include "settings/app_settings.h"

namespace zyq::quality_monitor {

// The monitor and the reminder log as part of the session.
inline constexpr const char* kTarget = "zyq_desk_v2::app";

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
// Monotonic time source; tests hand in a clock they move by hand.
using NowFn = std::function<TimePoint()>;
inline NowFn steady_now() { return [] { return Clock::now(); }; }

// Samples older than this leave the monitor at the next final text.
inline constexpr std::chrono::seconds kSampleRetention{900};
// The session calls run_monitor_tick on this period while its main loop runs.
inline constexpr std::chrono::seconds kMonitorTickPeriod{15};

inline constexpr std::chrono::seconds kWarningSoundLimit{10};
inline constexpr const char* kWarningSoundFile =
    "/usr/share/sounds/freedesktop/stereo/dialog-warning.oga";

struct RecognitionSample {
    TimePoint time;
    uint8_t score = 0;
};

// 0..100 from the text's byte length, word count and sentence punctuation.
uint8_t score_text(std::string_view text);

class QualityMonitor {
public:
    // Takes its own copy of the configuration; the session's start is "now".
    explicit QualityMonitor(const settings::AutoStopConfig& config, NowFn now = steady_now());

    // Scores a final text and keeps it; called for every final text, enabled or not.
    void add_sample(std::string_view text);

    // Whether a warning is due now. When true, the warning is already marked active.
    bool check_forgotten();

    // On Continue: clears an active warning (the cooldown still counts from the warning).
    void reset_warning();

    bool warning_active() const { return warning_active_; }
    std::optional<TimePoint> last_warning() const { return last_warning_; }
    TimePoint session_start() const { return session_start_; }
    const std::deque<RecognitionSample>& samples() const { return samples_; }
    const settings::AutoStopConfig& config() const { return config_; }

    // Starts "paplay" with the warning sound and "printf" with a BEL, without waiting for
    // either; a command that cannot start is ignored. The monitor collects them: its end
    // waits for a sound still playing, at most until kWarningSoundLimit after its start.
    void play_warning_sound();

private:
    NowFn now_;
    settings::AutoStopConfig config_;
    std::deque<RecognitionSample> samples_;
    TimePoint session_start_;
    std::optional<TimePoint> last_warning_;
    bool warning_active_ = false;
    std::list<process::Child> sounds_;
};

// The session's monitor tick. When a warning is due: logs it, hands the countdown in seconds
// to `show_warning` (the window's warning) and, when configured, plays the warning sound.
// Returns whether it warned.
bool run_monitor_tick(QualityMonitor& monitor, const std::function<void(uint32_t)>& show_warning);


}  // namespace zyq::quality_monitor
