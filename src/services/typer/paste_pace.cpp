/*
 * Records finished and skipped jobs under one mutex, in a fixed ring holding the last kKept
 * pastes. After each record it calls the watcher under a second lock, taken once the first is
 * released, so a watcher can call recent() or handled().
 */
#include "services/typer/paste_pace.h"

#include <algorithm>

namespace zyq::typer {

void PastePace::finished(Duration took, Clock::time_point now) {
    {
        std::lock_guard l(mutex_);
        // count_ only grows: with kKept 16, the 17th paste (count_ 16) overwrites slot 0.
        recent_[count_++ % kKept] = Paste{now, took};
        ++handled_;
    }
    notify();
}

void PastePace::skipped(size_t jobs) {
    {
        std::lock_guard l(mutex_);
        handled_ += jobs;
    }
    notify();
}

PastePace::Recent PastePace::recent() const {
    std::lock_guard l(mutex_);
    Recent r;
    if (count_ == 0) return r;
    const size_t kept = std::min(count_, kKept);
    const Clock::time_point newest = recent_[(count_ - 1) % kKept].ended;
    Duration total{};
    int64_t n = 0;
    for (size_t i = 0; i < kept; ++i) {
        const Paste& p = recent_[(count_ - 1 - i) % kKept];
        // Walks from newest to oldest and stops at the first paste that ended more than kRecent
        // before the newest one.
        if (newest - p.ended > kRecent) break;
        total += p.took;
        r.slowest = std::max(r.slowest, p.took);
        ++n;
    }
    // n is at least 1 here, because the newest paste is zero from itself and so is always counted.
    r.mean = total / n;
    return r;
}

uint64_t PastePace::handled() const {
    std::lock_guard l(mutex_);
    return handled_;
}

void PastePace::watch(std::function<void()> fn) {
    std::lock_guard l(watch_mutex_);
    watcher_ = std::move(fn);
}

void PastePace::notify() {
    std::lock_guard l(watch_mutex_);
    if (watcher_) watcher_();
}

}  // namespace zyq::typer
