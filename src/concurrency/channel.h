#pragma once
// A multi-producer queue between threads. The channel closes when the last Sender is gone
// (the receiver then drains what is left and sees the end) or when the Receiver is gone
// (sends then fail and hand the value back).
//
//   auto [tx, rx] = zyq::channel<int>();        // unbounded
//   auto [tx, rx] = zyq::channel<int>(100);     // bounded: send waits for room
//
// A receiver living in an event loop can set a notifier that runs after every push.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace zyq {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> items;
    size_t capacity = 0;  // 0: unbounded
    size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> notifier;
    // Runs when a value is taken or the receiver goes: a full channel has room again.
    std::function<void()> room_notifier;
    // Bumped by interrupt_senders() to wake bounded sends waiting for room.
    uint64_t interrupts = 0;
};

}  // namespace detail

enum class SendStatus { Sent, Closed, Full, Interrupted, TimedOut };

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        if (s_) {
            std::lock_guard l(s_->mutex);
            ++s_->senders;
        }
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Drops this sending side; the last one closes the channel.
    void reset() {
        if (!s_) return;
        std::function<void()> notify;
        {
            std::lock_guard l(s_->mutex);
            if (--s_->senders == 0) notify = s_->notifier;
        }
        s_->readable.notify_all();
        if (notify) notify();
        s_.reset();
    }

    explicit operator bool() const { return s_ != nullptr; }

    // Values sent and not yet taken.
    size_t size() const {
        std::lock_guard l(s_->mutex);
        return s_->items.size();
    }

    // Unbounded: never waits. Bounded: waits for room. Fails only when the receiver is gone.
    bool send(T value) { return send_until(std::move(value), std::nullopt) == SendStatus::Sent; }

    // Never waits: Full when a bounded channel has no room.
    SendStatus try_send(T& value) {
        std::function<void()> notify;
        {
            std::lock_guard l(s_->mutex);
            if (!s_->receiver_alive) return SendStatus::Closed;
            if (s_->capacity && s_->items.size() >= s_->capacity) return SendStatus::Full;
            s_->items.push_back(std::move(value));
            notify = s_->notifier;
        }
        s_->readable.notify_one();
        if (notify) notify();
        return SendStatus::Sent;
    }

    // Waits for room until the deadline (none: forever) or until interrupt_senders(). Given
    // `interrupts_seen` (an interrupt_count() read earlier), an interrupt made since that
    // reading counts even when it came before this call.
    SendStatus send_until(T value, std::optional<std::chrono::steady_clock::time_point> deadline,
                          std::optional<uint64_t> interrupts_seen = std::nullopt) {
        std::function<void()> notify;
        {
            std::unique_lock l(s_->mutex);
            uint64_t seen = interrupts_seen.value_or(s_->interrupts);
            auto has_room = [&] {
                return !s_->receiver_alive || !s_->capacity || s_->items.size() < s_->capacity ||
                       s_->interrupts != seen;
            };
            if (deadline) {
                if (!s_->writable.wait_until(l, *deadline, has_room)) return SendStatus::TimedOut;
            } else {
                s_->writable.wait(l, has_room);
            }
            if (!s_->receiver_alive) return SendStatus::Closed;
            if (s_->capacity && s_->items.size() >= s_->capacity) return SendStatus::Interrupted;
            s_->items.push_back(std::move(value));
            notify = s_->notifier;
        }
        s_->readable.notify_one();
        if (notify) notify();
        return SendStatus::Sent;
    }

    // Runs, on the receiving thread, after a value is taken and when the receiver goes, so a
    // sender that got Full from try_send can wait in its own event loop instead of polling.
    void set_room_notifier(std::function<void()> fn) {
        std::lock_guard l(s_->mutex);
        s_->room_notifier = std::move(fn);
    }

    uint64_t interrupt_count() const {
        std::lock_guard l(s_->mutex);
        return s_->interrupts;
    }

    // Wakes every send waiting for room; they return Interrupted.
    void interrupt_senders() {
        {
            std::lock_guard l(s_->mutex);
            ++s_->interrupts;
        }
        s_->writable.notify_all();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Waits for a value; nullopt once every sender is gone and the queue is empty.
    std::optional<T> recv() { return recv_until(std::nullopt); }

    std::optional<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock l(s_->mutex);
        auto ready = [&] { return !s_->items.empty() || s_->senders == 0; };
        if (deadline) {
            if (!s_->readable.wait_until(l, *deadline, ready)) return std::nullopt;
        } else {
            s_->readable.wait(l, ready);
        }
        return pop(l);
    }

    // Waits for a value or a stop request: a thread with an owner can be ended while it waits
    // on a queue whose senders live on. nullopt once stop is requested, or once every sender
    // is gone and the queue is empty.
    std::optional<T> recv(std::stop_token stop) {
        // The wake takes the lock, so it cannot fall between the check and the wait.
        std::stop_callback wake(stop, [s = s_.get()] {
            { std::lock_guard l(s->mutex); }
            s->readable.notify_all();
        });
        std::unique_lock l(s_->mutex);
        s_->readable.wait(l, [&] {
            return stop.stop_requested() || !s_->items.empty() || s_->senders == 0;
        });
        if (stop.stop_requested()) return std::nullopt;
        return pop(l);
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) {
        return recv_until(std::chrono::steady_clock::now() + d);
    }

    // Never waits.
    std::optional<T> try_recv() {
        std::unique_lock l(s_->mutex);
        return pop(l);
    }

    // True once every sender is gone and nothing is left.
    bool finished() const {
        std::lock_guard l(s_->mutex);
        return s_->senders == 0 && s_->items.empty();
    }

    size_t size() const {
        std::lock_guard l(s_->mutex);
        return s_->items.size();
    }

    // True once every sender is gone (values may still be queued).
    bool senders_gone() const {
        std::lock_guard l(s_->mutex);
        return s_->senders == 0;
    }

    // Runs after every push and when the last sender goes, on the sending thread.
    void set_notifier(std::function<void()> fn) {
        std::lock_guard l(s_->mutex);
        s_->notifier = std::move(fn);
    }

    // Drops the receiving side: later sends fail, waiting senders wake.
    void close() {
        if (!s_) return;
        std::function<void()> room;
        {
            std::lock_guard l(s_->mutex);
            s_->receiver_alive = false;
            s_->items.clear();
            s_->notifier = nullptr;
            room = std::move(s_->room_notifier);
        }
        s_->writable.notify_all();
        if (room) room();
        s_.reset();
    }

private:
    // Takes the front value; the room notifier runs after the lock is released.
    std::optional<T> pop(std::unique_lock<std::mutex>& l) {
        if (s_->items.empty()) return std::nullopt;
        T v = std::move(s_->items.front());
        s_->items.pop_front();
        s_->writable.notify_one();
        std::function<void()> room = s_->room_notifier;
        l.unlock();
        if (room) room();
        return v;
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity = 0) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity;
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zyq
