#include "net/blocking_http.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <memory>

namespace zyq::net {

namespace {

QNetworkReply* start_request(QNetworkAccessManager& nam, const QNetworkRequest& req,
                             const std::string& m, const QByteArray& body) {
    if (m == "POST") return nam.post(req, body);
    if (m == "PUT") return nam.put(req, body);
    if (m == "GET" && body.isEmpty()) return nam.get(req);
    if (m == "HEAD" && body.isEmpty()) return nam.head(req);
    if (m == "DELETE" && body.isEmpty()) return nam.deleteResource(req);
    return nam.sendCustomRequest(req, QByteArray::fromStdString(m), body);
}

}  // namespace

BlockingReply send_blocking(QNetworkAccessManager& manager, const QNetworkRequest& request,
                            const std::string& method, const QByteArray& body,
                            std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_ptr<QNetworkReply> reply(start_request(manager, request, method, body));
    BlockingReply out;
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // A coarse timer may fire up to 5 % early, which would cut a slow peer off before its limit.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            out.timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A stop may come from any thread: the abort is queued to this one. Declared after
        // everything the queued call touches, so it is gone first (and waits for a callback
        // still running on another thread).
        std::stop_callback on_stop(stop, [&] {
            QMetaObject::invokeMethod(
                &loop,
                [&] {
                    if (reply->isFinished()) return;
                    out.cancelled = true;
                    reply->abort();
                },
                Qt::QueuedConnection);
        });
        timer.start(static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, INT_MAX)));
        if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) out.status = status.toInt();
    out.error = reply->error();
    out.error_text = reply->errorString().toStdString();
    // An aborted reply is closed and has nothing more to give.
    if (reply->isOpen()) out.body = reply->readAll();
    out.location = reply->rawHeader("Location");
    return out;
}

}  // namespace zyq::net
