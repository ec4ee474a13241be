#pragma once
// Final texts reach the typer in the order of the hub connections they came on. A dropped
// connection is still read for the hub's answer to the end of its stream while the next one
// already delivers; that answer belongs before the next connection's texts, so these wait
// (for the typer only) until every older connection has finished (the hub said "Complete"),
// ended or been let go at its limit. Only the hub's own messages tell that it has answered:
// what it sends may wait in its own queue behind anything the WebSocket layer answers. A held
// text goes ahead of that answer only where waiting longer could cost it its paste deadline,
// and at the program's close everything held goes at once.
// Any thread; the recording worker owns the order for its whole life.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "concurrency/channel.h"
#include "services/typer/typer.h"

namespace zyq::app {

class TypingOrder;

// A held text goes to the typer before its turn only where waiting could cost a text: when the
// typer is idle (every job it was given handled) and the pastes still to come before the
// deadline would no longer fit in the time left: a margin, and one paste for each text held up
// to this one, itself included, and one for each connection whose answer is still to come, each
// at the mean of the recent pastes (never less than kHeldTextPastePace) but one at the slowest.
// While its recording runs the deadline can come no sooner than a stop now would set it. Such a
// text goes alone; the turns it waited for still hold the texts after it. A busy typer gains
// nothing from a text at the back of its queue, so none goes early then: the typer's next idle
// moment decides.
inline constexpr std::chrono::milliseconds kHeldTextMargin{300};
inline constexpr std::chrono::milliseconds kHeldTextPastePace{150};

// One connection's place in the order, moved along with the connection. Letting go of it
// releases it.
class TypingTurn {
public:
    // No order: its texts go nowhere.
    TypingTurn() = default;
    TypingTurn(TypingTurn&& other) noexcept;
    TypingTurn& operator=(TypingTurn&& other) noexcept;
    TypingTurn(const TypingTurn&) = delete;
    TypingTurn& operator=(const TypingTurn&) = delete;
    ~TypingTurn();

    // Goes to the typer now when no older turn holds it back, else once none does (or when
    // its paste deadline comes near). Also after release(). Never waits.
    void type(typer::TypeText text) const;
    // Newer turns wait for this one no longer: its connection has ended or been let go, or its
    // hub has finished the stream. What waited behind it goes to the typer.
    void release();

private:
    friend class TypingOrder;
    TypingTurn(std::shared_ptr<TypingOrder> order, uint64_t number) : order_(std::move(order)), number_(number) {}

    std::shared_ptr<TypingOrder> order_;
    uint64_t number_ = 0;
    bool released_ = false;
};

class TypingOrder : public std::enable_shared_from_this<TypingOrder> {
public:
    // `typer` is unbounded, so sending never waits. `pace` is the typer's: the order is the
    // typer's only sender, so the typer is idle once it has handled as many jobs as were sent.
    TypingOrder(Sender<typer::TyperJob> typer, std::shared_ptr<typer::PastePace> pace);
    // Joins the thread that releases held texts on time.
    ~TypingOrder();
    TypingOrder(const TypingOrder&) = delete;
    TypingOrder& operator=(const TypingOrder&) = delete;

    // A turn after every turn taken so far.
    TypingTurn take_turn();
    // A paste deadline has been set (a recording stopped): held texts may have to go sooner.
    void deadlines_changed();
    // The program is closing: what is held goes to the typer now, before the typer's own stop,
    // and from now on every text goes at once.
    void stop_holding();

private:
    friend class TypingTurn;
    using Clock = std::chrono::steady_clock;
    struct Slot {
        bool holding = true;
        std::vector<typer::TypeText> held;
    };
    struct Sent {
        size_t texts = 0;
        size_t failed = 0;
    };

    // What the timer did, for the log.
    struct Acted {
        // An early text.
        bool sent = false;
        bool failed = false;
        bool recording_runs = false;
        // Held texts whose deadline had passed.
        size_t dropped = 0;
    };

    void type(uint64_t turn, typer::TypeText text);
    void release(uint64_t turn);
    void release_on_time(std::stop_token stop);
    // Under the lock: what the turns at the front hold, up to the first turn still holding.
    Sent flush_front();
    // Under the lock: drops the held texts whose deadline has passed, then sends the first held
    // text when the typer is idle and some held text's moment has come; returns when the next
    // moment or deadline comes, if time alone can bring it.
    std::optional<Clock::time_point> send_due(Clock::time_point now, Acted& acted);
    // Under the lock; false when it failed.
    bool send(typer::TypeText text);
    // Under the lock.
    bool holds_texts() const;
    // Under the lock: the timer works out when held texts must go afresh.
    void wake_timer();

    std::mutex mutex_;
    std::condition_variable_any changed_;
    uint64_t changes_ = 0;
    Sender<typer::TyperJob> typer_;
    const std::shared_ptr<typer::PastePace> pace_;
    // Jobs the typer was given.
    uint64_t sent_ = 0;
    uint64_t next_ = 0;
    bool holding_ = true;
    // Every turn that holds newer ones back, and the released ones that wait behind them with
    // what they hold; the first holds nothing. A turn older than the first types at once.
    std::map<uint64_t, Slot> turns_;
    // Last: it uses the above.
    std::jthread timer_;
};

}  // namespace zyq::app
