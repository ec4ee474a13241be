#include "recording/leftover_readers.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "logging/log.h"

namespace zyq::app {

namespace {

using Clock = std::chrono::steady_clock;

// Which connection has something new, in the order the pushes happened.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<size_t> ready;

    void push(size_t index, size_t times = 1) {
        {
            std::lock_guard l(mutex);
            ready.insert(ready.end(), times, index);
        }
        cv.notify_one();
    }
};

}  // namespace

void read_dropped_connections(std::vector<DroppedConnection> dropped,
                              const std::function<void(const std::string&, const TypingTurn&)>& on_final,
                              std::stop_token stop,
                              std::chrono::milliseconds grace, Closing closing) {
    // Each one done with is let go at once and joined only at the end: a close frame that takes
    // its time to go out holds neither the reading of the others nor their own closes.
    const auto let_go = [&closing](DroppedConnection& c) {
        if (!c.thread) return;
        signalr::let_go_of(*c.thread);
        closing.push_back(std::move(c.thread));
    };
    auto arrivals = std::make_shared<Arrivals>();
    std::vector<bool> open(dropped.size(), true);
    size_t open_count = dropped.size();
    for (size_t i = 0; i < dropped.size(); ++i) {
        dropped[i].events.set_notifier([arrivals, i] { arrivals->push(i); });
        // What was queued before the notifier: one look per event, and one for an ended queue.
        arrivals->push(i, dropped[i].events.size() + 1);
    }
    // Set once a stop is requested: no connection is read past it.
    std::optional<Clock::time_point> cutoff;
    while (open_count > 0) {
        if (!cutoff && stop.stop_requested()) cutoff = Clock::now() + grace;
        // Checked before every event, not only when the queues are empty: a hub that keeps
        // sending would otherwise hold the reader, and the exit, past both limits.
        const auto now = Clock::now();
        const bool closing = cutoff && now >= *cutoff;
        for (size_t i = 0; i < dropped.size(); ++i) {
            if (!open[i] || (now < dropped[i].deadline && !closing)) continue;
            if (closing) {
                ZYQ_WARN(kTarget, "Stopped reading a dropped hub connection: the program is closing; a final text may have been lost");
            } else {
                ZYQ_WARN(kTarget, "Stopped reading a dropped hub connection at its time limit; a final text may have been lost");
            }
            dropped[i].events.close();
            let_go(dropped[i]);
            dropped[i].turn.release();
            open[i] = false;
            --open_count;
        }
        if (open_count == 0) break;

        std::optional<Clock::time_point> deadline = cutoff;
        for (size_t i = 0; i < dropped.size(); ++i)
            if (open[i] && (!deadline || dropped[i].deadline < *deadline)) deadline = dropped[i].deadline;

        std::optional<size_t> next;
        {
            std::unique_lock l(arrivals->mutex);
            auto ready = [&] { return !arrivals->ready.empty(); };
            if (cutoff) {
                arrivals->cv.wait_until(l, *deadline, ready);
            } else {
                arrivals->cv.wait_until(l, stop, *deadline, ready);
            }
            if (!arrivals->ready.empty()) {
                next = arrivals->ready.front();
                arrivals->ready.pop_front();
            }
        }
        if (next) {
            if (!open[*next]) continue;
            auto& events = dropped[*next].events;
            if (auto ev = events.try_recv()) {
                // Only final texts matter once a connection has been dropped, and the hub's
                // word that it has finished the stream.
                if (auto* r = std::get_if<signalr::Recognized>(&*ev)) {
                    on_final(r->text, dropped[*next].turn);
                } else if (std::holds_alternative<signalr::Complete>(*ev)) {
                    dropped[*next].turn.release();
                }
            } else if (events.finished()) {
                let_go(dropped[*next]);
                dropped[*next].turn.release();
                open[*next] = false;
                --open_count;
            }
        }
    }
    closing.clear();
}

LeftoverReaders::~LeftoverReaders() {
    for (auto& e : entries_) e->thread.join();
}

void LeftoverReaders::start(std::vector<DroppedConnection> dropped, FinalTextSink sink, Closing closing) {
    std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) {
        if (!e->done.load()) return false;
        e->thread.join();
        return true;
    });
    if (dropped.empty() && closing.empty()) return;
    auto entry = std::make_unique<Entry>();
    Entry* raw = entry.get();
    entry->thread = std::jthread([raw, dropped = std::move(dropped), sink = std::move(sink),
                                  closing = std::move(closing)](std::stop_token stop) mutable {
        read_dropped_connections(
            std::move(dropped),
            [&sink](const std::string& text, const TypingTurn& turn) { sink.handle(text, nullptr, turn); },
            std::move(stop), kLeftoverGraceAtExit, std::move(closing));
        raw->done.store(true);
    });
    entries_.push_back(std::move(entry));
}

void LeftoverReaders::stop() {
    for (auto& e : entries_) e->thread.request_stop();
}

size_t LeftoverReaders::running() const {
    size_t n = 0;
    for (const auto& e : entries_) n += !e->done.load();
    return n;
}

}  // namespace zyq::app
