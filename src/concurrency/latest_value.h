#pragma once
// A latest-value cell: writers replace the value; readers see the newest one and can wait
// for a change. Readers are cheap copies of the reading side.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zyq {

template <class T>
class LatestValue {
public:
    explicit LatestValue(T initial) : s_(std::make_shared<State>(std::move(initial))) {}

    void write(T value) {
        std::vector<Watcher> watchers;
        {
            std::lock_guard l(s_->mutex);
            s_->value = std::move(value);
            ++s_->version;
            watchers = s_->watchers;
        }
        s_->changed.notify_all();
        for (auto& w : watchers) w.fn();
    }

    // Changes the value in place under the cell's lock; counts as a write. `fn` gets the value
    // and the version this write gives it.
    template <class F>
    void modify(F&& fn) {
        std::vector<Watcher> watchers;
        {
            std::lock_guard l(s_->mutex);
            fn(s_->value, s_->version + 1);
            ++s_->version;
            watchers = s_->watchers;
        }
        s_->changed.notify_all();
        for (auto& w : watchers) w.fn();
    }

    T read() const {
        std::lock_guard l(s_->mutex);
        return s_->value;
    }

    uint64_t version() const {
        std::lock_guard l(s_->mutex);
        return s_->version;
    }

    // The value and its version, read together.
    std::pair<T, uint64_t> read_versioned() const {
        std::lock_guard l(s_->mutex);
        return {s_->value, s_->version};
    }

    // Waits until the version differs from `seen` or the deadline passes; true on a change.
    bool wait_changed(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock l(s_->mutex);
        return s_->changed.wait_until(l, deadline, [&] { return s_->version != seen; });
    }

    // Runs after every write, on the writing thread. The id removes it again.
    uint64_t add_watcher(std::function<void()> fn) {
        std::lock_guard l(s_->mutex);
        s_->watchers.push_back({++s_->next_watcher, std::move(fn)});
        return s_->next_watcher;
    }

    void remove_watcher(uint64_t id) {
        std::lock_guard l(s_->mutex);
        std::erase_if(s_->watchers, [id](const Watcher& w) { return w.id == id; });
    }

private:
    struct Watcher {
        uint64_t id;
        std::function<void()> fn;
    };
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::mutex mutex;
        std::condition_variable changed;
        T value;
        uint64_t version = 0;
        std::vector<Watcher> watchers;
        uint64_t next_watcher = 0;
    };
    std::shared_ptr<State> s_;
};

}  // namespace zyq
