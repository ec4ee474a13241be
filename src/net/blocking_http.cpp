#include "net/blocking_http.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <memory>

#include "logging/log.h"

namespace zyq::net {

namespace {

constexpr const char* kTarget = "zyq_desk_v2::net";

// What Qt may hold unread at a time.
constexpr qint64 kReadChunk = 64 * 1024;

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
                            std::chrono::milliseconds timeout, std::size_t max_body, std::stop_token stop) {
    std::unique_ptr<QNetworkReply> reply(start_request(manager, request, method, body));
    BlockingReply out;
    const auto cap = static_cast<qint64>(std::min<std::size_t>(max_body, INT_MAX - 1));
    // Qt stops reading from the socket while this much waits unread, so an endless body never
    // piles up faster than it is taken.
    reply->setReadBufferSize(std::min<qint64>(cap + 1, kReadChunk));
    auto over_cap = [&] {
        out.too_large = true;
        reply->abort();
        // The caller's error may show only its outer message: the cause is told here.
        ZYQ_WARN(kTarget, "Reply cut off at its size limit: {url} ({limit} bytes)",
                 {"url", request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString()},
                 {"limit", static_cast<uint64_t>(max_body)});
    };
    // One byte past the cap is enough to know.
    auto take = [&] {
        if (out.too_large || !reply->isOpen()) return;
        out.body += reply->read(cap + 1 - out.body.size());
        if (out.body.size() > cap) over_cap();
    };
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
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid() && announced.toLongLong() > cap) over_cap();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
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
    take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) out.status = status.toInt();
    out.error = reply->error();
    out.error_text = reply->errorString().toStdString();
    // An aborted reply has nothing more to give, and what came before is not the whole body.
    if (out.timed_out || out.cancelled || out.too_large) out.body.clear();
    out.location = reply->rawHeader("Location");
    return out;
}

std::string too_large_text(std::size_t max_body) {
    return "reply body larger than " + std::to_string(max_body) + " bytes";
}

}  // namespace zyq::net
