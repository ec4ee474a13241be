/*
 * Stands in for the program's speech hub. TestHub runs a QWebSocketServer and a QEventLoop on a
 * thread of its own, and all socket work happens there: public methods post closures to `context`,
 * and some of them wait for the result. Every event on a connection becomes a HubRecord on a
 * channel that tests drain with next and next_message. With a script, each connection has a
 * ConnState, and scripted() splits incoming texts at the record terminator, updates the
 * ConnectionViews under `mutex` (notifying `changed`) and answers as the HubScript says,
 * optionally spaced out by an Outbox. Without one, the first text on a connection gets
 * options.reply. Kernel TCP tables are read to watch queues, and make_test_pki builds a CA and
 * certificates once per process.
 */
#include "support/test_hub.h"
#include "support/queued_call.h"
#include "process/run.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <sys/socket.h>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <deque>
#include <set>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace zyq::testing {

using Kind = HubRecord::Kind;

namespace {

// Ends every hub message; one received text may hold several messages, split at each occurrence.
constexpr char kRs = '\x1e';

std::string hub_message(const nlohmann::json& j) { return j.dump() + kRs; }

// A type 1 message naming a target with a single string argument, used for the "Recognized" finals
// and "Recognizing" interims.
std::string invocation(const std::string& target, const std::string& text) {
    return hub_message({{"type", 1}, {"target", target}, {"arguments", {text}}});
}

// What a paced connection still has to send, on the hub's thread.
struct Outbox {
    // Zero sends each message at once, bypassing the queue.
    std::chrono::milliseconds pace{0};
    std::deque<std::function<void()>> queue;
    bool busy = false;  // a send went out less than `pace` ago
};

// A scripted connection's state, on the hub's thread.
struct ConnState {
    // Fetched once, when the connection opens.
    HubScript script;
    // The first text on a connection counts as its handshake, whatever it holds.
    bool handshake = false;
    // Numbers the finals from final_every: "u1", "u2" and so on.
    int finals = 0;
    bool ended_by_hub = false;  // after a close message the hub sends nothing more
    // Shared with the send closures and any held answer, so the queue outlives a single scripted()
    // call.
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

}  // namespace

struct TestHub::Impl {
    TestHubOptions options;
    // Records go from the hub's thread to the test thread through this pair, which the constructor
    // fills.
    Sender<HubRecord> records_tx;
    Receiver<HubRecord> records_rx;
    std::thread thread;
    // These three point at objects on the hub thread's stack. They are set before the port is
    // published and stay valid until the loop ends.
    QEventLoop* loop = nullptr;
    QObject* context = nullptr;  // lives in the hub's thread
    QWebSocketServer* server = nullptr;
    // Index conn - 1. Entries stay until shutdown, so connection numbers are stable and newest()
    // is the last one accepted even after it closed.
    std::vector<QWebSocket*> sockets;  // hub thread only
    // The plain hub's TCP sockets, each found by its peer's port once it has become a WebSocket.
    std::vector<QPointer<QTcpSocket>> tcp_sockets;  // hub thread only
    // Hub thread only: the sockets the hub began to close, and those that got the client's
    // close frame first.
    std::set<QWebSocket*> hub_closed;
    std::set<QWebSocket*> close_frames;
    quint16 port = 0;
    std::mutex freeze_mutex;
    // Holds the promise a frozen hub thread waits on; thaw fulfils and clears it.
    std::optional<std::promise<void>> frozen;
    // Completions not answered yet (HubScript::hold_completion); hub thread only.
    std::vector<std::function<void()>> held_completions;

    // What scripted connections saw and sent.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // One entry per scripted connection, index conn - 1; unscripted connections add none.
    std::vector<ConnectionView> views;
    // Appended together with finals_at in send_final, so both have the same length.
    std::vector<std::string> finals;
    std::vector<std::chrono::steady_clock::time_point> finals_at;
    // Set by stall() on the hub thread, which then sleeps on `thawed` until thaw() clears it.
    bool stalled = false;
    std::condition_variable thawed;

    // A hub uses TLS exactly when a certificate file was given.
    bool tls() const { return !options.cert_file.isEmpty(); }

    // The timestamp is taken as the record is sent, on the hub's thread.
    void record(HubRecord r) {
        r.at = std::chrono::steady_clock::now();
        records_tx.send(std::move(r));
    }

    // Runs on the hub's thread.
    void post(std::function<void()> fn) {
        post_to(context, std::move(fn));
    }

    // Null before the first connection.
    QWebSocket* newest() { return sockets.empty() ? nullptr : sockets.back(); }

    // Marked before closing, so aboutToClose does not mistake the exchange for a close frame from
    // the client.
    void hub_close(QWebSocket* ws, const QString& reason = {}) {
        hub_closed.insert(ws);
        ws->close(QWebSocketProtocol::CloseCodeNormal, reason);
    }

    // Sends at once, or, on a paced connection, in turn after what waits before it.
    void paced(const std::shared_ptr<Outbox>& box, std::function<void()> send) {
        if (box->pace.count() == 0) {
            send();
            return;
        }
        box->queue.push_back(std::move(send));
        // When no send is in flight, the chain starts now; otherwise the running timer reaches
        // this one in turn.
        if (!box->busy) send_next(box);
    }
    // Each send marks the box busy and schedules the next after `pace`. When the timer finds the
    // queue empty, busy clears, so a later send goes out at once. Example: with pace 100 ms, three
    // queued sends go out at 0, 100 and 200 ms. A fourth queued at 350 ms goes out immediately.
    void send_next(const std::shared_ptr<Outbox>& box) {
        if (box->queue.empty()) {
            box->busy = false;
            return;
        }
        box->busy = true;
        auto send = std::move(box->queue.front());
        box->queue.pop_front();
        send();
        QTimer::singleShot(box->pace, context, [this, box] { send_next(box); });
    }

    // A new plain connection: to the hub, or, for a plain request when the hub serves a web API,
    // answered here. Its request head is only peeked at, so the hub reads it whole.
    void route(QTcpSocket* sock) {
        // Kept even when it turns out to be a plain request, so tcp_of can find a WebSocket's
        // socket later by peer port.
        tcp_sockets.emplace_back(sock);
        if (options.web_api.empty()) {
            server->handleConnection(sock);
            return;
        }
        // Shared so that `check`, which captures it before it is assigned, can disconnect its own
        // readyRead once the request is settled.
        auto routed = std::make_shared<QMetaObject::Connection>();
        auto check = [this, sock, routed] {
            // A head is capped at 16 KiB and a body at 16 MiB (16 << 20).
            constexpr qsizetype kMaxHead = 16384, kMaxBody = 16 << 20;
            const QByteArray head = sock->peek(kMaxHead);
            const qsizetype end = head.indexOf("\r\n\r\n");
            // No blank line yet: wait for more data, unless 16 KiB are already buffered without
            // one, in which case the connection is aborted.
            if (end < 0) {
                if (head.size() >= kMaxHead) sock->abort();
                return;
            }
            // The search strings begin with "\r\n", so they only match at the start of a header
            // line, never in the request line.
            const QByteArray lower = head.left(end + 2).toLower();
            // An upgrade is handed to the WebSocket server with every byte still unread, since the
            // head was only peeked.
            if (lower.contains("\r\nupgrade:")) {
                QObject::disconnect(*routed);
                server->handleConnection(sock);
                return;
            }
            qsizetype length = 0;
            if (const qsizetype at = lower.indexOf("\r\ncontent-length:"); at >= 0) {
                // 17 is the length of "\r\ncontent-length:". Example: "Content-Length: 42" gives
                // 42, and a missing header leaves 0.
                const qsizetype from = at + 17;
                length = lower.mid(from, lower.indexOf("\r\n", from) - from).trimmed().toLongLong();
            }
            if (length < 0 || length > kMaxBody) {
                sock->abort();
                return;
            }
            // Waits until the head, its blank line and the body are all buffered. Example: end 100
            // and length 42 need 146 bytes.
            if (sock->bytesAvailable() < end + 4 + length) return;  // the body is still coming
            QObject::disconnect(*routed);
            // Consumes the request so it is not read again.
            sock->read(end + 4 + length);
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            // "GET /api/x HTTP/1.1" gives the key "GET /api/x"; a request line of any other shape
            // gives an empty key.
            const std::string key = words.size() == 3 ? (words[0] + " " + words[1]).toStdString() : std::string();
            const auto found = options.web_api.find(key);
            const bool known = found != options.web_api.end();
            const std::string body = known ? found->second : std::string();
            // A known key answers 200 with its JSON body; any other answers 404 with an empty
            // body.
            sock->write(QByteArray::fromStdString(std::string("HTTP/1.1 ") + (known ? "200 OK" : "404 Not Found") +
                                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
            sock->disconnectFromHost();
            // The socket deletes itself once the peer has gone; its QPointer in tcp_sockets then
            // reads null.
            QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        };
        *routed = QObject::connect(sock, &QTcpSocket::readyRead, context, check);
        // Bytes that arrived before the connection was made raise no new readyRead, so the check
        // runs once straight away.
        check();
    }

    // Called with the number the next connection will get; a script decides per connection and
    // overrides the global flag.
    bool refuses(int conn) const {
        return options.script ? options.script(conn).refuse_upgrade : options.refuse_upgrade;
    }

    void on_new_connection() {
        while (QWebSocket* ws = server->nextPendingConnection()) {
            sockets.push_back(ws);
            if (options.frame_size > 0) ws->setOutgoingFrameSize(options.frame_size);
            // Numbers start at 1: the connection's index in `sockets` plus one.
            const int conn = int(sockets.size());
            record({Kind::Connected, conn, {}, ws->requestUrl(), -1, {}});
            std::function<void(const std::string&)> on_text;
            if (options.script) {
                // Owned by the text handler, so it lives as long as that connection's signal
                // connection.
                auto state = std::make_shared<ConnState>();
                state->script = options.script(conn);
                state->outbox->pace = state->script.send_pace;
                {
                    std::lock_guard l(mutex);
                    ConnectionView v;
                    v.conn = conn;
                    v.url = ws->requestUrl().toString().toStdString();
                    v.opened = std::chrono::steady_clock::now();
                    v.peer_port = ws->peerPort();
                    views.push_back(v);
                }
                changed.notify_all();
                on_text = [this, ws, conn, state](const std::string& text) { scripted(ws, conn, *state, text); };
            } else {
                // Only the first text gets the fixed reply; later texts are only recorded.
                auto answered = std::make_shared<bool>(false);
                on_text = [this, ws, answered](const std::string&) {
                    if (!*answered) {
                        *answered = true;
                        answer_handshake(ws);
                    }
                };
            }
            QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                             [this, conn, on_text](const QString& qtext) {
                                 std::string text = qtext.toStdString();
                                 // Recorded before handling, so the record comes before any reply
                                 // it causes.
                                 record({Kind::Text, conn, text, {}, -1, {}});
                                 on_text(text);
                             });
            QObject::connect(ws, &QWebSocket::binaryMessageReceived, context,
                             [this, conn](const QByteArray& data) {
                                 record({Kind::Binary, conn, data.toStdString(), {}, -1, {}});
                             });
            QObject::connect(ws, &QWebSocket::pong, context,
                             [this, conn](quint64, const QByteArray& payload) {
                                 record({Kind::Pong, conn, payload.toStdString(), {}, -1, {}});
                             });
            // A close frame that came before the hub closed: Qt answers it at once, with its
            // code. An end without one (a reset, or a bare end of the connection, which Qt
            // answers as 1001) is no such frame.
            QObject::connect(ws, &QWebSocket::aboutToClose, context, [this, ws] {
                if (!hub_closed.contains(ws) && ws->closeCode() == QWebSocketProtocol::CloseCodeNormal)
                    close_frames.insert(ws);
            });
            QObject::connect(ws, &QWebSocket::disconnected, context, [this, ws, conn] {
                // Any socket error other than the unknown one counts as a failed end, and its
                // message is recorded.
                const bool failed = ws->error() != QAbstractSocket::UnknownSocketError;
                record({Kind::Closed, conn, ws->closeReason().toStdString(), {}, int(ws->closeCode()), {},
                        failed ? ws->errorString().toStdString() : std::string(), close_frames.contains(ws)});
                if (options.script) update(conn, [](ConnectionView& v) { v.closed = true; });
            });
        }
    }

    // Close goes through hub_close so the end counts as the hub's; Drop aborts with no close frame
    // at all.
    void answer_handshake(QWebSocket* ws) {
        using Reply = TestHubOptions::Reply;
        switch (options.reply) {
            case Reply::Text:
                ws->sendTextMessage(QString::fromStdString(options.reply_data));
                break;
            case Reply::Binary:
                ws->sendBinaryMessage(QByteArray::fromStdString(options.reply_data));
                break;
            case Reply::Close:
                hub_close(ws, QString::fromStdString(options.reply_data));
                break;
            case Reply::Drop:
                ws->abort();
                break;
            case Reply::Nothing:
                break;
        }
        ws->flush();
    }

    // --- scripted connections ---

    void update(int conn, const std::function<void(ConnectionView&)>& fn) {
        {
            std::lock_guard l(mutex);
            fn(views[conn - 1]);
        }
        changed.notify_all();
    }

    void send_final(QWebSocket* ws, const std::string& text) {
        // A socket no longer connected gets nothing, and nothing is recorded.
        if (ws->state() != QAbstractSocket::ConnectedState) return;
        const QString message = QString::fromStdString(invocation("Recognized", text));
        // Recorded before the send: the client may act on the text before this thread runs on.
        {
            std::lock_guard l(mutex);
            finals.push_back(text);
            finals_at.push_back(std::chrono::steady_clock::now());
        }
        ws->sendTextMessage(message);
        ws->flush();
    }

    // The client closes the socket itself once it has read this.
    template <typename Say>
    void close_message(ConnState& st, const Say& say) {
        // Once this is set, later items send interims only, and completions get no answer.
        st.ended_by_hub = true;
        say(hub_message({{"type", 7}, {"error", "Stream ended by hub"}}));
    }

    // Qt reads no more than this ahead of the WebSocket, which reads nothing once the socket's
    // signals are blocked: the kernel's buffers then fill and the client's writes wait.
    void stop_reading(QWebSocket* ws) {
        if (QTcpSocket* tcp = tcp_of(ws)) {
            // Caps Qt's buffer and silences the socket, so the hub stops reading and the kernel's
            // buffers back up.
            tcp->setReadBufferSize(4096);
            tcp->blockSignals(true);
        }
    }

    // The TCP socket beneath a plain hub's connection.
    QTcpSocket* tcp_of(QWebSocket* ws) {
        // A TLS hub never fills tcp_sockets, because its QTcpServer does not listen, so the lookup
        // finds nothing there.
        for (const QPointer<QTcpSocket>& tcp : tcp_sockets)
            if (tcp && tcp->peerPort() == ws->peerPort()) return tcp;
        std::fprintf(stderr, "test hub: no TCP socket beneath the connection (a TLS hub?)\n");
        return nullptr;
    }

    // Blocks the hub thread itself: no connection is served and no posted call runs until thaw.
    void stall() {
        std::unique_lock l(mutex);
        stalled = true;
        changed.notify_all();
        thawed.wait(l, [&] { return !stalled; });
    }

    // The first text gets "{}" plus the terminator, or the script's handshake error, or nothing
    // when silent. Every later text is split into messages and handled by type.
    void scripted(QWebSocket* ws, int conn, ConnState& st, const std::string& text) {
        const HubScript& s = st.script;
        if (!st.handshake) {
            st.handshake = true;
            if (s.silent) return;
            const std::string reply = s.handshake_error.empty() ? std::string("{}") + kRs
                                                                : hub_message({{"error", s.handshake_error}});
            ws->sendTextMessage(QString::fromStdString(reply));
            ws->flush();
            return;
        }
        // Kept by a held answer: nothing here refers to this call.
        const auto say = [this, box = st.outbox, ws = QPointer<QWebSocket>(ws)](std::string message) {
            paced(box, [ws, message = std::move(message)] {
                if (!ws || ws->state() != QAbstractSocket::ConnectedState) return;
                ws->sendTextMessage(QString::fromStdString(message));
                ws->flush();
            });
        };
        const auto final_text = [this, box = st.outbox, ws = QPointer<QWebSocket>(ws)](std::string text) {
            paced(box, [this, ws, text = std::move(text)] {
                if (ws) send_final(ws, text);
            });
        };
        const auto close = [this, box = st.outbox, ws = QPointer<QWebSocket>(ws)] {
            paced(box, [this, ws] {
                if (ws && ws->state() == QAbstractSocket::ConnectedState) hub_close(ws);
            });
        };
        size_t start = 0;
        // Only text up to the last terminator is handled. Example: "A", terminator, "B",
        // terminator, "C" handles A and B and ignores C.
        for (size_t p; (p = text.find(kRs, start)) != std::string::npos; start = p + 1) {
            // Parsed without exceptions; input that does not parse, or is not an object, is
            // skipped.
            auto j = nlohmann::json::parse(text.substr(start, p - start), nullptr, false);
            if (j.is_discarded() || !j.is_object()) continue;
            const int type = j.value("type", -1);
            // A stream start records its id, language and silence timeout, and resets
            // completion_id_ok to true.
            if (type == 1) {
                update(conn, [&](ConnectionView& v) {
                    v.stream_id = j["streamIds"][0].get<std::string>();
                    v.language = j["arguments"][0].get<std::string>();
                    v.silence_timeout_ms = j["arguments"][1].get<long long>();
                    v.completion_id_ok = true;
                });
                if (s.close_at_once) close_message(st, say);
            } else if (type == 2) {
                // An upload item: base64 audio appended to the view. `items` is this connection's
                // count after the item, starting at 1.
                int items = 0;
                const QByteArray pcm = QByteArray::fromBase64(QByteArray::fromStdString(j["item"].get<std::string>()));
                update(conn, [&](ConnectionView& v) {
                    items = ++v.items;
                    v.audio_bytes += pcm.size();
                    v.audio.append(pcm.constData(), size_t(pcm.size()));
                    // A single item whose invocationId differs from the stream's id leaves
                    // completion_id_ok false for good.
                    if (j["invocationId"] != v.stream_id) v.completion_id_ok = false;
                });
                // Example: interim_every 3 on connection 1 sends "c1 i3", "c1 i6" and so on.
                if (s.interim_every > 0 && items % s.interim_every == 0)
                    say(invocation("Recognizing", "c" + std::to_string(conn) + " i" + std::to_string(items)));
                if (st.ended_by_hub) continue;
                // Finals are numbered apart from items. Example: final_every 2 on connection 1
                // gives "c1 u1" at item 2 and "c1 u2" at item 4.
                if (s.final_every > 0 && items % s.final_every == 0)
                    final_text("c" + std::to_string(conn) + " u" + std::to_string(++st.finals));
                if (items == s.close_message_after) close_message(st, say);
                // Complete, a final after it, then possibly a close, all through the outbox and so
                // in that order.
                if (items == s.complete_after) {
                    st.ended_by_hub = true;
                    say(hub_message({{"type", 1}, {"target", "Complete"}, {"arguments", nlohmann::json::array()}}));
                    final_text("c" + std::to_string(conn) + " after complete");
                    if (s.close_after_last) close();
                }
                if (s.voice) {
                    if (auto line = s.voice->on_item(conn)) {
                        if (line->final) {
                            final_text(line->text);
                        } else {
                            say(invocation("Recognizing", line->text));
                        }
                    }
                }
                // These three act at once, outside the outbox; paced sends still waiting then find
                // the socket gone or the thread stalled.
                if (items == s.drop_after) ws->abort();
                if (items == s.stall_after) stall();
                if (items == s.stop_reading_after) stop_reading(ws);
            } else if (type == 3) {
                // A completion: the view is marked, and its invocationId is checked like the
                // items'.
                update(conn, [&](ConnectionView& v) {
                    v.completed = true;
                    if (j["invocationId"] != v.stream_id) v.completion_id_ok = false;
                });
                if (st.ended_by_hub) continue;
                // Holds copies of the script and the send closures, so it can run later from
                // held_completions.
                auto answer = [this, conn, s, ws = QPointer<QWebSocket>(ws), say, final_text, close] {
                    // A held answer may come after the client has closed.
                    if (!ws || ws->state() != QAbstractSocket::ConnectedState) return;
                    if (s.voice) {
                        if (auto last = s.voice->on_completion(conn)) final_text(*last);
                        // The upload invocation ("1") is done: nothing more comes on this stream.
                        say(s.complete_after_last
                                ? hub_message({{"type", 1}, {"target", "Complete"}, {"arguments", nlohmann::json::array()}})
                                : hub_message({{"type", 3}, {"invocationId", "1"}}));
                    } else if (s.final_on_completion) {
                        final_text("c" + std::to_string(conn) + " last");
                        if (s.complete_after_last) {
                            say(hub_message({{"type", 1}, {"target", "Complete"}, {"arguments", nlohmann::json::array()}}));
                        } else if (s.close_after_last) {
                            close();
                        }
                    }
                };
                if (s.hold_completion) {
                    held_completions.push_back(std::move(answer));
                } else {
                    answer();
                }
            }
        }
    }
};

// The same script for every connection.
TestHub::TestHub(HubScript script) : TestHub([script](int) { return script; }) {}

TestHub::TestHub(std::function<HubScript(int)> script)
    : TestHub(TestHubOptions{.script = std::move(script)}) {}

// Blocks until the hub thread has bound and published its port, or 0 when listening failed.
// `started` is captured by reference, and the constructor waits for its value before returning.
TestHub::TestHub(TestHubOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    auto [tx, rx] = channel<HubRecord>();
    impl_->records_tx = std::move(tx);
    impl_->records_rx = std::move(rx);

    std::promise<quint16> started;
    auto port = started.get_future();
    Impl* d = impl_.get();
    impl_->thread = std::thread([d, &started] {
        QEventLoop loop;
        QObject context;
        const bool tls = d->tls();
        QWebSocketServer server("zyq-test-hub",
                                tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
        if (tls) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            const auto chain = QSslCertificate::fromPath(d->options.cert_file, QSsl::Pem);
            QFile key_file(d->options.key_file);
            key_file.open(QIODevice::ReadOnly);
            const QByteArray key_pem = key_file.readAll();
            // The key is tried as EC first, then as RSA.
            QSslKey key(key_pem, QSsl::Ec);
            if (key.isNull()) key = QSslKey(key_pem, QSsl::Rsa);
            ssl.setLocalCertificateChain(chain);
            ssl.setPrivateKey(key);
            // The hub asks clients for no certificate.
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            server.setSslConfiguration(ssl);
        }
        // Set before the port is published, so every public method sees them once the constructor
        // has returned.
        d->loop = &loop;
        d->context = &context;
        d->server = &server;
        QObject::connect(&server, &QWebSocketServer::newConnection, &context,
                         [d] { d->on_new_connection(); });
        QObject::connect(&server, &QWebSocketServer::originAuthenticationRequired, &context,
                         [d](QWebSocketCorsAuthenticator* auth) {
                             // The connection is not yet in `sockets`, so its number is the
                             // current count plus one.
                             auth->setAllowed(!d->refuses(int(d->sockets.size()) + 1));
                         });
        // A plain hub listens itself, so that every socket sends without Nagle's delay, as
        // hubs do; a TLS hub leaves that to the WebSocket server.
        QTcpServer tcp;
        QObject::connect(&tcp, &QTcpServer::newConnection, &context, [d, &tcp] {
            while (QTcpSocket* sock = tcp.nextPendingConnection()) {
                sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                d->route(sock);
            }
        });
        const QHostAddress at(d->options.ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
        // A TLS hub listens through the WebSocket server, so neither the QTcpServer, routing nor
        // the web API take part.
        const bool listening = tls ? server.listen(at, 0) : tcp.listen(at, 0);
        if (!listening) {
            std::fprintf(stderr, "test hub: listen failed: %s\n",
                         (tls ? server.errorString() : tcp.errorString()).toLocal8Bit().constData());
            // Port 0 tells the constructor and the destructor that no loop is running.
            started.set_value(0);
            return;
        }
        started.set_value(tls ? server.serverPort() : tcp.serverPort());
        loop.exec();
        // The hub's sockets are aborted and deleted on their own thread, before the server on this
        // stack goes away.
        for (QWebSocket* ws : d->sockets) {
            ws->abort();
            delete ws;
        }
        d->sockets.clear();
        server.close();
    });
    impl_->port = port.get();
}

// Thaws first, so a frozen or stalled hub thread can run the posted quit. With port 0 the thread
// has already returned and is only joined.
TestHub::~TestHub() {
    thaw();
    if (impl_->port != 0) {
        Impl* d = impl_.get();
        d->post([d] { d->loop->quit(); });
    }
    impl_->thread.join();
}

std::string TestHub::url() const {
    return std::string(impl_->tls() ? "wss" : "ws") + base_url().substr(impl_->tls() ? 5 : 4) + "/VoiceHub";
}

std::string TestHub::base_url() const {
    return std::string(impl_->tls() ? "https" : "http") + (impl_->options.ipv6 ? "://[::1]:" : "://127.0.0.1:") +
           std::to_string(impl_->port);
}

quint16 TestHub::port() const { return impl_->port; }

std::optional<HubRecord> TestHub::next(std::chrono::milliseconds timeout) {
    return impl_->records_rx.recv_for(timeout);
}

// One deadline covers the whole loop. Connected and Pong records are consumed and skipped.
std::optional<HubRecord> TestHub::next_message(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = impl_->records_rx.recv_until(deadline);
        if (!r) return r;
        if (r->kind == Kind::Text || r->kind == Kind::Binary || r->kind == Kind::Closed) return r;
    }
}

// Goes to the newest connection; nothing is sent if there is none.
void TestHub::send_text(const std::string& text) {
    Impl* d = impl_.get();
    d->post([d, text] {
        if (auto* ws = d->newest()) {
            ws->sendTextMessage(QString::fromStdString(text));
            ws->flush();
        }
    });
}

void TestHub::send_text_on(int conn, const std::string& text) {
    Impl* d = impl_.get();
    d->post([d, conn, text] {
        if (conn < 1 || size_t(conn) > d->sockets.size()) return;
        QWebSocket* ws = d->sockets[size_t(conn) - 1];
        ws->sendTextMessage(QString::fromStdString(text));
        ws->flush();
    });
}

// Writes a close frame beneath the WebSocket, so Qt's side of it does not know it was sent.
// Returns only after the hub thread has written it; `written` is captured by reference for that
// reason.
void TestHub::close_frame_on(int conn) {
    Impl* d = impl_.get();
    std::promise<void> written;
    auto done = written.get_future();
    d->post([d, conn, &written] {
        if (conn >= 1 && size_t(conn) <= d->sockets.size()) {
            if (QTcpSocket* tcp = d->tcp_of(d->sockets[size_t(conn) - 1])) {
                // FIN and close, unmasked as a server's frames are; code 1000, no reason.
                tcp->write(QByteArray("\x88\x02\x03\xe8", 4));
                tcp->flush();
            }
        }
        written.set_value();
    });
    done.wait();
}

// Undoes stop_reading: signals on again, an unlimited buffer (0), and a readyRead for what arrived
// in the meantime.
void TestHub::resume_reading(int conn) {
    Impl* d = impl_.get();
    d->post([d, conn] {
        if (conn < 1 || size_t(conn) > d->sockets.size()) return;
        QTcpSocket* tcp = d->tcp_of(d->sockets[size_t(conn) - 1]);
        if (!tcp) return;
        tcp->blockSignals(false);
        tcp->setReadBufferSize(0);
        // What came while the signals were blocked was never announced.
        if (tcp->bytesAvailable() > 0) emit tcp->readyRead();
    });
}

namespace {

struct KernelSocket {
    long send_queue = 0;     // written, not yet acknowledged by the peer
    long receive_queue = 0;  // arrived, not yet read
    std::string inode;
};

// The kernel's view of the TCP socket whose local port is `port`, towards `remote`; nothing when
// there is none.
std::optional<KernelSocket> tcp_socket(quint16 port, quint16 remote) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto port_of = [](const std::string& address) {
                const size_t colon = address.rfind(':');
                return colon == std::string::npos ? -1L : std::stol(address.substr(colon + 1), nullptr, 16);
            };
            if (port_of(local) != port || port_of(peer) != remote) continue;
            const size_t colon = queues.find(':');
            return KernelSocket{std::stol(queues.substr(0, colon), nullptr, 16),
                                std::stol(queues.substr(colon + 1), nullptr, 16), inode};
        }
    }
    return std::nullopt;
}

// This process's descriptor of the socket with that inode, or -1.
int socket_descriptor(const std::string& inode) {
    const std::string want = "socket:[" + inode + "]";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == want) return std::stoi(entry.path().filename());
    }
    return -1;
}

}  // namespace

// Looks at the client's end (local port is the client's, remote is the hub's). The first time it
// is found, its send buffer is shrunk to 16 KiB; if that fails, it returns false at once. It polls
// every 50 ms and returns true once the send queue is above zero and unchanged for `still`.
bool TestHub::wait_route_full(int conn, std::chrono::milliseconds still, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + limit;
    long last = -1;
    bool shrunk = false;
    auto since = Clock::now();
    while (Clock::now() < give_up) {
        const auto views = connections();
        const auto found = conn >= 1 && size_t(conn) <= views.size()
                               ? tcp_socket(views[size_t(conn) - 1].peer_port, impl_->port)
                               : std::nullopt;
        if (found && !shrunk) {
            // The kernel would let the send buffer grow to megabytes, minutes of sound; a small
            // one, as on a slow network, fills in a moment.
            const int fd = socket_descriptor(found->inode);
            const int size = 16 * 1024;
            shrunk = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
            if (!shrunk) return false;
        }
        if (found) {
            // Any change restarts the count. Example: with still 300 ms, a queue that stays at
            // 16384 returns about 300 ms after its last change.
            if (found->send_queue != last) {
                last = found->send_queue;
                since = Clock::now();
            } else if (last > 0 && Clock::now() - since >= still) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// True when both ends are empty: the hub's send queue (all acknowledged) and the client's receive
// queue (all read). Polls every 10 ms.
bool TestHub::wait_client_has_read(int conn, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
        const auto views = connections();
        if (conn >= 1 && size_t(conn) <= views.size()) {
            const quint16 client = views[size_t(conn) - 1].peer_port;
            const auto hub_side = tcp_socket(impl_->port, client);
            const auto client_side = tcp_socket(client, impl_->port);
            if (hub_side && client_side && hub_side->send_queue == 0 && client_side->receive_queue == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void TestHub::send_binary(const QByteArray& data) {
    Impl* d = impl_.get();
    d->post([d, data] {
        if (auto* ws = d->newest()) ws->sendBinaryMessage(data);
    });
}

void TestHub::ping(const QByteArray& payload) {
    Impl* d = impl_.get();
    d->post([d, payload] {
        if (auto* ws = d->newest()) ws->ping(payload);
    });
}

void TestHub::close(const QString& reason) {
    Impl* d = impl_.get();
    d->post([d, reason] {
        if (auto* ws = d->newest()) d->hub_close(ws, reason);
    });
}

void TestHub::abort() {
    Impl* d = impl_.get();
    d->post([d] {
        if (auto* ws = d->newest()) ws->abort();
    });
}

// Returns only once the hub thread is inside the posted closure, blocked on the future. A second
// freeze while frozen returns at once. The promise and future are wrapped in shared_ptrs because
// std::function needs a copyable callable.
void TestHub::freeze() {
    Impl* d = impl_.get();
    std::future<void> until;
    {
        std::lock_guard l(d->freeze_mutex);
        if (d->frozen) return;
        d->frozen.emplace();
        until = d->frozen->get_future();
    }
    std::promise<void> stopped;
    auto is_stopped = stopped.get_future();
    d->post([f = std::make_shared<std::future<void>>(std::move(until)),
             s = std::make_shared<std::promise<void>>(std::move(stopped))] {
        s->set_value();
        f->wait();
    });
    is_stopped.wait();
}

// Releases both a freeze and a stall; either may be absent.
void TestHub::thaw() {
    {
        std::lock_guard l(impl_->freeze_mutex);
        if (impl_->frozen) {
            impl_->frozen->set_value();
            impl_->frozen.reset();
        }
    }
    {
        std::lock_guard l(impl_->mutex);
        impl_->stalled = false;
    }
    impl_->thawed.notify_all();
}

std::vector<ConnectionView> TestHub::connections() const {
    std::lock_guard l(impl_->mutex);
    return impl_->views;
}

// The predicate is evaluated under the mutex at each notification. After the limit, its last value
// is returned.
bool TestHub::wait(const std::function<bool(const std::vector<ConnectionView>&)>& pred,
                   std::chrono::milliseconds limit) {
    std::unique_lock l(impl_->mutex);
    return impl_->changed.wait_for(l, limit, [&] { return pred(impl_->views); });
}

std::vector<std::string> TestHub::finals_sent() const {
    std::lock_guard l(impl_->mutex);
    return impl_->finals;
}

std::vector<std::chrono::steady_clock::time_point> TestHub::finals_sent_at() const {
    std::lock_guard l(impl_->mutex);
    return impl_->finals_at;
}

// Goes to the newest connection and is recorded in finals like a scripted one.
void TestHub::send_final(const std::string& text) {
    Impl* d = impl_.get();
    d->post([d, text] {
        if (auto* ws = d->newest()) d->send_final(ws, text);
    });
}

void TestHub::release_completions() {
    Impl* d = impl_.get();
    d->post([d] {
        // The list is taken out before the answers run, so each held answer runs once.
        for (auto& answer : std::exchange(d->held_completions, {})) answer();
    });
}

void TestHub::send_interim(const std::string& text) {
    Impl* d = impl_.get();
    d->post([d, text] {
        if (auto* ws = d->newest()) {
            ws->sendTextMessage(QString::fromStdString(invocation("Recognizing", text)));
            ws->flush();
        }
    });
}

namespace {

// Through the program's runner (posix_spawn) rather than QProcess: QProcess starts its child
// with vfork semantics, and that child runs in the calling thread's memory, where
// ThreadSanitizer keeps its state for the thread, which then misses that thread's later locks.
bool run_openssl(const QString& dir, const QStringList& args) {
    // The directory is passed as $0 and the arguments as "$@", so the shell runs openssl in that
    // directory without parsing the arguments itself.
    std::vector<std::string> argv{"-c", "cd \"$0\" && exec openssl \"$@\"", dir.toStdString()};
    for (const QString& a : args) argv.push_back(a.toStdString());
    process::Outcome r = process::run("sh", argv, std::chrono::seconds(60));
    if (!r.succeeded()) {
        std::fprintf(stderr, "openssl %s failed:\n%s%s\n", args.join(' ').toLocal8Bit().constData(),
                     r.out.c_str(), r.err.c_str());
        return false;
    }
    return true;
}

// True only when every byte was written.
bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A P-256 key and a certificate signed by the CA (or self-signed when ca is empty).
bool make_leaf(const QString& dir, const QString& name, const QString& san, bool self_signed) {
    const QStringList key_args{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", name + ".key"};
    const QString ext = name + ".ext";
    if (!write_file(dir + "/" + ext,
                    ("subjectAltName=" + san +
                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                        .toUtf8()))
        return false;
    // A self-signed leaf takes its alternative name from -addext. A CA-signed one goes through a
    // request, then x509 signing with the extension file. Both are valid for 2 days.
    if (self_signed) {
        return run_openssl(dir, QStringList{"req", "-x509"} + key_args +
                                    QStringList{"-out", name + ".pem", "-days", "2", "-subj",
                                                "/CN=Zyq untrusted", "-addext",
                                                "subjectAltName=" + san});
    }
    return run_openssl(dir, QStringList{"req"} + key_args +
                                QStringList{"-out", name + ".csr", "-subj", "/CN=zyq test hub"}) &&
           run_openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
                             "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
                             "-extfile", ext});
}

}  // namespace

static std::optional<TestPki> make_pki() {
    static QTemporaryDir tmp;  // lives as long as the test process
    if (!tmp.isValid()) return std::nullopt;
    const QString dir = tmp.path();
    if (!run_openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out",
                           "ca.pem", "-days", "2", "-subj", "/CN=Zyq Test CA", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"}))
        return std::nullopt;
    if (!make_leaf(dir, "server", "IP:127.0.0.1,DNS:api.localhost", false) ||
        !make_leaf(dir, "wronghost", "DNS:hub.invalid", false) ||
        !make_leaf(dir, "selfsigned", "IP:127.0.0.1", true))
        return std::nullopt;
    TestPki pki;
    pki.dir = dir;
    pki.ca_file = dir + "/ca.pem";
    pki.server_cert_file = dir + "/server.pem";
    pki.server_key_file = dir + "/server.key";
    pki.wrong_host_cert_file = dir + "/wronghost.pem";
    pki.wrong_host_key_file = dir + "/wronghost.key";
    pki.self_signed_cert_file = dir + "/selfsigned.pem";
    pki.self_signed_key_file = dir + "/selfsigned.key";
    return pki;
}

std::optional<TestPki> make_test_pki() {
    // Made once: the program trusts an extra CA file once per path (net::apply_extra_trust), so
    // a CA made anew under the same path would go untrusted for the rest of the process.
    static const std::optional<TestPki> made = make_pki();
    return made;
}

}  // namespace zyq::testing
