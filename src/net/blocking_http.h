#pragma once
// One HTTP exchange, waited for on the calling thread. Every HTTP request of the program goes
// through it: the sign-in client, the log export and http_get, each with its own policy on top.
// libcurl does the protocol work (framing, TLS, proxies from the usual environment variables,
// IPv6/IPv4 fallback); redirects are followed here, one request at a time, so that the
// program's own redirect policy decides what reaches another origin. Every byte a peer sends
// passes its limits: the body is capped whatever the status, and so are the head lines.
// A TLS connection trusts the system store plus SSL_CERT_FILE (net/tls_trust.h).

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zyq::net {

struct BlockingRequest {
    std::string method = "GET";
    QUrl url{};  // http or https
    // Sent in this order. A name that is no HTTP token, a value with a control character other
    // than tab (a line break among them), or a header that frames the request (Host,
    // Content-Length, Connection, Transfer-Encoding, Expect) fails the request before it is sent.
    std::vector<std::pair<std::string, std::string>> headers{};
    QByteArray body{};
    // Redirects are followed here: at most kMaxRedirects, never from https to http, only to
    // https or loopback http, without the Authorization header once the origin changes, and
    // never with a request body to another origin. False hands a redirect back with its
    // `location`.
    bool follow_redirects = true;
    // Redirects that leave the request's origin are refused.
    bool same_origin_only = false;
    // False: a reply whose status is outside 200-299 ends with its head; its body is not read
    // and the reply is complete with an empty body.
    bool read_error_body = true;
};

inline constexpr int kMaxRedirects = 10;

struct BlockingReply {
    // The HTTP status when the server answered with a status line that could be read.
    std::optional<int> status;
    // A status line came whose code is outside 100-999: libcurl refuses it before anyone reads
    // it, so the reply has no status, as one that could not be read.
    bool status_refused = false;
    bool complete = false;   // the whole reply, body included (unless skipped), arrived
    std::string error_text;  // why it is not complete; never empty then
    bool timed_out = false;  // the limit ran out, the request was aborted
    bool cancelled = false;  // a stop was requested, the request was aborted
    bool too_large = false;  // the body (announced or arrived) went over its cap, the request was aborted
    QByteArray body;         // what arrived of the body, at most the cap
    QByteArray location;     // the Location header, for a caller that follows redirects itself
};

// Sends the request and waits until the reply is finished (body included), `timeout` has
// passed (one limit over the whole exchange, redirects included), the reply has gone over its
// limits (`max_body` bytes of body, 64 KiB of status line and headers) or a stop is requested
// through `stop` (from any thread; it takes effect within about 100 ms). No more than about
// `max_body` bytes are ever held. Any thread; opens a connection of its own.
BlockingReply send_blocking(const BlockingRequest& request, std::chrono::milliseconds timeout,
                            std::size_t max_body, std::stop_token stop = {});

// A client that keeps its connections open between requests, for one that sends often (the
// log export). One request at a time; any thread, one at a time.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // As send_blocking, over this session's connections.
    BlockingReply send(const BlockingRequest& request, std::chrono::milliseconds timeout, std::size_t max_body,
                       std::stop_token stop = {});

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// "zyq/<version>": the User-Agent of every request.
std::string user_agent();

// Scheme, host and port (the scheme's own when none is given) are the same.
bool same_origin(const QUrl& a, const QUrl& b);
// 301, 302, 303, 307 and 308.
bool is_redirect(int status);
// Where a redirect's Location leads from `from`, without its user information: libcurl would
// send that as Basic credentials.
QUrl redirect_target(const QUrl& from, const QByteArray& location);

// "reply body larger than 65536 bytes": the cause a caller gives for a reply over its cap.
std::string too_large_text(std::size_t max_body);

}  // namespace zyq::net
