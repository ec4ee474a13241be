/*
 * Runs a real HTTP/1.1 server on a thread of its own, where every socket callback, handler call,
 * timer and answer runs. Each accepted socket gets a Connection whose buffer collects bytes;
 * on_request parses one complete request from it, records it, asks the handler, and then holds,
 * delays or answers. answer writes the head and body, hands repeated chunks to stream, closes the
 * connection when the announced length is cut short, and otherwise calls next_request to parse the
 * next buffered request. mutex_ guards handler_, requests_, held_ and released_, which test
 * threads also read or change.
 */
#include "support/fake_http_server.h"
#include "support/queued_call.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zyq::testing {

namespace {

// Compares without regard to case, for header names. The lengths must match first, so
// "Content-Length" equals "content-length" but not "Content-Len".
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs from both ends and a trailing '\r', so a header value " 12\r" becomes
// "12".
std::string trim(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

// The phrase for the status line; a status not listed gets "Status", so 418 is sent as "418
// Status".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

std::vector<std::string> FakeRequest::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) out.push_back(v);
    return out;
}

// The first value in arrival order when the header appears more than once.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
    auto values = header_values(name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// Shared by the socket's readyRead callback, held_, delay timers and streaming pumps. The QPointer
// turns null once the socket is deleted after a disconnect, which answer and send_one check.
struct FakeHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    std::string buffer;
    bool busy = false;  // a request is being answered
};

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    thread_ = new QThread;
    thread_->start();
    context_ = new QObject;
    context_->moveToThread(thread_);
    // run_on blocks until the server listens, so port_ is set before the constructor returns. Port
    // 0 lets the system choose.
    run_on(context_, [this] {
        server_ = new QTcpServer(context_);
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
        QObject::connect(server_, &QTcpServer::newConnection, context_,
                         [this] { accept_pending(); });
    });
}

FakeHttpServer::~FakeHttpServer() {
    // Deferred deletes run when the thread finishes.
    context_->deleteLater();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void FakeHttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeHttpServer::wait_for_requests(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, and on_request wakes it after each recorded
    // request.
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void FakeHttpServer::release() {
    // Runs on the server's thread because answer touches sockets. held_ is taken out under the
    // lock and answered outside it. released_ stays true, so later held requests are answered at
    // once.
    run_on(context_, [this] {
        std::vector<std::pair<std::shared_ptr<Connection>, FakeResponse>> held;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            held.swap(held_);
        }
        for (auto& [c, r] : held) answer(c, r);
    });
}

void FakeHttpServer::accept_pending() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        // While a request is busy, new bytes only collect in the buffer; next_request parses them
        // later.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] {
            c->buffer += c->socket->readAll().toStdString();
            if (!c->busy) on_request(c);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeHttpServer::on_request(const std::shared_ptr<Connection>& c) {
    size_t head_end = c->buffer.find("\r\n\r\n");
    // Waits for the whole head; the next readyRead tries again.
    if (head_end == std::string::npos) return;
    FakeRequest req;
    std::string head = c->buffer.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header lines start after the request line; a line without a colon is skipped.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        pos = end + 2;
    }
    size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
    // With the head ending at 40 and Content-Length 5, the buffer needs 49 bytes (40 + 4 + 5)
    // before the request counts as complete.
    if (c->buffer.size() < head_end + 4 + length) return;
    req.body = c->buffer.substr(head_end + 4, length);
    c->buffer.erase(0, head_end + 4 + length);
    // Keeps pipelined requests from being parsed while this one is still being answered.
    c->busy = true;

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        handler = handler_;
    }
    arrived_.notify_all();
    // Outside the lock: a handler may block until the test has looked at the requests.
    FakeResponse reply;
    if (handler) reply = handler(req);
    {
        std::lock_guard lock(mutex_);
        // Once release() has run, a hold reply is answered like any other.
        if (reply.hold && !released_) {
            held_.emplace_back(c, reply);
            return;
        }
    }
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, context_, [this, c, reply] { answer(c, reply); });
    else
        answer(c, reply);
}

void FakeHttpServer::answer(const std::shared_ptr<Connection>& c, const FakeResponse& r) {
    if (!c->socket) return;
    std::string out = "HTTP/1.1 " +
                      (r.status_line.empty() ? std::to_string(r.status) + " " + reason(r.status) : r.status_line) +
                      "\r\n";
    for (const auto& [n, v] : r.headers) out += n + ": " + v + "\r\n";
    // Chunks with a count of 0 never end, so no length is announced and "Connection: close" marks
    // the end.
    const bool endless = !r.chunk.empty() && r.chunk_count == 0;
    // For example, a 10-byte body plus a 4-byte chunk sent 3 times gives 22.
    const size_t whole = r.body.size() + r.chunk.size() * r.chunk_count;
    if (!endless) out += "Content-Length: " + std::to_string(r.announced_length.value_or(whole)) + "\r\n";
    // Announcing 30 for those 22 bytes leaves the client short; the connection closes after what
    // was sent.
    const bool cut_short = r.announced_length && *r.announced_length > whole;
    out += cut_short || endless ? "Connection: close\r\n\r\n" : "\r\n";
    out += r.body;
    c->socket->write(out.data(), static_cast<qint64>(out.size()));
    if (!r.chunk.empty()) {
        stream(c, r);
        return;
    }
    if (cut_short) {
        c->socket->disconnectFromHost();
        return;
    }
    next_request(c);
}

void FakeHttpServer::stream(const std::shared_ptr<Connection>& c, const FakeResponse& r) {
    struct Pump {
        std::string chunk;
        size_t left;  // chunks still to send; SIZE_MAX: for ever
        bool cut_short;
    };
    const bool cut_short = r.announced_length && *r.announced_length > r.body.size() + r.chunk.size() * r.chunk_count;
    // SIZE_MAX stands for chunks without end, so left is never counted down.
    auto pump = std::make_shared<Pump>(Pump{r.chunk, r.chunk_count == 0 ? SIZE_MAX : r.chunk_count, cut_short});
    QTcpSocket* socket = c->socket;
    // Sends one chunk; false once the body is through (or the client has gone).
    auto send_one = [this, c, pump]() -> bool {
        if (!c->socket || c->socket->state() != QAbstractSocket::ConnectedState) return false;
        if (pump->left == 0) return false;
        c->socket->write(pump->chunk.data(), static_cast<qint64>(pump->chunk.size()));
        if (pump->left != SIZE_MAX) --pump->left;
        // After the last chunk, a cut-short body disconnects; otherwise the connection goes on to
        // the next request.
        if (pump->left > 0) return true;
        if (pump->cut_short) c->socket->disconnectFromHost();
        else next_request(c);
        return false;
    };
    if (r.chunk_interval.count() > 0) {
        // The timer is a child of the socket, so it is deleted along with the socket.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, send_one] {
            if (!send_one()) timer->stop();
        });
        timer->start(r.chunk_interval);
        return;
    }
    // As fast as the client reads: a little queued at a time, topped up as it drains.
    auto top_up = [c, pump, send_one] {
        // Keeps under 256 KiB queued. Each bytesWritten tops it up again, so a slow reader holds
        // the server's memory to about that.
        while (c->socket && c->socket->bytesToWrite() < 256 * 1024 && send_one()) {
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, top_up);
    top_up();
}

void FakeHttpServer::next_request(const std::shared_ptr<Connection>& c) {
    // Keep-alive: the next request may already be waiting in the buffer.
    c->busy = false;
    on_request(c);
}

}  // namespace zyq::testing
