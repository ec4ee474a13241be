#pragma once
// The recognition hub client: one WebSocket connection per stretch of speech. connect_signalr
// opens it, performs the hub handshake and starts the upload stream; from then on the
// connection serves itself on a thread of its own (its event loop owns the socket) and the
// caller sees only two bounded queues:
//   chunk sender   - every AudioChunk becomes one stream item; dropping the sender ends the
//                    stream (queued chunks first, then the completion; the close frame
//                    follows once the hub has said "Complete", finished the invocation or
//                    closed, nobody reads the events, or the close timeout has passed);
//   event receiver - Recognizing / Recognized / Complete / Disconnected / HubError, then the
//                    end of the queue once the connection has stopped reading. While the
//                    queue is full the connection reads nothing more from the hub (its chunks
//                    still go out) until the session takes an event or lets go.
// Our close frame reaches the hub on every route: through a proxy or the loopback tunnel it
// waits in buffers that only the connection's own loop passes on, so the loop runs until it
// has gone out, for at most `close_flush_limit`. Nothing is sent after a close frame, ours or
// our answer to the hub's, and a connection sends one.
// The thread ends by itself once both sides are done. Whoever holds the streams owns it: when
// the last copy of `connection` goes, the connection is closed at once (nobody listens any
// more; only the close frame's flush is waited for) and its thread joined, so no connection
// outlives the recording that opened it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "concurrency/channel.h"
#include "error.h"
#include "services/signalr/hub_events.h"

namespace zyq::signalr {

inline constexpr const char* kTarget = "zyq_desk_v2::services::signalr";
// Both per-connection queues hold at most this many values.
inline constexpr size_t kQueueCapacity = 100;

// The largest WebSocket message (and frame) taken from the hub; a longer one closes the
// connection with 1009 before it is held whole, and the session reconnects as after any close.
// The hub's longest message is one utterance's text: it ends at a pause of at most 5 s, and
// fast speech (200 words a minute) in Russian takes about 15 bytes a word, 45 when the hub
// writes every letter as a \uXXXX escape; 64 KiB is seven minutes of speech without such a
// pause even then, while a text of this size still reaches the window and the typer at once.
inline constexpr uint64_t kMaxHubMessageBytes = 64 * 1024;

// Mono 16 kHz signed 16-bit little-endian samples (the same type as audio::AudioChunk).
using AudioChunk = std::vector<uint8_t>;

// Where one connection goes: the hub's address and the token that goes with it.
struct HubEndpoint {
    std::string hub_url;                      // never holds the token
    std::optional<std::string> access_token;  // absent when nobody is signed in
};

struct ConnectOptions {
    // After the stream's completion the connection is still read for the hub's last texts;
    // a hub that has neither finished nor closed within this time has it torn down.
    std::chrono::milliseconds close_timeout{5000};
    // How long our close frame may take to go out; a hub that takes nothing more has the
    // connection aborted then.
    std::chrono::milliseconds close_flush_limit{250};
};

// The thread that serves one connection; see the head of this file.
class ConnectionThread;

struct HubStreams {
    // First, so that it goes last: both queue ends are let go before the thread is joined.
    std::shared_ptr<ConnectionThread> connection;
    Sender<AudioChunk> chunks;
    Receiver<HubEvent> events;
};

// A connect under way. Letting go of it before the outcome has been taken ends the attempt
// at once (the connection's thread is joined).
struct PendingConnect {
    std::shared_ptr<ConnectionThread> thread;
    // One outcome; the streams it carries get `thread` when taken through take() or wait().
    Receiver<Result<HubStreams>> outcome;

    // The outcome once there is one; never waits.
    std::optional<Result<HubStreams>> take();
    // Waits for the outcome.
    Result<HubStreams> wait();

private:
    Result<HubStreams> complete(std::optional<Result<HubStreams>> result);
};

// Ends the connection now, as letting go of its last copy does, without waiting for its thread:
// its close frame goes out meanwhile, within `close_flush_limit`. Several let go this way close
// side by side; dropping each afterwards joins its thread.
void let_go_of(ConnectionThread& connection);
// The connection's thread has ended: dropping the last copy joins it at once.
bool has_ended(const ConnectionThread& connection);

// Starts connecting and returns at once; see connect_signalr.
PendingConnect start_connect(const HubEndpoint& endpoint, const std::string& language,
                             uint32_t silence_timeout_ms, const ConnectOptions& options = {});

// Blocks the calling thread until the stream has started or the connection failed. Needs a
// QCoreApplication. A loopback name (net::is_loopback_host) is reached at 127.0.0.1, else ::1,
// never at an address the system resolver gives (net::LoopbackTunnel); over wss it loses a final
// dot, so its certificate is checked as libcurl checks it. Failures: "Failed to
// connect to WebSocket", "Failed to send handshake", "Handshake failed: <reply>", "Failed to
// send invocation"; none carries the token.
Result<HubStreams> connect_signalr(const HubEndpoint& endpoint, const std::string& language,
                                   uint32_t silence_timeout_ms,
                                   const ConnectOptions& options = {});

}  // namespace zyq::signalr
