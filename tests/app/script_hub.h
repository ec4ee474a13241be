#pragma once
// A recognition hub for the recording tests: a real WebSocket server on 127.0.0.1, on a
// thread of its own, that answers every connection by a script (interim and final texts
// after so many audio items, a last final text when the stream completes, close messages,
// dropped connections, a stall) and records what each connection received.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zyq::testing {

struct HubScript {
    bool refuse_upgrade = false;
    // The handshake is never answered.
    bool silent = false;
    // Every so many audio items: Recognizing "c<conn> i<k>" / Recognized "c<conn> u<k>".
    int interim_every = 0;
    int final_every = 0;
    // When the stream completes: Recognized "c<conn> last", then a close frame.
    bool final_on_completion = true;
    // After this many items: a close message (type 7) and a close frame.
    int close_message_after = -1;
    // A close message as soon as the stream starts.
    bool close_at_once = false;
    // After this many items: "Complete" (without error), then a final text, then a close frame.
    int complete_after = -1;
    // After this many items the TCP connection is dropped without a close frame.
    int drop_after = -1;
    // After this many items the hub stops reading (its thread blocks) until thaw().
    int stall_after = -1;
    // false: the last final text is neither followed by a close frame nor by the end of the
    // invocation; the connection stays open.
    bool close_after_last = true;
    // Non-empty: the handshake is answered with this error.
    std::string handshake_error = {};
};

struct ConnectionView {
    int conn = 0;
    std::string url;
    std::string stream_id;
    std::string language;
    long long silence_timeout_ms = -1;
    int items = 0;
    long long audio_bytes = 0;
    std::string audio;  // the stream items' bytes, decoded
    bool completed = false;         // the completion came with the stream id
    bool completion_id_ok = false;  // every item and the completion carried the stream id
    bool closed = false;
    std::chrono::steady_clock::time_point opened;
};

class ScriptHub {
public:
    // `script` decides per connection (counted from 1).
    explicit ScriptHub(std::function<HubScript(int conn)> script);
    explicit ScriptHub(HubScript script = {});
    ~ScriptHub();

    // "http://127.0.0.1:<port>": the API base address the session turns into the hub's.
    std::string base_url() const;

    std::vector<ConnectionView> connections() const;
    // Every final text sent, in order.
    std::vector<std::string> finals_sent() const;
    // Waits until pred(connections()) holds; false after the limit.
    bool wait(const std::function<bool(const std::vector<ConnectionView>&)>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

    // When each final text went to the socket, in order.
    std::vector<std::chrono::steady_clock::time_point> finals_sent_at() const;
    // Sends a final text on the newest connection.
    void send_final(const std::string& text);
    void thaw();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::testing
