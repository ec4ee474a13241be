#pragma once
// A recognition hub for tests: a real WebSocket server on 127.0.0.1 (plain or TLS) running on
// a thread of its own. It records what clients send, and either does what the test tells it
// (send, ping, close, drop, freeze) or answers every connection by a script (interim and
// final texts after so many audio items, a last final text when the stream completes, at once
// or when the test releases it, close messages, dropped connections, a stall) while keeping a
// view of each connection.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "concurrency/channel.h"

namespace zyq::testing {

struct HubRecord {
    enum class Kind { Connected, Text, Binary, Pong, Closed };
    Kind kind;
    int conn = 0;            // which connection, counted from 1
    std::string data{};      // Text/Binary: the message; Pong: the payload
    QUrl url{};              // Connected: the request URL
    int close_code = -1;     // Closed: the close code as the hub's socket reports it
    std::chrono::steady_clock::time_point at{};
    std::string socket_error{};  // Closed: how the hub's socket failed, if it did (a reset)
    // Closed: the client's close frame came (code 1000) before the connection ended, the hub
    // not having closed first.
    bool close_frame = false;
};

// A hub that speaks for itself, as a recogniser does: asked on the hub's thread after every
// stream item and at the stream's completion of one connection, named by its number.
class HubVoice {
public:
    virtual ~HubVoice() = default;
    struct Line {
        bool final = false;  // a final text ("Recognized"), else an interim one ("Recognizing")
        std::string text;
    };
    // After a stream item: what to say now, if anything.
    virtual std::optional<Line> on_item(int conn) = 0;
    // At the completion: the last final text, if any. The hub then completes the upload
    // invocation and leaves the close to the client.
    virtual std::optional<std::string> on_completion(int conn) = 0;
};

// What a scripted hub does on one connection.
struct HubScript {
    bool refuse_upgrade = false;
    // The handshake is never answered.
    bool silent = false;
    // Every so many audio items: Recognizing "c<conn> i<k>" / Recognized "c<conn> u<k>".
    int interim_every = 0;
    int final_every = 0;
    // When the stream completes: Recognized "c<conn> last", then a close frame.
    bool final_on_completion = true;
    // ... then "Complete" in place of the close frame (with a voice, in place of the end of the
    // invocation), leaving the close to the client.
    bool complete_after_last = false;
    // After this many items: a close message (type 7) and a close frame.
    int close_message_after = -1;
    // A close message as soon as the stream starts.
    bool close_at_once = false;
    // After this many items: "Complete" (without error), then a final text, then a close frame
    // (none when `close_after_last` is false).
    int complete_after = -1;
    // After this many items the TCP connection is dropped without a close frame.
    int drop_after = -1;
    // After this many items the hub stops reading (its thread blocks) until thaw().
    int stall_after = -1;
    // After this many items the hub stops reading this connection for good, while it serves the
    // others and still sends on this one (send_text_on): the route fills up, and what the client
    // writes then, its close frame too, waits in its buffers. Plain hubs only.
    int stop_reading_after = -1;
    // false: the last final text (also the one after `complete_after`) is neither followed by a
    // close frame nor by the end of the invocation; the connection stays open.
    bool close_after_last = true;
    // The completion is answered (as above, or by the voice) only on release_completions();
    // meanwhile the hub serves its other connections.
    bool hold_completion = false;
    // Non-empty: the handshake is answered with this error.
    std::string handshake_error = {};
    // Set: the hub speaks by it (beside the above), and answers the completion by it in place
    // of `final_on_completion`.
    std::shared_ptr<HubVoice> voice{};
    // Non-zero: what the script sends (texts, "Complete", close messages, its close) waits in a
    // queue of the connection's and goes out in order, each this long after the one before, as
    // from a busy server; the WebSocket layer still answers pings at once.
    std::chrono::milliseconds send_pace{0};
};

// A scripted hub's view of one connection.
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
    quint16 peer_port = 0;  // the client's end of the connection
};

struct TestHubOptions {
    // TLS with this certificate chain and key (PEM files); plain when empty.
    QString cert_file{};
    QString key_file{};
    // Answer the upgrade with 403.
    bool refuse_upgrade = false;
    // What the hub does when the client's handshake arrives.
    enum class Reply { Text, Binary, Close, Drop, Nothing };
    Reply reply = Reply::Text;
    std::string reply_data = std::string("{}") + '\x1e';
    // When set, every connection (counted from 1) follows its script instead of the above.
    std::function<HubScript(int conn)> script{};
    // A plain hub also answers plain HTTP requests at its address, which is the web API's origin
    // too: a request listed here by method and path ("GET /api/languages") gets its JSON body
    // with status 200 (a request body is read and dropped), any other one 404. Requests that ask
    // for a WebSocket upgrade go to the hub as usual.
    std::map<std::string, std::string> web_api{};
    // The hub's messages go out in frames of at most this many bytes (Qt's default when 0).
    quint64 frame_size = 0;
    // Listen on ::1 instead of 127.0.0.1; port() is 0 when this machine has no IPv6 loopback.
    bool ipv6 = false;
};

class TestHub {
public:
    explicit TestHub(TestHubOptions options = {});
    // A scripted hub: `script` decides per connection.
    explicit TestHub(std::function<HubScript(int conn)> script);
    explicit TestHub(HubScript script);
    ~TestHub();
    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    // "ws://127.0.0.1:<port>/VoiceHub" (or wss, or [::1]).
    std::string url() const;
    // "http://127.0.0.1:<port>" (or https, or [::1]): the API base address a session turns into the hub's.
    std::string base_url() const;
    quint16 port() const;

    // The next record, waiting up to the timeout.
    std::optional<HubRecord> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next record of one of the kinds Text/Binary/Closed, skipping Connected and Pong.
    std::optional<HubRecord> next_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Commands to the newest connection.
    void send_text(const std::string& text);
    // Sends on the connection of that number (counted from 1), which may have stopped reading.
    void send_text_on(int conn, const std::string& text);
    // For a client in this process: narrows the client's kernel send buffer on a connection that
    // has stopped reading (HubScript::stop_reading_after), as a slow network's is, and waits until
    // it takes nothing more from a client that keeps writing, so that what the client writes
    // next stays in its own buffers: the send queue (read from /proc/net/tcp) has not grown for
    // `still`. False after `limit`, or when the client's socket is not found.
    bool wait_route_full(int conn, std::chrono::milliseconds still = std::chrono::seconds(1),
                         std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Writes a close frame (1000, no reason) on the connection of that number beneath its
    // WebSocket, which takes no notice, and returns once the frame is on its way: the connection
    // stays open, and one that has stopped reading (HubScript::stop_reading_after) still reads
    // nothing. Plain hubs only.
    void close_frame_on(int conn);
    // For a client in this process: waits until it has read everything the hub wrote on that
    // connection, which then waits neither unacknowledged in the hub's socket nor unread in the
    // client's (/proc/net/tcp). False after `limit`.
    bool wait_client_has_read(int conn, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A connection that has stopped reading reads again, and what waits on its route comes in.
    void resume_reading(int conn);
    void send_binary(const QByteArray& data);
    void ping(const QByteArray& payload);
    void close(const QString& reason);
    // Drops the TCP connection without a close frame.
    void abort();
    // Stops the hub's thread (it reads and answers nothing) until thaw().
    void freeze();
    // Ends a freeze and a scripted stall.
    void thaw();

    // Scripted hubs: every connection's view.
    std::vector<ConnectionView> connections() const;
    // Waits until pred(connections()) holds; false after the limit.
    bool wait(const std::function<bool(const std::vector<ConnectionView>&)>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every final text sent (scripted or by send_final), in order, and when each went to
    // the socket.
    std::vector<std::string> finals_sent() const;
    std::vector<std::chrono::steady_clock::time_point> finals_sent_at() const;
    // Sends a final text on the newest connection.
    void send_final(const std::string& text);
    // Sends an interim text on the newest connection.
    void send_interim(const std::string& text);
    // Answers every completion held so far (HubScript::hold_completion), in the order they came.
    void release_completions();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A test CA and server certificates made with openssl in a temporary directory, once per test
// process: every call gives the same ones.
struct TestPki {
    QString dir;
    QString ca_file;             // the CA certificate (PEM)
    QString server_cert_file;    // for IP 127.0.0.1 and the name api.localhost, signed by the CA
    QString server_key_file;
    QString wrong_host_cert_file;  // for DNS hub.invalid only, signed by the CA
    QString wrong_host_key_file;
    QString self_signed_cert_file;  // for IP 127.0.0.1, signed by nobody we trust
    QString self_signed_key_file;
};
// Empty optional when openssl failed; the reason goes to stderr.
std::optional<TestPki> make_test_pki();

}  // namespace zyq::testing
