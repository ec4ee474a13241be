#pragma once
// What the typer tells whoever times texts against a paste deadline: how long a paste takes
// now, and how many of the jobs it was given it has handled. The typer writes it; any thread
// reads it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zyq::typer {

class PastePace {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    // The pastes that count: those that ended this long before the newest one. A slow paste
    // further back no longer speaks for the window or the machine; while none follows it, it
    // is still the best guess there is.
    static constexpr std::chrono::seconds kRecent{5};
    static constexpr size_t kKept = 16;

    // A paste has ended after `took`, its job handled.
    void finished(Duration took, Clock::time_point now = Clock::now());
    // Jobs handled without a paste (dropped after their deadline, or with nothing to paste).
    void skipped(size_t jobs = 1);

    // What the recent pastes took: zero for both before the first.
    struct Recent {
        // On average, so that n pastes to come take about n times this in all: a slow paste
        // among quick ones counts for its share.
        Duration mean{};
        // The longest: the pastes to come may hold one more slow paste than their share.
        Duration slowest{};
    };
    Recent recent() const;
    // Jobs handled so far, pasted or not.
    uint64_t handled() const;

    // Runs on the typer's thread after every job handled. Replacing it waits for a call under
    // way, so whatever the old one used may go once this returns.
    void watch(std::function<void()> fn);

private:
    struct Paste {
        Clock::time_point ended;
        Duration took;
    };
    void notify();

    mutable std::mutex mutex_;
    Paste recent_[kKept] = {};
    size_t count_ = 0;  // pastes ever recorded; the newest is recent_[(count_ - 1) % kKept]
    uint64_t handled_ = 0;
    // Its own lock, so that a watcher may read the pace.
    std::mutex watch_mutex_;
    std::function<void()> watcher_;
};

}  // namespace zyq::typer
