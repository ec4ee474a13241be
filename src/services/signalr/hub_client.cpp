#include "services/signalr/hub_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "logging/log.h"
#include "net/tls_trust.h"
#include "services/signalr/hub_connection.h"
#include "services/signalr/hub_messages.h"

namespace zyq::signalr {

class ConnectionThread {
public:
    // Runs `body` with the thread's event loop and the waker its owner ends a wait with;
    // `body` returns once the loop has ended.
    explicit ConnectionThread(std::function<int(QEventLoop&, std::shared_ptr<Waker>)> body)
        : thread_([this, body = std::move(body)]() mutable {
              run(body);
              ended_.store(true);
          }) {}

    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

    // Nobody holds the streams any more: the connection ends now, without waiting for the hub
    // (its close frame still goes out).
    ~ConnectionThread() {
        let_go();
        thread_.join();
    }

    void let_go() {
        std::lock_guard l(mutex_);
        if (std::exchange(quit_, true)) return;
        // A session that stopped reading with its queue full holds the thread in a wait, which
        // this ends too.
        if (!waker_->close() && loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }

    bool ended() const { return ended_.load(); }

private:
    void run(const std::function<int(QEventLoop&, std::shared_ptr<Waker>)>& body) {
        {
            QEventLoop loop;
            {
                std::lock_guard l(mutex_);
                if (quit_) return;
                loop_ = &loop;
            }
            body(loop, waker_);
            std::lock_guard l(mutex_);
            loop_ = nullptr;
        }
        // Qt hands some of the socket's parts to deleteLater; free them before the thread goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::mutex mutex_;
    QEventLoop* loop_ = nullptr;
    bool quit_ = false;
    std::atomic<bool> ended_{false};
    const std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    std::thread thread_;
};

void let_go_of(ConnectionThread& connection) { connection.let_go(); }

bool has_ended(const ConnectionThread& connection) { return connection.ended(); }

PendingConnect start_connect(const HubEndpoint& endpoint, const std::string& language,
                             uint32_t silence_timeout_ms, const ConnectOptions& options) {
    const std::string address = connection_address(endpoint.hub_url, endpoint.access_token);
    ZYQ_INFO(kTarget, "Connecting to SignalR hub: {hub_url}", {"hub_url", endpoint.hub_url});

    auto [reply_tx, reply_rx] = channel<Result<HubStreams>>(1);
    PendingConnect pending;
    pending.outcome = std::move(reply_rx);
    auto fail_now = [&](Error e) {
        reply_tx.send(std::move(e).context("Failed to connect to WebSocket"));
        return std::move(pending);
    };
    if (!QCoreApplication::instance()) return fail_now(Error("No Qt application object"));
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "ws" && url.scheme() != "wss") || url.host().isEmpty()) {
        // The address itself is not shown: it may carry the token.
        return fail_now(Error("Invalid hub address " + endpoint.hub_url));
    }
    if (url.scheme() == "wss") {
        auto trust = net::apply_extra_trust();
        if (!trust) ZYQ_WARN(kTarget, "TLS trust: {e}", {"e", trust.error().full()});
    }
    pending.thread = std::make_shared<ConnectionThread>(
        [url, language, silence_timeout_ms, options, reply = std::move(reply_tx)](
            QEventLoop& loop, std::shared_ptr<Waker> waker) mutable {
            Connection connection(url, language, silence_timeout_ms, options, std::move(reply), &loop,
                                  std::move(waker));
            connection.start();
            return loop.exec();
        });
    return pending;
}

std::optional<Result<HubStreams>> PendingConnect::take() {
    auto result = outcome.try_recv();
    if (!result && !outcome.finished()) return std::nullopt;
    return complete(std::move(result));
}

Result<HubStreams> PendingConnect::wait() { return complete(outcome.recv()); }

Result<HubStreams> PendingConnect::complete(std::optional<Result<HubStreams>> result) {
    if (!result) {
        return Error("The connection thread ended without an answer").context("Failed to connect to WebSocket");
    }
    // A failed connection has already ended its loop; its thread is joined when `thread` goes.
    if (result->ok()) (*result)->connection = std::move(thread);
    return std::move(*result);
}

Result<HubStreams> connect_signalr(const HubEndpoint& endpoint, const std::string& language,
                                   uint32_t silence_timeout_ms, const ConnectOptions& options) {
    return start_connect(endpoint, language, silence_timeout_ms, options).wait();
}

}  // namespace zyq::signalr
