#pragma once
// A value shared by reference counting behind a readers-writer lock.

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zyq {

template <class T>
class SharedRw {
public:
    explicit SharedRw(T value = T{}) : s_(std::make_shared<State>(std::move(value))) {}

    // Runs fn with shared access; fn(const T&).
    template <class F>
    auto read(F&& fn) const {
        std::shared_lock l(s_->mutex);
        return fn(static_cast<const T&>(s_->value));
    }
    // Runs fn with exclusive access; fn(T&). Held for the whole of fn.
    template <class F>
    auto write(F&& fn) {
        std::unique_lock l(s_->mutex);
        return fn(s_->value);
    }
    T snapshot() const {
        std::shared_lock l(s_->mutex);
        return s_->value;
    }

    // Holds the read side while the caller takes another lock (lock order matters).
    std::shared_lock<std::shared_mutex> lock_shared() const {
        return std::shared_lock(s_->mutex);
    }
    const T& unsafe_value() const { return s_->value; }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable std::shared_mutex mutex;
        T value;
    };
    std::shared_ptr<State> s_;
};

}  // namespace zyq
