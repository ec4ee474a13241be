#pragma once
// One HTTP exchange over Qt's network manager, waited for on the calling thread. Every HTTP
// request of the program goes through it: the sign-in client, the log export and http_get,
// each with its own manager and its own policy on top.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

namespace zyq::net {

struct BlockingReply {
    // The HTTP status when the server answered at all.
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::string error_text;
    bool timed_out = false;  // the limit ran out, the request was aborted
    bool cancelled = false;  // a stop was requested, the request was aborted
    bool too_large = false;  // the body (announced or arrived) went over its cap, the request was aborted
    QByteArray body;  // what arrived; after an abort, nothing
    QByteArray location;  // the Location header, for a caller that follows redirects itself
};

// Starts `method` (GET, POST, PUT, HEAD, DELETE or any other verb) and runs a local event loop
// until the reply is finished (body included), `timeout` has passed, the body has gone over
// `max_body` bytes or a stop is requested through `stop` (from any thread). The body is taken
// as it arrives, so no more than about `max_body` bytes are ever held. Needs a Qt application
// object; any thread, with a manager that lives on that thread.
BlockingReply send_blocking(QNetworkAccessManager& manager, const QNetworkRequest& request,
                            const std::string& method, const QByteArray& body,
                            std::chrono::milliseconds timeout, std::size_t max_body,
                            std::stop_token stop = {});

// "reply body larger than 65536 bytes": the cause a caller gives for a reply over its cap.
std::string too_large_text(std::size_t max_body);

}  // namespace zyq::net
