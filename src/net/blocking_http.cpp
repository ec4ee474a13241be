#include "net/blocking_http.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "logging/log.h"
#include "net/tls_trust.h"

namespace zyq::net {

namespace {

constexpr const char* kTarget = "zyq_desk_v2::net";

// What is taken from the socket at a time; Qt reads no further ahead than this either.
constexpr qint64 kReadChunk = 64 * 1024;
// The status line with the headers, and the trailers of a chunked body, each at most this.
constexpr qsizetype kMaxHead = 64 * 1024;
// A chunk-size line: a size in hexadecimal and perhaps an extension.
constexpr qsizetype kMaxChunkLine = 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

// Tab and everything from the blank up, DEL aside: no line break can end the header early.
bool is_field_value(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c != 127); });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int effective_port(const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return u.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
}

// The reply of one request on one connection, parsed as its bytes arrive.
class Hop {
public:
    Hop(const QUrl& url, const std::string& method, const Headers& headers, const QByteArray& body,
        std::size_t max_body, QEventLoop& loop, BlockingReply& out)
        : url_(url), method_(method), max_body_(max_body), loop_(loop), out_(out) {
        request_ = compose(url, method, headers, body);
    }

    bool finished() const { return finished_; }

    void start() {
        const bool tls = url_.scheme().compare("https", Qt::CaseInsensitive) == 0;
        if (tls && !QSslSocket::supportsSsl()) return fail("TLS is not available");
        if (tls) {
            // Only a TLS connection needs the trust store: reading it takes a while, and its
            // first reader holds the others back.
            if (auto trusted = apply_extra_trust(); !trusted)
                ZYQ_WARN(kTarget, "Extra TLS trust not applied: {e}", {"e", trusted.error().message()});
            socket_ = std::make_unique<QSslSocket>();
        } else {
            socket_ = std::make_unique<QTcpSocket>();
        }
        QTcpSocket* s = socket_.get();
        s->setReadBufferSize(kReadChunk);
        QObject::connect(s, &QAbstractSocket::readyRead, &loop_, [this] { take(); });
        QObject::connect(s, &QAbstractSocket::disconnected, &loop_, [this] { closed(); });
        QObject::connect(s, &QAbstractSocket::errorOccurred, &loop_, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError) return closed();
            const std::string why = socket_->errorString().toStdString();
            fail(why.empty() ? "connection failed (socket error " + std::to_string(int(e)) + ")" : why);
        });
        const QString host = url_.host(QUrl::FullyEncoded);
        const auto port = static_cast<quint16>(effective_port(url_));
        if (tls) {
            auto* ssl = static_cast<QSslSocket*>(s);
            QObject::connect(ssl, &QSslSocket::encrypted, &loop_, [this] { send(); });
            ssl->connectToHostEncrypted(host, port);
        } else {
            QObject::connect(s, &QAbstractSocket::connected, &loop_, [this] { send(); });
            s->connectToHost(host, port);
        }
    }

    // The limit ran out or the owner stopped: nothing more is read.
    void abort() {
        if (finished_) return;
        finished_ = true;
        if (socket_) socket_->abort();
    }

private:
    enum class Stage { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };

    static QByteArray compose(const QUrl& url, const std::string& method, const Headers& headers,
                              const QByteArray& body) {
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        if (host.contains(':')) host = "[" + host + "]";
        if (url.port() != -1) host += ":" + QByteArray::number(url.port());
        QByteArray out = QByteArray::fromStdString(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        for (const auto& [name, value] : headers)
            out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
        if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        return out + body;
    }

    void send() {
        if (finished_) return;
        socket_->write(request_);
        request_.clear();
    }

    void take() {
        while (!finished_ && socket_->bytesAvailable() > 0) {
            const QByteArray bytes = socket_->read(kReadChunk);
            if (bytes.isEmpty()) break;
            in_ += bytes;
            parse();
        }
    }

    void closed() {
        if (finished_) return;
        take();
        if (finished_) return;
        // A body without a length ends with the connection.
        if (stage_ == Stage::Body && remaining_ < 0) return done();
        if (!out_.status) return fail(received_ ? "connection closed within the reply's headers" : "connection closed without a reply");
        fail("connection closed before the whole body arrived");
    }

    void finish() {
        finished_ = true;
        socket_->abort();
        loop_.quit();
    }
    void done() {
        out_.complete = true;
        finish();
    }
    void fail(std::string why) {
        out_.error_text = std::move(why);
        finished_ = true;
        if (socket_) socket_->abort();
        loop_.quit();
    }
    void over_cap() {
        out_.too_large = true;
        // The caller's error may show only its outer message: the cause is told here.
        ZYQ_WARN(kTarget, "Reply cut off at its size limit: {url} ({limit} bytes)",
                 {"url", url_.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString()},
                 {"limit", static_cast<uint64_t>(max_body_)});
        fail(too_large_text(max_body_));
    }

    // Moves up to `n` bytes of `in_` into the body; false once the body is over its cap.
    bool take_body(qsizetype n) {
        const auto room = static_cast<qsizetype>(max_body_ - std::min<std::size_t>(max_body_, out_.body.size()));
        out_.body += in_.left(std::min(n, room));
        in_.remove(0, n);
        if (n > room) {
            over_cap();
            return false;
        }
        return true;
    }

    void parse() {
        received_ = true;
        while (!finished_) {
            switch (stage_) {
                case Stage::Head: {
                    const qsizetype crlf = in_.indexOf("\r\n\r\n");
                    const qsizetype lf = in_.indexOf("\n\n");
                    qsizetype end = -1;
                    if (crlf >= 0 && (lf < 0 || crlf + 2 < lf)) end = crlf + 4;
                    else if (lf >= 0) end = lf + 2;
                    if (end < 0 ? in_.size() > kMaxHead : end > kMaxHead)
                        return fail("reply headers larger than " + std::to_string(kMaxHead) + " bytes");
                    if (end < 0) return;
                    const QByteArray head = in_.left(end);
                    in_.remove(0, end);
                    read_head(head);
                    break;
                }
                case Stage::Body:
                case Stage::ChunkData: {
                    if (in_.isEmpty()) return;
                    const qsizetype n = remaining_ < 0 ? in_.size() : std::min<qsizetype>(remaining_, in_.size());
                    if (!take_body(n)) return;
                    if (remaining_ < 0) break;
                    remaining_ -= n;
                    if (remaining_ > 0) break;
                    if (stage_ == Stage::Body) return done();
                    stage_ = Stage::ChunkEnd;
                    break;
                }
                case Stage::ChunkEnd:
                    if (in_.startsWith("\n")) in_.remove(0, 1);
                    else if (in_.startsWith("\r\n")) in_.remove(0, 2);
                    else if (in_.size() < 2) return;
                    else return fail("malformed chunked body");
                    stage_ = Stage::ChunkSize;
                    break;
                case Stage::ChunkSize: {
                    const qsizetype nl = in_.indexOf('\n');
                    if (nl < 0 ? in_.size() > kMaxChunkLine : nl > kMaxChunkLine)
                        return fail("malformed chunked body");
                    if (nl < 0) return;
                    QByteArray line = in_.left(nl);
                    in_.remove(0, nl + 1);
                    if (const qsizetype ext = line.indexOf(';'); ext >= 0) line.truncate(ext);
                    line = line.trimmed();
                    bool ok = !line.isEmpty() && line.size() <= 15;
                    const qlonglong size = ok ? line.toLongLong(&ok, 16) : 0;
                    if (!ok || size < 0 || line.startsWith('+') || line.startsWith('-'))
                        return fail("malformed chunked body");
                    if (size == 0) {
                        stage_ = Stage::Trailers;
                        break;
                    }
                    if (static_cast<std::size_t>(size) > max_body_ - std::min<std::size_t>(max_body_, out_.body.size()))
                        return over_cap();
                    remaining_ = size;
                    stage_ = Stage::ChunkData;
                    break;
                }
                case Stage::Trailers: {
                    const qsizetype nl = in_.indexOf('\n');
                    if (trailers_ + (nl < 0 ? in_.size() : nl) > kMaxHead)
                        return fail("reply trailers larger than " + std::to_string(kMaxHead) + " bytes");
                    if (nl < 0) return;
                    const QByteArray line = in_.left(nl);
                    in_.remove(0, nl + 1);
                    trailers_ += nl + 1;
                    if (line.isEmpty() || line == "\r") return done();
                    break;
                }
            }
        }
    }

    void read_head(const QByteArray& head) {
        QList<QByteArray> lines = head.split('\n');
        for (auto& l : lines)
            if (l.endsWith('\r')) l.chop(1);
        const QByteArray& status_line = lines.front();
        const qsizetype sp = status_line.indexOf(' ');
        bool ok = status_line.startsWith("HTTP/1.") && sp > 0;
        QByteArray code_text = ok ? status_line.mid(sp + 1) : QByteArray();
        if (const qsizetype end = code_text.indexOf(' '); end >= 0) code_text.truncate(end);
        ok = ok && !code_text.isEmpty() && code_text.size() <= 9 &&
             std::all_of(code_text.begin(), code_text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!ok) return fail("malformed status line");
        const int code = code_text.toInt();
        // An interim answer; the real one follows.
        if (code >= 100 && code < 200 && code != 101) return;

        std::optional<qint64> length;
        bool coded = false;  // a Transfer-Encoding came, which overrides any length
        bool chunked = false;
        QByteArray location;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t') || colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool digits = !value.isEmpty() && value.size() <= 18 &&
                              std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
                const qint64 n = digits ? value.toLongLong() : -1;
                if (!digits || (length && *length != n)) return fail("malformed Content-Length in the reply");
                length = n;
            } else if (name == "transfer-encoding") {
                // The last coding decides; any other than chunked ends with the connection.
                coded = true;
                chunked = value.toLower().split(',').back().trimmed() == "chunked";
            } else if (name == "location" && location.isEmpty()) {
                location = value;
            }
        }
        out_.status = code;
        out_.location = location;
        const bool no_body = method_ == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304;
        if (no_body) return done();
        if (chunked) {
            stage_ = Stage::ChunkSize;
        } else if (length && !coded) {
            if (static_cast<std::size_t>(*length) > max_body_) return over_cap();
            if (*length == 0) return done();
            remaining_ = *length;
            stage_ = Stage::Body;
        } else {
            remaining_ = -1;
            stage_ = Stage::Body;
        }
    }

    QUrl url_;
    std::string method_;
    std::size_t max_body_;
    QEventLoop& loop_;
    BlockingReply& out_;
    QByteArray request_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray in_;  // arrived, not yet parsed
    Stage stage_ = Stage::Head;
    qint64 remaining_ = -1;  // of the body or the chunk; -1: until the connection closes
    qsizetype trailers_ = 0;
    bool received_ = false;
    bool finished_ = false;
};

std::optional<std::string> refused_header(const std::string& method, const Headers& headers) {
    if (!is_token(method)) return "the request method is not valid";
    for (const auto& [name, value] : headers) {
        if (!is_token(name)) return "a request header name is not valid";
        if (!is_field_value(value)) return "the value of request header " + name + " holds a control character";
    }
    return std::nullopt;
}

}  // namespace

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effective_port(a) == effective_port(b);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

BlockingReply send_blocking(const BlockingRequest& request, std::chrono::milliseconds timeout,
                            std::size_t max_body, std::stop_token stop) {
    BlockingReply out;
    QUrl url = request.url;
    std::string method = request.method;
    Headers headers = request.headers;
    QByteArray body = request.body;
    // Refused before anything is sent: no value the program sends may end a header early.
    if (auto refused = refused_header(method, headers)) {
        out.error_text = *refused + ", not sent";
        return out;
    }
    const auto scheme_ok = [](const QUrl& u) {
        const QString s = u.scheme().toLower();
        return u.isValid() && !u.host().isEmpty() && (s == "http" || s == "https");
    };
    if (!scheme_ok(url)) {
        out.error_text = "not an http or https address";
        return out;
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would cut a slow peer off before its limit.
    timer.setTimerType(Qt::PreciseTimer);
    std::unique_ptr<Hop> hop;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!hop || hop->finished()) return;
        out.timed_out = true;
        hop->abort();
        loop.quit();
    });
    // A stop may come from any thread: the abort is queued to this one. Declared after
    // everything the queued call touches, so it is gone first (and waits for a callback
    // still running on another thread).
    std::stop_callback on_stop(stop, [&] {
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                if (!hop || hop->finished()) return;
                out.cancelled = true;
                hop->abort();
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    timer.start(static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, INT_MAX)));

    for (int redirects = 0;; ++redirects) {
        out.status.reset();
        out.complete = false;
        out.error_text.clear();
        out.body.clear();
        out.location.clear();
        hop = std::make_unique<Hop>(url, method, headers, body, max_body, loop, out);
        hop->start();
        // A stop asked for before the loop runs is queued: the first turn takes it.
        if (!hop->finished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!hop->finished()) {
            // The loop was ended from outside (the application quitting).
            hop->abort();
            out.cancelled = true;
        }
        if (out.timed_out || out.cancelled) {
            out.complete = false;
            out.error_text = out.timed_out ? "no complete reply within " + std::to_string(timeout.count()) + " ms"
                                           : std::string("request cancelled");
            break;
        }
        if (!request.follow_redirects || !out.complete || !out.status || !is_redirect(*out.status) ||
            out.location.isEmpty())
            break;
        const QUrl next = url.resolved(QUrl::fromEncoded(out.location));
        std::string refused;
        if (!scheme_ok(next)) refused = "redirect to an address that is not http or https refused";
        else if (url.scheme().toLower() == "https" && next.scheme().toLower() == "http")
            refused = "redirect from https to http refused";
        else if (redirects >= kMaxRedirects)
            refused = "more than " + std::to_string(kMaxRedirects) + " redirects";
        if (!refused.empty()) {
            out.status.reset();
            out.complete = false;
            out.body.clear();
            out.error_text = refused;
            break;
        }
        // The credentials were meant for the origin that was asked.
        if (!same_origin(url, next))
            std::erase_if(headers, [](const auto& h) { return iequals(h.first, "Authorization"); });
        const int status = *out.status;
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            std::erase_if(headers, [](const auto& h) { return iequals(h.first, "Content-Type"); });
        }
        url = next;
    }
    hop.reset();
    return out;
}

std::string too_large_text(std::size_t max_body) {
    return "reply body larger than " + std::to_string(max_body) + " bytes";
}

}  // namespace zyq::net
