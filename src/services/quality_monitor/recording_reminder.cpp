/*
 * Keeps the deadline for the next "recording is still running" notification of one session. The
 * constructor turns the interval into a clock period and sets the first deadline one period after
 * the session start. `due` and `time_until_due` compare the injected clock against that deadline
 * without changing it. `fire` shows the notification and moves the deadline one period past the
 * moment it ran. All deadline arithmetic is checked, so oversized intervals pin to the clock's
 * limits instead of wrapping.
 */
#include "services/quality_monitor/recording_reminder.h"

#include <string>

#include "logging/log.h"

namespace zyq::quality_monitor {

namespace {

using Rep = Clock::duration::rep;

// Adds the raw tick counts with a checked add. On overflow the result is pinned to the end the
// duration's sign points to, so a huge period gives `TimePoint::max()` and the deadline
// effectively never arrives.
TimePoint saturating_add(TimePoint t, Clock::duration d) {
    Rep sum = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum))
        return d.count() > 0 ? TimePoint::max() : TimePoint::min();
    return TimePoint(Clock::duration(sum));
}

Clock::duration period_of(uint64_t minutes) {
    // The number of whole minutes the clock's duration can hold. Any interval at or above it
    // becomes `duration::max()`, so the conversion to ticks below cannot overflow.
    constexpr uint64_t max_minutes = uint64_t(
        std::chrono::duration_cast<std::chrono::minutes>(Clock::duration::max()).count());
    if (minutes >= max_minutes) return Clock::duration::max();
    return std::chrono::minutes(Rep(minutes));
}

}  // namespace

RecordingReminder::RecordingReminder(uint64_t interval_minutes, TimePoint session_start, NowFn now)
    : now_(now ? std::move(now) : steady_now()), session_start_(session_start) {
    // A zero interval leaves `period_` and `next_reminder_` empty, so `due` stays false and `fire`
    // never re-arms.
    if (interval_minutes == 0) return;
    period_ = period_of(interval_minutes);
    next_reminder_ = saturating_add(session_start_, *period_);
}

bool RecordingReminder::due() const { return next_reminder_ && now_() >= *next_reminder_; }

std::optional<Clock::duration> RecordingReminder::time_until_due() const {
    if (!next_reminder_) return std::nullopt;
    TimePoint now = now_();
    if (now >= *next_reminder_) return Clock::duration::zero();
    Rep left = 0;
    // A negative `now` far from a positive deadline can overflow the difference; that case reports
    // the largest duration.
    if (__builtin_sub_overflow(next_reminder_->time_since_epoch().count(),
                               now.time_since_epoch().count(), &left))
        return Clock::duration::max();
    return Clock::duration(left);
}

void RecordingReminder::fire(const notification::Notifier& notifier) {
    TimePoint now = now_();
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - session_start_).count();
    // Under a minute of recording nothing is shown, but the deadline still moves on. Example: 150
    // seconds elapsed gives 150 / 60 = 2 in the message.
    if (elapsed >= 60) {
        uint64_t total_minutes = uint64_t(elapsed) / 60;
        std::string minutes = std::to_string(total_minutes);
        std::string summary(notifier.text("ZYQ Recording Active", "ZYQ Запись активна"));
        std::string body =
            notifier.english
                ? "Recording for " + minutes + " min. Press Ctrl+F11 to stop."
                : "Запись длится " + minutes + " мин. Нажмите Ctrl+F11 чтобы остановить.";
        notification::show_notification(notifier, summary, body,
                                        notification::NotificationUrgency::Normal);
        ZYQ_DEBUG(kTarget, "Recording reminder sent: {total_minutes}min",
                  {"total_minutes", total_minutes});
    }
    // The deadline is re-armed from the firing time, not from the old deadline, so a late call
    // does not cause a burst of catch-up reminders.
    if (period_) next_reminder_ = saturating_add(now, *period_);
}

}  // namespace zyq::quality_monitor
