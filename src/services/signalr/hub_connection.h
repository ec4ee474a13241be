#pragma once
// What one hub connection does on the thread that serves it (hub_client.cpp starts, lets go of
// and joins that thread): the socket and what is spoken on it, from the hub handshake and the
// upload invocation through the stream items and the hub's messages to the close. Private to
// this folder.

#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "concurrency/channel.h"
#include "error.h"
#include "services/signalr/hub_client.h"
#include "services/signalr/hub_events.h"

class QEventLoop;

namespace zyq::net {
class LoopbackTunnel;
}

namespace zyq::signalr {

struct IncomingMessage;

// Lets other threads reach the connection's thread: the session's chunk pushes wake its event
// loop, or interrupt its wait for room in the event queue; the owner's teardown ends that wait
// for good. Cleared before the loop's objects go away, so a late wake-up finds nobody.
struct Waker {
    std::mutex mutex;
    QObject* target = nullptr;
    std::function<void()> on_wake;
    bool posted = false;
    Sender<HubEvent>* waiting_send = nullptr;  // an event send waiting for room
    bool closing = false;
    // The owner has let go: run on the connection's thread, in place of quitting its loop.
    QObject* teardown_target = nullptr;
    std::function<void()> on_teardown;

    void wake() {
        std::lock_guard l(mutex);
        if (waiting_send) waiting_send->interrupt_senders();
        if (!target || posted) return;
        posted = true;
        QMetaObject::invokeMethod(
            target,
            [this] {
                std::function<void()> fn;
                {
                    std::lock_guard l2(mutex);
                    posted = false;
                    fn = on_wake;
                }
                if (fn) fn();
            },
            Qt::QueuedConnection);
    }
    void clear() {
        std::lock_guard l(mutex);
        target = nullptr;
        on_wake = nullptr;
    }

    // The connection is being torn down: a wait for room ends, and none begins. False when
    // nobody takes the teardown (the connection has not started or has gone).
    bool close() {
        std::lock_guard l(mutex);
        closing = true;
        if (waiting_send) waiting_send->interrupt_senders();
        if (!teardown_target) return false;
        QMetaObject::invokeMethod(teardown_target, on_teardown, Qt::QueuedConnection);
        return true;
    }
    void set_teardown(QObject* target, std::function<void()> fn) {
        std::lock_guard l(mutex);
        teardown_target = target;
        on_teardown = std::move(fn);
    }
    // False once the connection is being torn down.
    bool begin_wait(Sender<HubEvent>* send) {
        std::lock_guard l(mutex);
        if (closing) return false;
        waiting_send = send;
        return true;
    }
    void end_wait() {
        std::lock_guard l(mutex);
        waiting_send = nullptr;
    }
};

// Made on the connection's thread, which then runs `loop` until the connection quits it.
class Connection {
public:
    Connection(QUrl url, std::string language, uint32_t silence_timeout_ms, ConnectOptions options,
               Sender<Result<HubStreams>> reply, QEventLoop* loop, std::shared_ptr<Waker> waker);
    ~Connection();

    // Opens from inside the loop, so that even an immediate failure can end it.
    void start();

private:
    enum class Phase { Opening, Handshake, Streaming, Failed };

    void open();
    std::string transport_error() const;

    // ---- connect ----
    void fail(Error error);
    void on_connected();
    void on_handshake_reply(const std::string& text);
    void start_stream();

    // ---- receive side ----
    void on_text(const std::string& text);
    bool handle_message(const IncomingMessage& msg);
    void deliver(HubEvent event);
    bool send_waiting(const HubEvent& event);
    void finish_receive(std::optional<HubEvent> last);
    void release_events();
    void on_error();
    void on_disconnected();
    void log_close_code();

    // ---- send side ----
    bool can_send() const;
    void post_drain();
    void drain();
    void end_stream();
    void on_close_timeout();
    void close_now();
    void tear_down();
    bool closed() const;
    void maybe_exit();
    void end_loop();

    QUrl url_;
    std::string language_;
    uint32_t silence_timeout_ms_;
    ConnectOptions options_;
    Sender<Result<HubStreams>> reply_;
    QEventLoop* loop_;

    std::unique_ptr<net::LoopbackTunnel> tunnel_;  // outlives the socket that goes through it
    QWebSocket ws_;
    QStringList ssl_errors_;
    bool socket_failed_ = false;
    Phase phase_ = Phase::Opening;

    Sender<HubEvent> events_;
    std::deque<HubEvent> held_;  // at most the event that waits and the last one
    bool delivering_ = false;
    bool receive_done_ = false;

    Receiver<AudioChunk> chunks_;
    std::string stream_id_;
    std::shared_ptr<Waker> waker_;
    bool send_done_ = false;
    QTimer close_timer_;
    QTimer flush_timer_;
    bool aborted_ = false;
    bool closing_ = false;
    bool drain_posted_ = false;

    // Receiver of every signal connection above. Declared last so it goes first: no signal
    // of a member being destroyed reaches a half-destroyed connection.
    QObject context_;
};

}  // namespace zyq::signalr
