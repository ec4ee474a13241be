#pragma once
// The periodic "recording is still running" notification of a session.

#include <cstdint>
#include <optional>

#include "services/notification/notification.h"
#include "services/quality_monitor/quality_monitor.h"

namespace zyq::quality_monitor {

class RecordingReminder {
public:
    // interval_minutes 0: no reminder. A period or deadline too large for the clock saturates
    // at the clock's end, which in practice means no reminder.
    RecordingReminder(uint64_t interval_minutes, TimePoint session_start, NowFn now = steady_now());

    // Empty when there is no reminder; may be TimePoint::max() after saturation.
    std::optional<TimePoint> next_reminder() const { return next_reminder_; }
    std::optional<Clock::duration> period() const { return period_; }

    // Whether the deadline has passed (never without a reminder).
    bool due() const;
    // Time left until the deadline, zero when due; empty without a reminder.
    std::optional<Clock::duration> time_until_due() const;

    // The session's reminder arm: shows the notification once a minute of recording has
    // passed, then moves the deadline one period past now. Waits for the notification command.
    void fire(const notification::Notifier& notifier);

private:
    NowFn now_;
    TimePoint session_start_;
    std::optional<Clock::duration> period_;
    std::optional<TimePoint> next_reminder_;
};

}  // namespace zyq::quality_monitor
