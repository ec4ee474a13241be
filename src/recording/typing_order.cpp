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
    : order_(std::move(other.order_)), number_(other.number_) {}

TypingTurn& TypingTurn::operator=(TypingTurn&& other) noexcept {
    if (this != &other) {
        end();
        order_ = std::move(other.order_);
        number_ = other.number_;
    }
    return *this;
}

void TypingTurn::type(typer::TypeText text) const {
    if (order_) {
        order_->type(number_, std::move(text));
    } else {
        warn_not_sent(1);
    }
}

void TypingTurn::end() {
    if (auto order = std::exchange(order_, nullptr)) order->end(number_);
}

TypingTurn TypingOrder::take_turn() {
    std::lock_guard l(mutex_);
    const uint64_t n = next_++;
    turns_.emplace(n, Slot{});
    return TypingTurn(shared_from_this(), n);
}

size_t TypingOrder::send(typer::TypeText text) {
    return !typer_ || !typer_.send(std::move(text)) ? 1 : 0;
}

void TypingOrder::type(uint64_t turn, typer::TypeText text) {
    size_t failed = 0;
    {
        std::lock_guard l(mutex_);
        // Sent under the lock, so that a text released by another thread cannot overtake it.
        if (turns_.begin()->first == turn) {
            failed = send(std::move(text));
        } else {
            turns_[turn].held.push_back(std::move(text));
        }
    }
    warn_not_sent(failed);
}

void TypingOrder::end(uint64_t turn) {
    size_t failed = 0;
    {
        std::lock_guard l(mutex_);
        turns_[turn].open = false;
        // What waited behind the ended turns goes out, up to and including the oldest turn
        // still open, which from now on sends at once.
        while (!turns_.empty()) {
            auto first = turns_.begin();
            for (auto& text : first->second.held) failed += send(std::move(text));
            first->second.held.clear();
            if (first->second.open) break;
            turns_.erase(first);
        }
    }
    warn_not_sent(failed);
}

}  // namespace zyq::app
