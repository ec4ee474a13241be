#pragma once
// Final texts reach the typer in the order of the hub connections they came on. A dropped
// connection is still read for the hub's answer to the end of its stream while the next one
// already delivers; that answer belongs before the next connection's texts, so these wait
// (for the typer only) until every older connection has ended or been let go at its limit.
// Any thread; the recording worker owns the order for its whole life.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "concurrency/channel.h"
#include "services/typer/typer.h"

namespace zyq::app {

class TypingOrder;

// One connection's place in the order, moved along with the connection. Letting go of it (or
// end()) ends the turn, which releases what newer turns hold.
class TypingTurn {
public:
    // No order: its texts go nowhere.
    TypingTurn() = default;
    TypingTurn(TypingTurn&& other) noexcept;
    TypingTurn& operator=(TypingTurn&& other) noexcept;
    TypingTurn(const TypingTurn&) = delete;
    TypingTurn& operator=(const TypingTurn&) = delete;
    ~TypingTurn() { end(); }

    // Goes to the typer now when no older turn is open, else once they have all ended.
    // Never waits.
    void type(typer::TypeText text) const;
    void end();

private:
    friend class TypingOrder;
    TypingTurn(std::shared_ptr<TypingOrder> order, uint64_t number) : order_(std::move(order)), number_(number) {}

    std::shared_ptr<TypingOrder> order_;
    uint64_t number_ = 0;
};

class TypingOrder : public std::enable_shared_from_this<TypingOrder> {
public:
    // `typer` is unbounded, so sending never waits.
    explicit TypingOrder(Sender<typer::TyperJob> typer) : typer_(std::move(typer)) {}

    // A turn after every turn taken so far.
    TypingTurn take_turn();

private:
    friend class TypingTurn;
    struct Slot {
        bool open = true;
        std::vector<typer::TypeText> held;
    };

    void type(uint64_t turn, typer::TypeText text);
    void end(uint64_t turn);
    // Under the lock; returns how many sends failed.
    size_t send(typer::TypeText text);

    std::mutex mutex_;
    Sender<typer::TyperJob> typer_;
    uint64_t next_ = 0;
    // Every turn still open, and the ended ones that wait behind them with what they hold; the
    // first is open, and holds nothing.
    std::map<uint64_t, Slot> turns_;
};

}  // namespace zyq::app
