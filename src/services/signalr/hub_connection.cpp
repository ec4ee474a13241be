#include "services/signalr/hub_connection.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QSslError>
#include <utility>

#include "logging/log.h"
#include "net/loopback_tunnel.h"
#include "net/service_address.h"
#include "services/signalr/hub_messages.h"
#include "utf8.h"

namespace zyq::signalr {

namespace {

// Chunks are taken from the queue only while the socket's own write buffer stays below this,
// so a stalled network fills the chunk queue and makes the session wait.
constexpr qint64 kWriteHighWater = 64 * 1024;

bool is_sent(qint64 written, const QString& text) {
    return written == text.size() || written == text.toUtf8().size();
}

std::string utf8_or_empty(const QByteArray& data) {
    std::string s(data.constData(), size_t(data.size()));
    return is_valid_utf8(s) ? s : std::string();
}

}  // namespace

Connection::Connection(QUrl url, std::string language, uint32_t silence_timeout_ms,
                       ConnectOptions options, Sender<Result<HubStreams>> reply, QEventLoop* loop,
                       std::shared_ptr<Waker> waker)
    : url_(std::move(url)),
      language_(std::move(language)),
      silence_timeout_ms_(silence_timeout_ms),
      options_(options),
      reply_(std::move(reply)),
      loop_(loop),
      waker_(std::move(waker)) {
    QObject::connect(&ws_, &QWebSocket::connected, &context_, [this] { on_connected(); });
    QObject::connect(&ws_, &QWebSocket::disconnected, &context_,
                     [this] { on_disconnected(); });
    QObject::connect(&ws_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     &context_, [this](QAbstractSocket::SocketError) { on_error(); });
    QObject::connect(&ws_, &QWebSocket::sslErrors, &context_,
                     [this](const QList<QSslError>& errors) {
                         for (const auto& e : errors) ssl_errors_ += e.errorString();
                     });
    QObject::connect(&ws_, &QWebSocket::textMessageReceived, &context_,
                     [this](const QString& text) { on_text(text.toStdString()); });
    QObject::connect(&ws_, &QWebSocket::binaryMessageReceived, &context_,
                     [this](const QByteArray& data) {
                         if (phase_ == Phase::Handshake) on_handshake_reply(utf8_or_empty(data));
                     });
    QObject::connect(&ws_, &QWebSocket::pong, &context_,
                     [this](quint64, const QByteArray& payload) {
                         if (phase_ == Phase::Handshake) on_handshake_reply(utf8_or_empty(payload));
                     });
    // Qt emits bytesWritten from inside its own flushes, its close frame's among them, with
    // the socket still connected: a send from there goes out after that frame. The drain
    // waits for the loop instead.
    QObject::connect(&ws_, &QWebSocket::bytesWritten, &context_, [this](qint64) { post_drain(); });

    // A hub message over the limit is never held: the socket closes with 1009 as soon as
    // a frame's announced length, or the message's so far, goes over it.
    ws_.setMaxAllowedIncomingFrameSize(kMaxHubMessageBytes);
    ws_.setMaxAllowedIncomingMessageSize(kMaxHubMessageBytes);

    close_timer_.setSingleShot(true);
    QObject::connect(&close_timer_, &QTimer::timeout, &context_, [this] { on_close_timeout(); });
    flush_timer_.setSingleShot(true);
    QObject::connect(&flush_timer_, &QTimer::timeout, &context_, [this] { end_loop(); });
    waker_->set_teardown(&context_, [this] { tear_down(); });
}

Connection::~Connection() {
    waker_->set_teardown(nullptr, nullptr);
    waker_->clear();
}

void Connection::start() {
    QMetaObject::invokeMethod(&context_, [this] { open(); }, Qt::QueuedConnection);
}

// A loopback name goes to the pinned address, as libcurl's requests do, never to what the
// system resolver (and so perhaps DNS) gives for it: the token goes in clear text over ws.
void Connection::open() {
    QUrl target = url_;
    if (net::is_loopback_host(url_) && QHostAddress(url_.host()).isNull()) {
        tunnel_ = std::make_unique<net::LoopbackTunnel>(url_.port(url_.scheme() == "wss" ? 443 : 80));
        if (!tunnel_->ok()) {
            fail(Error(tunnel_->error().toStdString()).context("Failed to connect to WebSocket"));
            return;
        }
        ws_.setProxy(tunnel_->proxy());
        tunnel_->on_finished([this] { maybe_exit(); });
        // Qt checks the certificate against the host as written, where libcurl drops a final
        // dot first: without it the hub's certificate is checked as the web API's was. The
        // tunnel, not the name, decides the address, so the dot means nothing here.
        if (url_.scheme() == "wss" && url_.host().endsWith('.')) target.setHost(url_.host().chopped(1));
    }
    ws_.open(target);
}

std::string Connection::transport_error() const {
    // The tunnel's own failure says more than the proxy answer the socket got for it.
    if (tunnel_ && !tunnel_->error().isEmpty()) return tunnel_->error().toStdString();
    std::string msg = ws_.errorString().toStdString();
    if (!ssl_errors_.isEmpty()) msg += " (" + ssl_errors_.join("; ").toStdString() + ")";
    return msg;
}

// ---- connect ----

void Connection::fail(Error error) {
    phase_ = Phase::Failed;
    reply_.send(std::move(error));
    reply_.reset();
    // Torn down without a close frame.
    ws_.abort();
    loop_->quit();
}

void Connection::on_connected() {
    if (phase_ != Phase::Opening) return;
    phase_ = Phase::Handshake;
    const QString handshake = QString::fromStdString(handshake_message());
    const qint64 written = ws_.sendTextMessage(handshake);
    if (!is_sent(written, handshake)) {
        fail(Error(transport_error()).context("Failed to send handshake"));
        return;
    }
    ws_.flush();
}

void Connection::on_handshake_reply(const std::string& text) {
    if (phase_ != Phase::Handshake) return;
    ZYQ_DEBUG(kTarget, "Handshake response: {text}", {"text", text});
    if (text.find("error") != std::string::npos) {
        fail(Error("Handshake failed: " + text));
        return;
    }
    start_stream();
}

void Connection::start_stream() {
    phase_ = Phase::Streaming;
    auto [chunk_tx, chunk_rx] = channel<AudioChunk>(kQueueCapacity);
    auto [event_tx, event_rx] = channel<HubEvent>(kQueueCapacity);
    stream_id_ = new_stream_id();

    std::string invocation;
    try {
        invocation = stream_invocation(language_, silence_timeout_ms_, stream_id_);
    } catch (const std::exception& e) {
        fail(Error(e.what()).context("Failed to send invocation"));
        return;
    }
    const QString text = QString::fromStdString(invocation);
    if (ws_.state() != QAbstractSocket::ConnectedState || socket_failed_) {
        fail(Error(socket_failed_ ? transport_error()
                                  : std::string("The WebSocket connection is closed"))
                 .context("Failed to send invocation"));
        return;
    }
    if (!is_sent(ws_.sendTextMessage(text), text)) {
        fail(Error(transport_error()).context("Failed to send invocation"));
        return;
    }
    ws_.flush();
    ZYQ_INFO(kTarget, "SignalR stream started: {stream_id}, {language}, {silence_timeout_ms}ms",
             {"stream_id", stream_id_}, {"language", language_},
             {"silence_timeout_ms", silence_timeout_ms_});

    events_ = std::move(event_tx);
    chunks_ = std::move(chunk_rx);
    {
        std::lock_guard l(waker_->mutex);
        waker_->target = &context_;
        waker_->on_wake = [this] { drain(); };
    }
    chunks_.set_notifier([w = waker_] { w->wake(); });

    reply_.send(HubStreams{nullptr, std::move(chunk_tx), std::move(event_rx)});
    reply_.reset();
    // The socket may already have ended while the reply was awaited.
    if (ws_.state() == QAbstractSocket::UnconnectedState) finish_receive(std::nullopt);
}

// ---- receive side ----

void Connection::on_text(const std::string& text) {
    if (phase_ == Phase::Handshake) {
        on_handshake_reply(text);
        return;
    }
    if (phase_ != Phase::Streaming || receive_done_) return;
    for (std::string_view piece : split_messages(text)) {
        auto msg = parse_incoming_message(piece);
        if (!msg) continue;
        if (!handle_message(*msg)) return;
    }
}

// False once the message has ended the receive side.
bool Connection::handle_message(const IncomingMessage& msg) {
    switch (msg.type) {
        case 1: {
            if (!msg.target || !msg.arguments) return true;
            const nlohmann::json& args = *msg.arguments;
            std::optional<std::string> first;
            if (!args.empty() && args[0].is_string()) first = args[0].get<std::string>();
            const std::string& target = *msg.target;
            if (target == "Recognizing") {
                deliver(Recognizing{first.value_or("")});
            } else if (target == "Recognized") {
                deliver(Recognized{first.value_or("")});
            } else if (target == "Complete") {
                deliver(Complete{first});
                if (send_done_) {
                    close_now();
                    return false;
                }
            } else {
                ZYQ_DEBUG(kTarget, "Unknown hub method: {target}", {"target", target});
            }
            return true;
        }
        case 6:
            ZYQ_TRACE(kTarget, "Received ping");
            return true;
        case 7:
            finish_receive(Disconnected{msg.error});
            return false;
        case 3:
            // The hub has finished the upload invocation: nothing more will come.
            if (send_done_) {
                close_now();
                return false;
            }
            ZYQ_DEBUG(kTarget, "Unknown message type: {msg_type}",
                      {"msg_type", unsigned(msg.type)});
            return true;
        default:
            ZYQ_DEBUG(kTarget, "Unknown message type: {msg_type}",
                      {"msg_type", unsigned(msg.type)});
            return true;
    }
}

// Hands an event to the session. While its queue is full this thread waits: the socket is
// not read meanwhile, so the hub's messages stay unread and nothing piles up here, but the
// upload goes on.
void Connection::deliver(HubEvent event) {
    if (!events_) return;
    held_.push_back(std::move(event));
    // The wait's upload can end the connection, which reports its last event from inside
    // the wait: it goes after the one that waits.
    if (delivering_) return;
    delivering_ = true;
    while (!held_.empty()) {
        if (!send_waiting(held_.front())) held_.clear();
        else held_.pop_front();
    }
    delivering_ = false;
    if (receive_done_) release_events();
}

// False when nobody will take the event: the session has let go, or the connection is
// being torn down.
bool Connection::send_waiting(const HubEvent& event) {
    HubEvent copy = event;
    SendStatus st = events_.try_send(copy);
    while (st == SendStatus::Full) {
        if (!waker_->begin_wait(&events_)) return false;
        // Read before the upload, so that a chunk pushed meanwhile interrupts the wait.
        const uint64_t seen = events_.interrupt_count();
        ws_.flush();
        drain();
        st = events_.send_until(event, std::nullopt, seen);
        waker_->end_wait();
        if (st == SendStatus::Interrupted) st = SendStatus::Full;
    }
    if (st == SendStatus::Sent) return true;
    // Nobody listens any more: once the stream has ended there is nothing to wait for.
    if (send_done_) close_now();
    return false;
}

void Connection::finish_receive(std::optional<HubEvent> last) {
    if (receive_done_) return;
    receive_done_ = true;
    if (last) deliver(std::move(*last));
    release_events();
}

// The event queue ends after what is already in it. After our own close, only once the
// connection has closed (maybe_exit): its owner lets go at that end and joins the thread,
// which must not then wait for the close frame's way out.
void Connection::release_events() {
    if (delivering_ || !events_) return;
    if (closing_ && !closed()) {
        maybe_exit();
        return;
    }
    events_.reset();
    maybe_exit();
}

void Connection::on_error() {
    switch (phase_) {
        case Phase::Opening:
            fail(Error(transport_error()).context("Failed to connect to WebSocket"));
            return;
        case Phase::Handshake:
            // A failed read while the reply is awaited is not a failure of connect, but
            // the socket is gone: sending the invocation fails.
            socket_failed_ = true;
            start_stream();
            return;
        case Phase::Streaming:
            if (!aborted_) finish_receive(HubError{ws_.errorString().toStdString()});
            return;
        case Phase::Failed:
            return;
    }
}

void Connection::on_disconnected() {
    log_close_code();
    switch (phase_) {
        case Phase::Opening:
            fail(Error(ws_.error() == QAbstractSocket::UnknownSocketError
                           ? std::string("The connection closed during the opening handshake")
                           : transport_error())
                     .context("Failed to connect to WebSocket"));
            return;
        case Phase::Handshake:
            // A close frame as the reply: its reason is the reply's text.
            on_handshake_reply(ws_.closeReason().toStdString());
            return;
        case Phase::Streaming:
            // A close frame from the hub, or its answer to ours. A read failure has
            // already ended the receive side; our own teardown reports nothing.
            finish_receive(aborted_ ? std::nullopt
                                    : std::optional<HubEvent>(Disconnected{std::nullopt}));
            maybe_exit();
            return;
        case Phase::Failed:
            return;
    }
}

// A close for a broken rule, by the hub or by the socket itself (a message over the limit,
// a frame that does not follow the protocol, a frame left unfinished); a normal close and
// our own teardown say nothing.
void Connection::log_close_code() {
    if (aborted_ || (phase_ != Phase::Handshake && phase_ != Phase::Streaming)) return;
    const auto code = ws_.closeCode();
    if (code == QWebSocketProtocol::CloseCodeNormal) return;
    const std::string reason = ws_.closeReason().toStdString();
    if (code == QWebSocketProtocol::CloseCodeTooMuchData) {
        ZYQ_WARN(kTarget, "Hub connection closed with code {code}: {reason} (a hub message may hold {limit_bytes} bytes)",
                 {"code", static_cast<int64_t>(code)}, {"reason", reason},
                 {"limit_bytes", static_cast<uint64_t>(kMaxHubMessageBytes)});
    } else {
        ZYQ_WARN(kTarget, "Hub connection closed with code {code}: {reason}", {"code", static_cast<int64_t>(code)},
                 {"reason", reason});
    }
}

// ---- send side ----

// Qt's close, ours or its answer to the hub's, leaves the connected state before it returns
// (the socket beneath it is closed for writing), so no send follows its close frame; Qt writes
// that frame once per connection, however often close() is called.
bool Connection::can_send() const { return ws_.state() == QAbstractSocket::ConnectedState; }

void Connection::post_drain() {
    if (drain_posted_) return;
    drain_posted_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            drain_posted_ = false;
            drain();
        },
        Qt::QueuedConnection);
}

void Connection::drain() {
    if (phase_ != Phase::Streaming || send_done_ || !chunks_) return;
    // flush() can report a failed socket, whose handling may end the stream meanwhile.
    while (!send_done_) {
        // Once the session has let go, what is left (at most a queue's worth) goes out
        // whatever the buffer holds: the close timer bounds the wait from then on.
        if (ws_.state() == QAbstractSocket::ConnectedState &&
            ws_.bytesToWrite() > kWriteHighWater && !chunks_.senders_gone())
            return;
        std::optional<AudioChunk> chunk = chunks_.try_recv();
        if (!chunk) {
            if (chunks_.finished()) end_stream();
            return;
        }
        std::string item;
        try {
            item = stream_item(stream_id_, chunk->data(), chunk->size());
        } catch (const std::exception& e) {
            ZYQ_ERROR(kTarget, "Failed to serialize stream item: {e}", {"e", e.what()});
            continue;
        }
        const QString text = QString::fromStdString(item);
        if (!can_send() || !is_sent(ws_.sendTextMessage(text), text)) {
            ZYQ_WARN(kTarget, "WebSocket send failed, connection may be closed");
            end_stream();
            return;
        }
        ws_.flush();
    }
}

void Connection::end_stream() {
    if (send_done_) return;
    send_done_ = true;
    if (can_send()) {
        ws_.sendTextMessage(QString::fromStdString(stream_completion(stream_id_)));
        ws_.flush();
        // The hub answers the completion with the last final text. Qt closes the socket
        // as soon as it sends a close frame, so the close waits until the hub has
        // finished the invocation, has closed itself, nobody reads the events any more,
        // or the close timer runs out.
    }
    // From now on the session's chunk sends fail.
    waker_->clear();
    chunks_.close();
    if (ws_.state() != QAbstractSocket::UnconnectedState) close_timer_.start(options_.close_timeout);
    maybe_exit();
}

void Connection::on_close_timeout() {
    if (ws_.state() == QAbstractSocket::UnconnectedState) return;
    ZYQ_WARN(kTarget, "Hub did not end the stream within {limit_ms} ms, closing the connection; a final text may have been lost",
             {"limit_ms", static_cast<int64_t>(options_.close_timeout.count())}, {"stream_id", stream_id_});
    close_now();
}

// Our own end of the connection after the stream has ended: the close frame, then the
// socket; reports nothing more to the session. Through a proxy the socket closes only once
// the frame has gone out, which the loop does: an abort here would throw it away.
void Connection::close_now() {
    if (closing_) return;
    closing_ = true;
    close_timer_.stop();
    aborted_ = true;
    if (can_send()) ws_.close();
    finish_receive(std::nullopt);
    maybe_exit();
}

// The owner has let go: the stream ends and the connection closes now, without waiting for
// the hub. Before the stream started there is nothing to close.
void Connection::tear_down() {
    if (phase_ != Phase::Streaming) {
        ws_.abort();
        loop_->quit();
        return;
    }
    end_stream();
    close_now();
}

// The socket has closed and the tunnel, if any, has passed everything on.
bool Connection::closed() const {
    return ws_.state() == QAbstractSocket::UnconnectedState && (!tunnel_ || tunnel_->finished());
}

void Connection::maybe_exit() {
    if (!send_done_ || !receive_done_ || delivering_ || (events_ && !closing_)) return;
    if (closed()) {
        end_loop();
        return;
    }
    // What is left is the close on its way out (ours, or the answer to the hub's).
    if ((closing_ || ws_.state() == QAbstractSocket::UnconnectedState) && !flush_timer_.isActive())
        flush_timer_.start(options_.close_flush_limit);
}

// The event queue ends with the loop, if it has not already.
void Connection::end_loop() {
    events_.reset();
    loop_->quit();
}

}  // namespace zyq::signalr
