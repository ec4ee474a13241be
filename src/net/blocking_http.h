#pragma once
// One HTTP exchange over Qt's network manager, waited for on the calling thread. Used by the
// sign-in client and the log export, each with its own manager and its own policy on top.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <chrono>
#include <optional>
#include <string>

namespace zyq::net {

struct BlockingReply {
    // The HTTP status when the server answered at all.
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::string error_text;
    bool timed_out = false;  // the limit ran out, the request was aborted
    QByteArray body;
    QByteArray location;  // the Location header, for a caller that follows redirects itself
};

// Starts `method` (GET, POST, PUT, HEAD, DELETE or any other verb) and runs a local event loop
// until the reply is finished or `timeout` has passed. Needs a Qt application object; any
// thread, with a manager that lives on that thread.
BlockingReply send_blocking(QNetworkAccessManager& manager, const QNetworkRequest& request,
                            const std::string& method, const QByteArray& body,
                            std::chrono::milliseconds timeout);

}  // namespace zyq::net
