#pragma once
// One HTTP/1.1 exchange, waited for on the calling thread. Every HTTP request of the program
// goes through it: the sign-in client, the log export and http_get, each with its own policy
// on top. It speaks HTTP/1.1 itself over a TCP or TLS socket, so that every byte a peer sends
// passes its limits: Qt's own HTTP stack holds the body of a 401 or 407 reply whole before
// anyone sees it, and parses on a thread of its own that an abort reaches late. A TLS
// connection trusts the system store plus SSL_CERT_FILE (net/tls_trust.h).

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zyq::net {

struct BlockingRequest {
    std::string method = "GET";
    QUrl url{};  // http or https
    // Sent in this order after Host. A name that is no HTTP token, or a value with a control
    // character other than tab (a line break among them), fails the request before it is sent.
    std::vector<std::pair<std::string, std::string>> headers{};
    QByteArray body{};
    // Redirects are followed here (at most kMaxRedirects, never from https to http, without
    // the Authorization header once the origin changes); false hands a redirect back with
    // its `location`.
    bool follow_redirects = true;
};

inline constexpr int kMaxRedirects = 10;

struct BlockingReply {
    // The HTTP status when the server answered at all.
    std::optional<int> status;
    bool complete = false;   // the whole reply, body included, arrived
    std::string error_text;  // why it is not complete; never empty then
    bool timed_out = false;  // the limit ran out, the request was aborted
    bool cancelled = false;  // a stop was requested, the request was aborted
    bool too_large = false;  // the body (announced or arrived) went over its cap, the request was aborted
    QByteArray body;         // what arrived of the body, at most the cap
    QByteArray location;     // the Location header, for a caller that follows redirects itself
};

// Sends the request and runs a local event loop until the reply is finished (body included),
// `timeout` has passed (one limit over the whole exchange, redirects included), the reply has
// gone over its limits (`max_body` bytes of body, 64 KiB of status line and headers) or a stop
// is requested through `stop` (from any thread). No more than about `max_body` bytes are ever
// held. Needs a Qt application object; any thread.
BlockingReply send_blocking(const BlockingRequest& request, std::chrono::milliseconds timeout,
                            std::size_t max_body, std::stop_token stop = {});

// Scheme, host and port (the scheme's own when none is given) are the same.
bool same_origin(const QUrl& a, const QUrl& b);
// 301, 302, 303, 307 and 308.
bool is_redirect(int status);

// "reply body larger than 65536 bytes": the cause a caller gives for a reply over its cap.
std::string too_large_text(std::size_t max_body);

}  // namespace zyq::net
