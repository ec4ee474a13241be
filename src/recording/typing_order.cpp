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
    // A slower paste brings every held text's moment forward.
    if (pace_) {
        pace_->watch([this] {
            std::lock_guard l(mutex_);
            if (holds_texts()) wake_timer();
        });
    }
}

TypingOrder::~TypingOrder() {
    if (pace_) pace_->watch(nullptr);
    timer_.request_stop();
    timer_.join();
}

TypingTurn TypingOrder::take_turn() {
    std::lock_guard l(mutex_);
    const uint64_t n = next_++;
    if (holding_) turns_.emplace(n, Slot{});
    return TypingTurn(shared_from_this(), n);
}

bool TypingOrder::send(typer::TypeText text) { return typer_ && typer_.send(std::move(text)); }

void TypingOrder::type(uint64_t turn, typer::TypeText text) {
    size_t failed = 0;
    {
        std::lock_guard l(mutex_);
        // Sent under the lock, so that a text released by another thread cannot overtake it.
        if (turns_.empty() || turn <= turns_.begin()->first) {
            failed = send(std::move(text)) ? 0 : 1;
            // One more paste ahead of what is held: its moment to go comes sooner.
            if (holds_texts()) wake_timer();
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
        // What this sends was counted ahead of the texts still held already, so their moments
        // stay as they were: the timer needs no wake.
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

std::optional<TypingOrder::Clock::time_point> TypingOrder::release_due(Clock::time_point now, Sent& sent) {
    // Held texts are typed in turn order, after the paste under way and what the typer has queued.
    size_t ahead = (typer_ ? typer_.size() : 0) + (pace_ && pace_->pasting() ? 1 : 0);
    const Clock::duration pace =
        std::max<Clock::duration>(kHeldTextPastePace, pace_ ? pace_->pace() : Clock::duration::zero());
    std::optional<uint64_t> due;
    std::optional<Clock::time_point> next;
    for (const auto& [n, slot] : turns_) {
        for (const auto& text : slot.held) {
            ++ahead;
            if (!text.until) continue;
            const auto set = text.until->at();
            // Not set yet: a stop now would set it, and none can set it sooner.
            const auto deadline = set.value_or(now + typer::kPasteAfterStop);
            const auto at = deadline - kHeldTextMargin - pace * static_cast<int64_t>(ahead);
            if (at <= now) {
                due = n;
            } else if (set && (!next || at < *next)) {
                next = at;
            }
        }
    }
    if (!due) return next;
    // The turns up to it hold nothing back any more: an answer of theirs that still comes is
    // typed when it comes, after these.
    for (auto& [n, slot] : turns_) {
        if (n > *due) break;
        slot.holding = false;
    }
    sent = flush_front();
    return std::nullopt;
}

void TypingOrder::release_on_time(std::stop_token stop) {
    std::unique_lock l(mutex_);
    while (!stop.stop_requested()) {
        Sent sent;
        const auto next = release_due(Clock::now(), sent);
        if (sent.texts > 0) {
            l.unlock();
            ZYQ_WARN(kTarget,
                     "Typing {count} final texts ahead of an earlier hub connection that has not finished its "
                     "stream: they must be pasted within 3 s of the stop",
                     {"count", sent.texts});
            warn_not_sent(sent.failed);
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
