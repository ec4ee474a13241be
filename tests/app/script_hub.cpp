/*
 * Runs a scripted WebSocket hub on its own thread, whose Qt event loop owns the server, the
 * sockets and every per-connection reply. The constructor blocks until that thread reports its
 * port, or 0 when listening failed. Each new connection gets a 1-based number and its own
 * HubScript, and the hub answers its handshake, stream start, audio items and completion as that
 * script says. What the test thread reads (connection views, finals sent) sits under one mutex
 * with a condition variable for waits, while test-side sends are posted onto the hub thread. The
 * destructor thaws any stall before asking the loop to quit and joining the thread.
 */
#include "script_hub.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace zyq::testing {

namespace {
// Ends every JSON message on the wire; one text frame may carry several messages.
constexpr char kRs = '\x1e';

std::string hub_message(const nlohmann::json& j) { return j.dump() + kRs; }

// A type-1 message with a single text argument, e.g. target "Recognized" with text "c1 u1".
std::string invocation(const std::string& target, const std::string& text) {
    return hub_message({{"type", 1}, {"target", target}, {"arguments", {text}}});
}
}  // namespace

// Per connection, on the hub's thread.
struct ConnState {
    // The first text message of a connection is its handshake; everything after is split into
    // messages.
    bool handshake = false;
    // Numbers this connection's scripted finals, giving texts "c1 u1", "c1 u2" and so on.
    int finals = 0;
    bool ended_by_hub = false;  // after a close message the hub sends nothing more
};

struct ScriptHub::Impl {
    std::function<HubScript(int)> script;
    std::thread thread;
    // Point at objects on the hub thread's stack, so they are valid only while its loop runs.
    QEventLoop* loop = nullptr;
    QObject* context = nullptr;
    QWebSocketServer* server = nullptr;
    quint16 port = 0;
    std::vector<QWebSocket*> sockets;  // hub thread only

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Index conn - 1, since connections are numbered from 1 in the order they are pushed here.
    std::vector<ConnectionView> views;
    std::vector<std::string> finals;
    std::vector<std::chrono::steady_clock::time_point> finals_at;
    // While true, the hub thread sleeps in stall() and serves no connection until thaw() clears
    // it.
    bool stalled = false;
    std::condition_variable thawed;

    // Notifies after the lock is released, so woken waiters can take the mutex at once.
    void update(int conn, const std::function<void(ConnectionView&)>& fn) {
        {
            std::lock_guard l(mutex);
            fn(views[conn - 1]);
        }
        changed.notify_all();
    }

    // Queued onto the thread of context, the hub thread, which is the only thread touching
    // sockets.
    void post(std::function<void()> fn) {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    void send_final(QWebSocket* ws, const std::string& text) {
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

    void close_message(QWebSocket* ws, ConnState& st) {
        st.ended_by_hub = true;
        // The client closes the socket itself once it has read this.
        ws->sendTextMessage(QString::fromStdString(hub_message({{"type", 7}, {"error", "Stream ended by hub"}})));
        ws->flush();
    }

    // Blocks the hub thread itself, so every connection goes unanswered, and the notify wakes
    // wait() callers.
    void stall() {
        std::unique_lock l(mutex);
        stalled = true;
        changed.notify_all();
        thawed.wait(l, [&] { return !stalled; });
    }

    void on_new_connection() {
        // Drains every pending socket; the number counts all sockets ever accepted, closed ones
        // included.
        while (QWebSocket* ws = server->nextPendingConnection()) {
            sockets.push_back(ws);
            const int conn = int(sockets.size());
            const HubScript s = script(conn);
            {
                std::lock_guard l(mutex);
                ConnectionView v;
                v.conn = conn;
                v.url = ws->requestUrl().toString().toStdString();
                v.opened = std::chrono::steady_clock::now();
                views.push_back(v);
            }
            changed.notify_all();
            // Shared so the state lives as long as the connected lambda's copy does.
            auto state = std::make_shared<ConnState>();
            QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                             [this, ws, conn, s, state](const QString& qtext) {
                                 on_text(ws, conn, s, *state, qtext.toStdString());
                             });
            QObject::connect(ws, &QWebSocket::disconnected, context,
                             [this, conn] { update(conn, [](ConnectionView& v) { v.closed = true; }); });
        }
    }

    void on_text(QWebSocket* ws, int conn, const HubScript& s, ConnState& st, const std::string& text) {
        if (!st.handshake) {
            st.handshake = true;
            if (s.silent) return;
            // A silent script gives no reply at all; otherwise an empty object, or an object
            // holding the scripted error.
            const std::string reply = s.handshake_error.empty() ? std::string("{}") + kRs
                                                                : hub_message({{"error", s.handshake_error}});
            ws->sendTextMessage(QString::fromStdString(reply));
            ws->flush();
            return;
        }
        // Splits on the separator: "A\x1eB\x1e" yields A then B, and text after the last separator
        // is ignored.
        size_t start = 0;
        for (size_t p; (p = text.find(kRs, start)) != std::string::npos; start = p + 1) {
            // Parses without throwing; a malformed or non-object message is skipped.
            auto j = nlohmann::json::parse(text.substr(start, p - start), nullptr, false);
            if (j.is_discarded() || !j.is_object()) continue;
            const int type = j.value("type", -1);
            // A stream start records its id, language and silence timeout, and resets the id check
            // to true.
            if (type == 1) {
                update(conn, [&](ConnectionView& v) {
                    v.stream_id = j["streamIds"][0].get<std::string>();
                    v.language = j["arguments"][0].get<std::string>();
                    v.silence_timeout_ms = j["arguments"][1].get<long long>();
                    v.completion_id_ok = true;
                });
                if (s.close_at_once) close_message(ws, st);
            } else if (type == 2) {
                // With interim_every 10, items 10 and 20 on connection 1 bring "c1 i10" and "c1
                // i20".
                int items = 0;
                const QByteArray pcm = QByteArray::fromBase64(QByteArray::fromStdString(j["item"].get<std::string>()));
                update(conn, [&](ConnectionView& v) {
                    items = ++v.items;
                    v.audio_bytes += pcm.size();
                    v.audio.append(pcm.constData(), size_t(pcm.size()));
                    if (j["invocationId"] != v.stream_id) v.completion_id_ok = false;
                });
                if (s.interim_every > 0 && items % s.interim_every == 0) {
                    ws->sendTextMessage(QString::fromStdString(invocation(
                        "Recognizing", "c" + std::to_string(conn) + " i" + std::to_string(items))));
                }
                // Interim texts still go out after the hub ended the stream, but no finals, closes
                // or completes.
                if (st.ended_by_hub) continue;
                if (s.final_every > 0 && items % s.final_every == 0) {
                    send_final(ws, "c" + std::to_string(conn) + " u" + std::to_string(++st.finals));
                }
                if (items == s.close_message_after) close_message(ws, st);
                // Sends Complete, then one more final after it, then closes the socket.
                if (items == s.complete_after) {
                    st.ended_by_hub = true;
                    ws->sendTextMessage(QString::fromStdString(
                        hub_message({{"type", 1}, {"target", "Complete"}, {"arguments", nlohmann::json::array()}})));
                    send_final(ws, "c" + std::to_string(conn) + " after complete");
                    ws->close();
                }
                // These thresholds compare for equality, so each fires once, at exactly that item
                // count.
                if (items == s.drop_after) ws->abort();
                if (items == s.stall_after) stall();
            } else if (type == 3) {
                update(conn, [&](ConnectionView& v) {
                    v.completed = true;
                    if (j["invocationId"] != v.stream_id) v.completion_id_ok = false;
                });
                // A completion brings the scripted last final only if the hub has not ended the
                // stream itself.
                if (s.final_on_completion && !st.ended_by_hub) {
                    send_final(ws, "c" + std::to_string(conn) + " last");
                    if (s.close_after_last) ws->close();
                }
            }
        }
    }
};

ScriptHub::ScriptHub(HubScript script) : ScriptHub([script](int) { return script; }) {}

ScriptHub::ScriptHub(std::function<HubScript(int)> script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    // The constructor waits on this future for the hub thread's port, which keeps &started valid.
    std::promise<quint16> started;
    auto port = started.get_future();
    Impl* d = impl_.get();
    impl_->thread = std::thread([d, &started] {
        QEventLoop loop;
        QObject context;
        QWebSocketServer server("zyq-script-hub", QWebSocketServer::NonSecureMode);
        d->loop = &loop;
        d->context = &context;
        d->server = &server;
        QObject::connect(&server, &QWebSocketServer::newConnection, &context, [d] { d->on_new_connection(); });
        QObject::connect(&server, &QWebSocketServer::originAuthenticationRequired, &context,
                         [d](QWebSocketCorsAuthenticator* auth) {
                             // Asks the script of the connection about to be numbered,
                             // sockets.size() + 1, whether to refuse the upgrade.
                             auth->setAllowed(!d->script(int(d->sockets.size()) + 1).refuse_upgrade);
                         });
        // Our own listener, so that every socket sends without Nagle's delay, as hubs do.
        QTcpServer tcp;
        QObject::connect(&tcp, &QTcpServer::newConnection, &context, [d, &tcp] {
            while (QTcpSocket* sock = tcp.nextPendingConnection()) {
                sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                d->server->handleConnection(sock);
            }
        });
        // Port 0 lets the system choose a free port; on failure the thread returns at once and
        // port stays 0.
        if (!tcp.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "script hub: listen failed\n");
            started.set_value(0);
            return;
        }
        started.set_value(tcp.serverPort());
        loop.exec();
        // Runs on the hub thread after the loop quits, so sockets are aborted and deleted on their
        // own thread.
        for (QWebSocket* ws : d->sockets) {
            ws->abort();
            delete ws;
        }
        server.close();
    });
    impl_->port = port.get();
}

ScriptHub::~ScriptHub() {
    // Thawed first: a stalled hub thread cannot run the posted quit, and join() would never
    // return.
    thaw();
    // With port 0 the thread has already returned and there is no loop to quit.
    if (impl_->port != 0) {
        Impl* d = impl_.get();
        d->post([d] { d->loop->quit(); });
    }
    impl_->thread.join();
}

std::string ScriptHub::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<ConnectionView> ScriptHub::connections() const {
    std::lock_guard l(impl_->mutex);
    return impl_->views;
}

std::vector<std::string> ScriptHub::finals_sent() const {
    std::lock_guard l(impl_->mutex);
    return impl_->finals;
}

bool ScriptHub::wait(const std::function<bool(const std::vector<ConnectionView>&)>& pred,
                     std::chrono::milliseconds limit) {
    std::unique_lock l(impl_->mutex);
    // The predicate runs under the mutex, on each change the hub thread notifies, until it holds
    // or the limit passes.
    return impl_->changed.wait_for(l, limit, [&] { return pred(impl_->views); });
}

std::vector<std::chrono::steady_clock::time_point> ScriptHub::finals_sent_at() const {
    std::lock_guard l(impl_->mutex);
    return impl_->finals_at;
}

void ScriptHub::send_final(const std::string& text) {
    Impl* d = impl_.get();
    // Goes to the newest connection only; with none accepted yet it does nothing.
    d->post([d, text] {
        if (!d->sockets.empty()) d->send_final(d->sockets.back(), text);
    });
}

void ScriptHub::thaw() {
    {
        std::lock_guard l(impl_->mutex);
        impl_->stalled = false;
    }
    impl_->thawed.notify_all();
}

}  // namespace zyq::testing
