#include "services/typer/paste_pace.h"

#include <algorithm>
#include <vector>

namespace zyq::typer {

void PastePace::finished(Duration took, Clock::time_point now) {
    {
        std::lock_guard l(mutex_);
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

PastePace::Duration PastePace::pace() const {
    std::lock_guard l(mutex_);
    if (count_ == 0) return Duration::zero();
    const size_t kept = std::min(count_, kKept);
    const Clock::time_point newest = recent_[(count_ - 1) % kKept].ended;
    std::vector<Duration> took;
    took.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        const Paste& p = recent_[(count_ - 1 - i) % kKept];
        if (newest - p.ended > kRecent) break;
        took.push_back(p.took);
    }
    const auto median = took.begin() + static_cast<std::ptrdiff_t>(took.size() / 2);
    std::nth_element(took.begin(), median, took.end());
    return *median;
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
