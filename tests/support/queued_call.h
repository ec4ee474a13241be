#pragma once
// Calls into the event loop of a fake's own thread that ThreadSanitizer can follow. Qt's event
// queue orders a call after what the caller did before posting it, but through a lock inside Qt
// that the sanitizer cannot see; one lock of ours, taken on both sides, shows it that order.

#include <QObject>
#include <mutex>
#include <utility>

namespace zyq::testing {

inline void handoff() {
    static std::mutex m;
    std::lock_guard l(m);
}

// Runs fn on the context object's thread later.
template <class F>
void post_to(QObject* context, F fn) {
    handoff();
    QMetaObject::invokeMethod(
        context,
        [fn = std::move(fn)]() mutable {
            handoff();
            fn();
        },
        Qt::QueuedConnection);
}

// Runs fn on the context object's thread and waits for it.
template <class F>
void run_on(QObject* context, F fn) {
    handoff();
    QMetaObject::invokeMethod(
        context,
        [&fn] {
            handoff();
            fn();
            handoff();
        },
        Qt::BlockingQueuedConnection);
    handoff();
}

}  // namespace zyq::testing
