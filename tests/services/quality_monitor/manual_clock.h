#pragma once
// A monotonic clock the test moves by hand.

#include <chrono>

#include "services/quality_monitor/quality_monitor.h"

namespace zyq::quality_monitor {

struct ManualClock {
    // Far from the clock's epoch, so "now minus a window" stays an ordinary instant.
    TimePoint now = TimePoint(std::chrono::hours(1000));
    TimePoint start = now;

    NowFn fn() {
        return [this] { return now; };
    }
    // Moves to `secs` seconds after the start.
    void at(double secs) {
        now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    }
};

}  // namespace zyq::quality_monitor
