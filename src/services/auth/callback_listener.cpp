#include "services/auth/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "logging/log.h"
#include "services/auth/oauth_client.h"
#include "utf8.h"

namespace zyq::auth {

using namespace std::chrono;
using namespace std::chrono_literals;
using platform::UniqueFd;

namespace {

// Reads errno when called, so it must run before any other call can overwrite errno; serve saves
// poll's errno for this reason.
Error errno_error() { return Error(std::strerror(errno)); }

// The Cancelled kind lets callers tell a cancel or abandon apart from a failed sign-in; serve
// returns it at the checks before and after each poll.
Error cancelled_error() { return Error(kLoginCancelledMessage, ErrorKind::Cancelled); }

// Writes all of `data`; a closed peer gives an error, never a signal.
Result<void> write_all(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // An interrupted send is retried at the same offset, so no bytes are skipped or repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error();
        // A send of zero bytes while data remains ends the loop with an error instead of retrying
        // it forever.
        if (n == 0) return Error("failed to write whole buffer");
        // Example: a 10000-byte reply sent as 8192 then 1808 bytes leaves done at 10000, and the
        // loop ends.
        done += size_t(n);
    }
    return {};
}

// Pages written after the connection has left the listener's loop block, with a bound on a
// stalled browser.
void make_blocking(int fd) {
    // Clears the O_NONBLOCK that accept4 set, so write_all waits for buffer space instead of
    // failing with EAGAIN; SO_SNDTIMEO then limits each send to 5 seconds, after which send fails
    // and write_all returns that error.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes a final page and closes.
Result<void> reply_and_close(UniqueFd fd, bool success, std::string_view message) {
    // fd is taken by value, so the connection's ownership ends in this function; shutdown(SHUT_WR)
    // signals the end of the reply after the page, whether or not the write succeeded.
    make_blocking(fd.get());
    auto r = write_all(fd.get(), callback_response_text(success, message));
    ::shutdown(fd.get(), SHUT_WR);
    // The write's result is returned even though shutdown has already run.
    return r;
}

// One connection the listener is serving.
struct Peer {
    UniqueFd fd;
    // Stops growing at the first line feed, so only the request line counts against
    // max_line_bytes.
    std::string line;  // the request line, up to its line feed
    bool line_done = false;
    // Counts every byte read before the head ends. Zero means the peer is still silent, which
    // makes it a first choice for eviction.
    size_t head_bytes = 0;
    // At most three bytes: enough that a four-byte "\r\n\r\n" split over two reads is still found.
    std::string tail;  // the last bytes read, to find the head's end across reads
    // read_timeout after the accept, or 200 ms once a 400 page has been written.
    steady_clock::time_point deadline;
    // After a 400 page: the rest of the input is read and dropped for a short while, since
    // closing with unread input resets the connection and the peer may lose the page.
    bool draining = false;
    // Bytes thrown away while draining; past 64 KiB the connection is dropped.
    size_t drained = 0;
    // Set from poll's result each round, and true for a new connection so it is read in the same
    // round as its accept.
    bool ready = false;  // input may be waiting
};

// What one complete request head asks for.
struct Verdict {
    // Ignore: no complete request line, dropped without a page. Refuse: a 400 page, and the wait
    // goes on. Fail: ends the wait with an error. Accept: ends the wait with the code.
    enum Kind { Ignore, Refuse, Fail, Accept } kind = Ignore;
    std::string page;  // Refuse, Fail: the page's message
    std::string error;  // Fail: the attempt's error
    std::string code;   // Accept

    static Verdict of(Kind k, std::string page = {}, std::string error = {}, std::string code = {}) {
        Verdict v;
        v.kind = k;
        v.page = std::move(page);
        v.error = std::move(error);
        v.code = std::move(code);
        return v;
    }
};

// Keeps the request line and drops the rest of the head, counting it; true once the head's
// empty line has been read.
bool take_input(Peer& p, std::string_view data) {
    if (!p.line_done) {
        // Example: a first read "GET /cb?state=x HTTP/1.1\r\nHost" finds the line feed, keeps the
        // line through "\r\n" and sets line_done; later reads add nothing to line.
        size_t eol = data.find('\n');
        p.line_done = eol != std::string_view::npos;
        p.line.append(data.substr(0, p.line_done ? eol + 1 : data.size()));
    }
    p.head_bytes += data.size();
    // The previous tail is joined to the new bytes, so a read of "\n" after one ending "\r\n\r"
    // completes the head.
    std::string window = p.tail;
    window.append(data);
    p.tail = window.substr(window.size() - std::min<size_t>(window.size(), 3));
    // "\n\n" also accepts heads that use bare line feeds.
    return window.find("\r\n\r\n") != std::string::npos || window.find("\n\n") != std::string::npos;
}

Verdict judge(const std::string& request_line, const std::string& expected_state) {
    size_t eol = request_line.find('\n');
    // The peer closed before finishing its request line.
    if (eol == std::string::npos) return Verdict::of(Verdict::Ignore);
    std::string line = request_line.substr(0, eol);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    // A line that is not UTF-8 is refused before it can reach the log.
    if (!is_valid_utf8(line)) return Verdict::of(Verdict::Refuse, "Invalid callback request");
    // The code and state values are masked before logging.
    ZYQ_DEBUG(kTarget, "Received OAuth callback: {request}", {"request", redact_secrets(line)});

    // Method, target, version.
    std::string words[3];
    // Splits on runs of spaces and tabs into at most three words, ignoring any beyond them.
    // Example: "GET  /cb?state=s HTTP/1.1" gives GET, /cb?state=s and HTTP/1.1.
    size_t count = 0, pos = 0;
    while (pos < line.size() && count < 3) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        if (pos > start) words[count++] = line.substr(start, pos - start);
    }
    // Any method and any path: the state alone tells the attempt's callback apart.
    size_t q = count >= 2 ? words[1].find('?') : std::string::npos;
    // A missing target or a target without '?' is refused with a 400 page, and the wait goes on.
    if (q == std::string::npos) {
        ZYQ_WARN(kTarget, "Ignoring a request without query parameters");
        return Verdict::of(Verdict::Refuse, "Invalid callback request");
    }
    // The query is everything after the first '?' of the target.
    CallbackQuery query = parse_callback_query(std::string_view(words[1]).substr(q + 1));
    if (!query.state) {
        ZYQ_WARN(kTarget, "Ignoring a callback without state");
        return Verdict::of(Verdict::Refuse, "Missing state parameter");
    }
    // State is checked before error and code, so only a request carrying this attempt's state can
    // end the wait.
    if (*query.state != expected_state) {
        ZYQ_WARN(kTarget, "Ignoring a callback with a wrong state");
        return Verdict::of(Verdict::Refuse, "State mismatch - possible CSRF attack");
    }
    if (query.error)
        return Verdict::of(Verdict::Fail, "Authentication error: " + *query.error, "OAuth error: " + *query.error);
    // No page to tell the browser: it sees the connection closed.
    if (!query.code) return Verdict::of(Verdict::Fail, {}, "Missing authorization code");
    // "code=" with no value yields an empty code, which is still accepted.
    return Verdict::of(Verdict::Accept, {}, {}, *query.code);
}

}  // namespace

Result<void> CallbackConnection::reply(bool success, std::string_view message) {
    // fd_ is moved into reply_and_close below; this check gives an error when fd_ holds no
    // descriptor.
    if (!fd_) return Error("the browser connection is already closed");
    return reply_and_close(std::move(fd_), success, message);
}

Result<std::shared_ptr<CallbackListener>> CallbackListener::bind(uint16_t port) {
    // SOCK_NONBLOCK lets serve accept in a loop until EAGAIN without blocking.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return errno_error().context("Failed to start callback server");
    // Connections closed by this side linger in TIME_WAIT; the next attempt must still bind.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only loopback addresses can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 64) != 0)
        return errno_error().context("Failed to start callback server");
    // With port 0 the kernel chooses the port; getsockname reads it back so port() reports the
    // real one.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    // Each cancel adds to this counter, and nothing reads it back, so once cancel has written to
    // it every later poll returns at once.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return errno_error().context("Failed to start callback server");
    // The constructor is private, so the shared_ptr is built from a plain new.
    return std::shared_ptr<CallbackListener>(
        new CallbackListener(std::move(fd), std::move(wake), ntohs(addr.sin_port)));
}

CallbackListener::CallbackListener(UniqueFd listen_fd, UniqueFd wake_fd, uint16_t port)
    : listen_fd_(std::move(listen_fd)), wake_fd_(std::move(wake_fd)), port_(port) {}

CallbackListener::~CallbackListener() = default;

void CallbackListener::close() {
    std::lock_guard l(mutex_);
    // While a wait runs this does nothing. After wait_for_callback has returned, it frees the
    // port, and the accepted connection stays open.
    if (!waiting_) listen_fd_.reset();
}

void CallbackListener::cancel() {
    std::lock_guard l(mutex_);
    cancelled_ = true;
    // A waiting thread may be using the socket: it closes it itself when woken.
    if (!waiting_) listen_fd_.reset();
    uint64_t one = 1;
    // Makes the eventfd readable so a serve blocked in poll returns and sees cancelled_; a failed
    // write is ignored, and the cancelled_ check at the top of serve's loop still catches it.
    if (wake_fd_) (void)!::write(wake_fd_.get(), &one, sizeof one);
}

bool CallbackListener::abandon() {
    {
        std::lock_guard l(mutex_);
        // Once ended_ is set, the wait has already returned, and abandon changes nothing.
        if (ended_) return false;
    }
    cancel();
    std::unique_lock l(mutex_);
    // listen_fd_ becomes empty either in cancel, when no thread is waiting, or in
    // wait_for_callback after serve returns and notifies released_.
    released_.wait(l, [&] { return !listen_fd_; });
    return true;
}

Result<CallbackConnection> CallbackListener::wait_for_callback(const std::string& expected_state,
                                                               const CallbackLimits& limits) {
    ZYQ_INFO(kTarget, "Waiting for OAuth callback...");
    {
        std::lock_guard l(mutex_);
        // Set before serve, so a cancel from another thread leaves the socket to this thread.
        waiting_ = true;
    }
    auto result = serve(expected_state, limits);
    {
        std::lock_guard l(mutex_);
        waiting_ = false;
        ended_ = true;
        // The socket is closed here only after a cancel; otherwise it stays open until close().
        if (cancelled_) listen_fd_.reset();
    }
    // Wakes an abandon blocked on listen_fd_ becoming empty.
    released_.notify_all();
    return result;
}

Result<CallbackConnection> CallbackListener::serve(const std::string& expected_state, const CallbackLimits& limits) {
    // begin() is the oldest connection; erasing one element of a list leaves the others where they
    // are while the loop walks it.
    std::list<Peer> peers;  // oldest first
    // A max_connections of 0 acts as 1.
    const size_t cap = std::max<size_t>(limits.max_connections, 1);

    // A 400 page, then a short drain before the close.
    auto refuse = [&](Peer& p, std::string_view message) {
        (void)write_all(p.fd.get(), callback_response_text(false, message));
        ::shutdown(p.fd.get(), SHUT_WR);
        p.draining = true;
        // The drain deadline replaces the read timeout.
        p.deadline = steady_clock::now() + 200ms;
    };

    for (;;) {
        std::unique_lock l(mutex_);
        if (cancelled_) return cancelled_error();
        // lfd is copied under the lock so poll runs without the mutex, and cancel can take the
        // mutex meanwhile.
        if (!listen_fd_) return Error("Failed to accept connection");
        const int lfd = listen_fd_.get();
        l.unlock();

        // Index 0 is the listener and index 1 the eventfd. Peers follow from index 2 in list
        // order, which the ready loop relies on.
        std::vector<pollfd> fds{{lfd, POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
        auto next_deadline = steady_clock::time_point::max();
        for (const Peer& p : peers) {
            fds.push_back({p.fd.get(), POLLIN, 0});
            next_deadline = std::min(next_deadline, p.deadline);
        }
        // Without peers, poll waits until a connection arrives or cancel wakes it.
        int timeout = -1;
        // Adding 1 ms rounds up, so poll does not wake just before a deadline and spin. Example:
        // 3.4 ms left becomes 3, then 4; a deadline already past gives 0.
        if (next_deadline != steady_clock::time_point::max())
            timeout = int(std::max<int64_t>(
                duration_cast<milliseconds>(next_deadline - steady_clock::now()).count() + 1, 0));
        int n = ::poll(fds.data(), fds.size(), timeout);
        int poll_errno = errno;

        l.lock();
        if (cancelled_) return cancelled_error();
        l.unlock();
        if (n < 0 && poll_errno != EINTR) {
            errno = poll_errno;
            return errno_error().context("Failed to accept connection");
        }

        size_t i = 2;
        // When poll failed, revents are not read. After an EINTR no peer is read this round, and
        // only deadlines are checked.
        for (Peer& p : peers) p.ready = n > 0 && fds[i++].revents != 0;

        // New connections, read at once (a browser sends its request right away); over the
        // cap the oldest gives way, a finished or silent one before one that has sent a part.
        if (n > 0 && fds[0].revents) {
            // Accepts until the backlog is empty, since one poll event may stand for several
            // pending connections.
            for (;;) {
                UniqueFd conn(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!conn) {
                    int err = errno;
                    // These errors end only this round of accepts; any other error ends the wait.
                    if (err == EAGAIN || err == EINTR || err == ECONNABORTED || err == EMFILE ||
                        err == ENFILE || err == EPROTO)
                        break;
                    return errno_error().context("Failed to accept connection");
                }
                if (peers.size() >= cap) {
                    // The oldest draining or silent peer is dropped first, or else the oldest
                    // overall. Example: with a cap of 2 and peers [A sent 100 bytes, B silent], B
                    // is dropped.
                    auto victim = std::find_if(peers.begin(), peers.end(),
                                               [](const Peer& p) { return p.draining || p.head_bytes == 0; });
                    if (victim == peers.end()) victim = peers.begin();
                    ZYQ_DEBUG(kTarget, "Dropping the oldest idle callback connection for a new one");
                    peers.erase(victim);
                }
                Peer& fresh = peers.emplace_back();
                fresh.fd = std::move(conn);
                fresh.deadline = steady_clock::now() + limits.read_timeout;
                fresh.ready = true;
            }
        }

        // Input on the open connections.
        for (auto it = peers.begin(); it != peers.end();) {
            Peer& p = *it;
            bool drop = false;
            if (p.ready) {
                char buf[4096];
                // One read of at most 4096 bytes per peer each round; the rest waits for the next
                // poll.
                ssize_t got = ::recv(p.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                    // nothing this time
                } else if (p.draining) {
                    p.drained += got > 0 ? size_t(got) : 0;
                    // Draining ends at end of input, on a read error, or past 64 KiB.
                    drop = got <= 0 || p.drained > 64 * 1024;
                } else if (got < 0) {
                    // A read error drops the connection without a page.
                    drop = true;
                } else {
                    const bool complete = take_input(p, std::string_view(buf, size_t(got)));
                    // Checked before completeness, so a finished head whose request line is too
                    // long is still refused.
                    if (p.line.size() > limits.max_line_bytes) {
                        ZYQ_WARN(kTarget, "Ignoring callback connection: request line over {limit} bytes",
                                 {"limit", static_cast<unsigned long>(limits.max_line_bytes)});
                        refuse(p, "Request too large");
                    } else if (!complete && p.head_bytes > limits.max_head_bytes) {
                        ZYQ_WARN(kTarget, "Ignoring callback connection: request head over {limit} bytes",
                                 {"limit", static_cast<unsigned long>(limits.max_head_bytes)});
                        refuse(p, "Request too large");
                    } else if (complete || got == 0) {
                        Verdict v = judge(p.line, expected_state);
                        switch (v.kind) {
                            case Verdict::Ignore:
                                ZYQ_DEBUG(kTarget, "Ignoring callback connection without a request");
                                drop = true;
                                break;
                            case Verdict::Refuse: refuse(p, v.page); break;
                            case Verdict::Fail: {
                                if (v.page.empty()) {
                                    // No page is written: the browser sees the connection close.
                                    p.fd.reset();
                                    return Error(v.error);
                                }
                                auto w = reply_and_close(std::move(p.fd), false, v.page);
                                // A failed write of the error page is returned in place of the
                                // attempt's error.
                                if (!w) return std::move(w).error();
                                return Error(v.error);
                            }
                            case Verdict::Accept:
                                // Blocking with a send timeout, so reply() can later write the
                                // whole page.
                                make_blocking(p.fd.get());
                                return CallbackConnection(std::move(p.fd), std::move(v.code));
                        }
                    }
                }
            }
            // The deadline is checked for every peer, read or not, so a silent peer is dropped on
            // time.
            if (!drop && steady_clock::now() >= p.deadline) {
                if (!p.draining) ZYQ_DEBUG(kTarget, "Ignoring callback connection without a request");
                drop = true;
            }
            // erase returns the next element, so the loop goes on without a stale iterator.
            it = drop ? peers.erase(it) : std::next(it);
        }

    }
}

}  // namespace zyq::auth
