#pragma once
// The connections a session has dropped (end sentence, language switch, stop) still deliver
// the hub's answer to the end of their stream: the last final text. These readers take them
// after the session has ended, so that the worker can report the end at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "recording/final_text_sink.h"
#include "recording/typing_order.h"
#include "concurrency/channel.h"
#include "services/signalr/hub_client.h"

namespace zyq::app {

struct DroppedConnection {
    // First, so that it goes last: letting go of it ends the connection and joins its thread.
    std::shared_ptr<signalr::ConnectionThread> thread;
    Receiver<signalr::HubEvent> events;
    // Read no longer than this; the hub client ends a connection that outstays its own limit
    // first, so this is only a backstop.
    std::chrono::steady_clock::time_point deadline;
    // Its texts are typed in this turn, which is released when the hub says it has finished
    // the stream ("Complete"), or when the connection ends or is let go.
    TypingTurn turn;
};

// How long the readers go on once the program is closing: the hub's answer to the end of the
// stream usually comes at once, and the exit must not wait out a stalled hub.
inline constexpr std::chrono::milliseconds kLeftoverGraceAtExit{1000};

// Connections already let go (signalr::let_go_of) whose threads are still to be joined.
using Closing = std::vector<std::shared_ptr<signalr::ConnectionThread>>;

// Reads every connection at once and hands each final text to `on_final` as it arrives, in
// arrival order, with the turn of its connection, until every queue has ended or passed its
// deadline, or `grace` after a stop request. A connection's turn is released by the hub's
// "Complete", or as soon as its queue ends or it is let go. Every connection, and those of
// `closing`, is let go when done with and joined at the end, so their closes run side by side.
// Blocks the caller.
void read_dropped_connections(std::vector<DroppedConnection> dropped,
                              const std::function<void(const std::string&, const TypingTurn&)>& on_final,
                              std::stop_token stop = {},
                              std::chrono::milliseconds grace = kLeftoverGraceAtExit, Closing closing = {});

// Owns the reader threads; the recording worker keeps it for its whole life.
class LeftoverReaders {
public:
    LeftoverReaders() = default;
    LeftoverReaders(const LeftoverReaders&) = delete;
    LeftoverReaders& operator=(const LeftoverReaders&) = delete;
    // Waits for every reader; each ends by its connections' deadlines.
    ~LeftoverReaders();

    // Starts one reader for the connections of one ended session, and the joining of those it
    // has let go already.
    void start(std::vector<DroppedConnection> dropped, FinalTextSink sink, Closing closing = {});
    // The program is closing: every reader ends within kLeftoverGraceAtExit.
    void stop();

    // Readers still running (finished ones are joined on the next start).
    size_t running() const;

private:
    struct Entry {
        std::jthread thread;
        std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace zyq::app
