#pragma once
// Wakes a recording session's loop when one of its inputs changes: a chunk from capture, an
// event from the hub, a control write. A control write also interrupts a wait for room in a
// full chunk queue, so that Stop is read even when the hub has stalled.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "concurrency/channel.h"
#include "services/audio/audio_chunk.h"

namespace zyq::app {

class SessionWaker {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void wake(bool interrupt_send) {
        {
            std::lock_guard l(mutex_);
            ++count_;
            if (interrupt_send && blocked_send_) blocked_send_->interrupt_senders();
        }
        cv_.notify_all();
    }

    uint64_t current() {
        std::lock_guard l(mutex_);
        return count_;
    }

    // Returns once a wake-up has come after `seen`, or at the deadline (none: no limit).
    void wait(uint64_t seen, std::optional<TimePoint> deadline) {
        std::unique_lock l(mutex_);
        auto changed = [&] { return count_ != seen; };
        if (deadline) {
            cv_.wait_until(l, *deadline, changed);
        } else {
            cv_.wait(l, changed);
        }
    }

    // The chunk queue a send is waiting on (nullptr: none), for wake(true) to interrupt.
    void set_blocked_send(Sender<audio::AudioChunk>* send) {
        std::lock_guard l(mutex_);
        blocked_send_ = send;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t count_ = 0;
    Sender<audio::AudioChunk>* blocked_send_ = nullptr;
};

// Every push into `rx` (and its end) wakes the session. The waker may go first.
template <class T>
void wake_on_push(Receiver<T>& rx, const std::shared_ptr<SessionWaker>& waker) {
    rx.set_notifier([w = std::weak_ptr<SessionWaker>(waker)] {
        if (auto s = w.lock()) s->wake(false);
    });
}

}  // namespace zyq::app
