#include "recording/typing_order.h"

#include <utility>

#include "recording/final_text_sink.h"
#include "logging/log.h"

namespace zyq::app {

namespace {

void warn_not_sent(size_t failed) {
    for (size_t i = 0; i < failed; ++i)
        ZYQ_WARN(kTarget, "Failed to type text: {e}", {"e", "Failed to send type command"});
}

}  // namespace

TypingTurn::TypingTurn(TypingTurn&& other) noexcept
    : order_(std::move(other.order_)), number_(other.number_), released_(other.released_) {}

TypingTurn& TypingTurn::operator=(TypingTurn&& other) noexcept {
    if (this != &other) {
        release();
        order_ = std::move(other.order_);
        number_ = other.number_;
        released_ = other.released_;
    }
    return *this;
}

TypingTurn::~TypingTurn() { release(); }

void TypingTurn::type(typer::TypeText text) const {
    if (order_) {
        order_->type(number_, std::move(text));
    } else {
        warn_not_sent(1);
    }
}

void TypingTurn::release() {
    if (!order_ || std::exchange(released_, true)) return;
    order_->release(number_);
}

TypingOrder::TypingOrder(Sender<typer::TyperJob> typer, std::shared_ptr<typer::PastePace> pace)
    : typer_(std::move(typer)), pace_(std::move(pace)) {
    timer_ = std::jthread([this](std::stop_token stop) { release_on_time(std::move(stop)); });
    // The typer's every job handled: it may be idle now, and its pace may have changed.
    pace_->watch([this] {
        std::lock_guard l(mutex_);
        if (holds_texts()) wake_timer();
    });
}

TypingOrder::~TypingOrder() {
    pace_->watch(nullptr);
    timer_.request_stop();
    timer_.join();
}

TypingTurn TypingOrder::take_turn() {
    std::lock_guard l(mutex_);
    const uint64_t n = next_++;
    if (holding_) turns_.emplace(n, Slot{});
    // One more answer to come before the deadline.
    if (holds_texts()) wake_timer();
    return TypingTurn(shared_from_this(), n);
}

bool TypingOrder::send(typer::TypeText text) {
    if (!typer_ || !typer_.send(std::move(text))) return false;
    ++sent_;
    return true;
}

void TypingOrder::type(uint64_t turn, typer::TypeText text) {
    size_t failed = 0;
    {
        std::lock_guard l(mutex_);
        // Sent under the lock, so that a text released by another thread cannot overtake it.
        if (turns_.empty() || turn <= turns_.begin()->first) {
            failed = send(std::move(text)) ? 0 : 1;
        } else {
            turns_[turn].held.push_back(std::move(text));
            wake_timer();
        }
    }
    warn_not_sent(failed);
}

bool TypingOrder::holds_texts() const {
    for (const auto& [n, slot] : turns_)
        if (!slot.held.empty()) return true;
    return false;
}

void TypingOrder::wake_timer() {
    ++changes_;
    changed_.notify_all();
}

TypingOrder::Sent TypingOrder::flush_front() {
    Sent sent;
    while (!turns_.empty()) {
        auto first = turns_.begin();
        for (auto& text : first->second.held) {
            ++sent.texts;
            sent.failed += send(std::move(text)) ? 0 : 1;
        }
        first->second.held.clear();
        if (first->second.holding) break;
        turns_.erase(first);
    }
    return sent;
}

void TypingOrder::release(uint64_t turn) {
    Sent sent;
    {
        std::lock_guard l(mutex_);
        if (auto it = turns_.find(turn); it != turns_.end()) it->second.holding = false;
        // One answer fewer to come, and what this sends keeps the typer busy: no held text's
        // moment comes sooner, so the timer needs no wake.
        sent = flush_front();
    }
    warn_not_sent(sent.failed);
}

void TypingOrder::deadlines_changed() {
    std::lock_guard l(mutex_);
    wake_timer();
}

void TypingOrder::stop_holding() {
    Sent sent;
    {
        std::lock_guard l(mutex_);
        holding_ = false;
        for (auto& [n, slot] : turns_) slot.holding = false;
        sent = flush_front();
        wake_timer();
    }
    if (sent.texts > 0)
        ZYQ_INFO(kTarget, "Typing {count} final texts held for an earlier hub connection: the program is closing",
                 {"count", sent.texts});
    warn_not_sent(sent.failed);
}

std::optional<TypingOrder::Clock::time_point> TypingOrder::send_due(Clock::time_point now, Acted& acted) {
    std::optional<Clock::time_point> next;
    const auto sooner = [&next](Clock::time_point at) {
        if (!next || at < *next) next = at;
    };
    // Past its deadline a text would only be dropped by the typer: it goes nowhere, and the
    // timer wakes at the deadline to say so, busy typer or not.
    for (auto& [n, slot] : turns_) {
        acted.dropped += std::erase_if(slot.held, [&](const typer::TypeText& text) {
            return text.until && text.until->passed(now);
        });
        for (const auto& text : slot.held)
            if (const auto set = text.until ? text.until->at() : std::nullopt) sooner(*set);
    }
    if (pace_->handled() < sent_) return next;  // busy: its next job handled wakes us
    const typer::PastePace::Recent recent = pace_->recent();
    const Clock::duration pace = std::max<Clock::duration>(kHeldTextPastePace, recent.mean);
    // Pastes to come take the mean each on average, but as many of them may hold one more slow
    // paste than their share: a window slow one paste in three put two slow ones among four.
    const Clock::duration one_slower = std::max<Clock::duration>(recent.slowest - pace, Clock::duration::zero());
    // Each connection whose answer is still to come, the stopped ones' and the live one's.
    int64_t pastes = 0;
    for (const auto& [n, slot] : turns_) pastes += slot.holding ? 1 : 0;
    bool due = false;
    bool running = false;
    for (const auto& [n, slot] : turns_) {
        for (const auto& text : slot.held) {
            ++pastes;
            if (!text.until) continue;
            const auto set = text.until->at();
            // Not set yet: a stop now would set it, and none can set it sooner.
            const auto at = set.value_or(now + typer::kPasteAfterStop) - kHeldTextMargin - pace * pastes - one_slower;
            if (at <= now) {
                due = true;
                running = running || !set;
            } else if (set) {
                sooner(at);
            }
        }
    }
    if (!due) return next;
    // The first held text, alone: the turns before it keep holding the rest.
    for (auto& [n, slot] : turns_) {
        if (slot.held.empty()) continue;
        acted.sent = true;
        acted.failed = !send(std::move(slot.held.front()));
        acted.recording_runs = running;
        slot.held.erase(slot.held.begin());
        break;
    }
    return std::nullopt;
}

void TypingOrder::release_on_time(std::stop_token stop) {
    std::unique_lock l(mutex_);
    while (!stop.stop_requested()) {
        Acted acted;
        const auto next = send_due(Clock::now(), acted);
        if (acted.sent || acted.dropped > 0) {
            l.unlock();
            if (acted.dropped > 0) {
                ZYQ_WARN(kTarget,
                         "Dropped {count} held texts: the recording stopped more than 3 s ago while they waited "
                         "for an earlier hub connection",
                         {"count", acted.dropped});
            }
            if (acted.sent && acted.recording_runs) {
                ZYQ_WARN(kTarget,
                         "Typing a final text ahead of an earlier hub connection that has not finished its stream: "
                         "the typer is free, and were the recording stopped now, the texts held could not all be "
                         "pasted within 3 s");
            } else if (acted.sent) {
                ZYQ_WARN(kTarget,
                         "Typing a final text ahead of an earlier hub connection that has not finished its stream: "
                         "the typer is free, and the texts held must be pasted within 3 s of the stop");
            }
            warn_not_sent(acted.failed ? 1 : 0);
            l.lock();
            continue;
        }
        const uint64_t seen = changes_;
        const auto changed = [&] { return changes_ != seen; };
        if (next) {
            changed_.wait_until(l, stop, *next, changed);
        } else {
            changed_.wait(l, stop, changed);
        }
    }
}

}  // namespace zyq::app
