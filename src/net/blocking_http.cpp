#include "net/blocking_http.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "logging/log.h"
#include "net/curl_library.h"
#include "net/service_address.h"
#include "net/tls_trust.h"
#include "version.h"

namespace zyq::net {

namespace {

constexpr const char* kTarget = "zyq_desk_v2::net";

// The status line with the headers of one reply, and the trailers of a chunked body, each at most this.
constexpr std::size_t kMaxHead = 64 * 1024;
// How long one wait for the sockets may last: a stop is also seen through a wake-up, the limit by this.
constexpr std::chrono::milliseconds kPollSlice{100};

using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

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

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

int effective_port(const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return u.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
}

bool is_https(const QUrl& u) { return u.scheme().compare("https", Qt::CaseInsensitive) == 0; }

// The client writes these itself: a caller's copy would frame the request twice.
bool is_framing_header(std::string_view name) {
    for (const char* own : {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Expect"})
        if (iequals(name, own)) return true;
    return false;
}

std::optional<std::string> refused_header(const std::string& method, const Headers& headers) {
    if (!is_token(method)) return "the request method is not valid";
    for (const auto& [name, value] : headers) {
        if (!is_token(name)) return "a request header name is not valid";
        if (!is_field_value(value)) return "the value of request header " + name + " holds a control character";
        if (is_framing_header(name)) return "request header " + name + " is the client's own";
    }
    return std::nullopt;
}

enum class End { Finished, TimedOut, Cancelled };

// What the callbacks of one request see and leave behind.
struct Hop {
    const CurlApi* lib = nullptr;
    CURL* easy = nullptr;
    const std::atomic<bool>* stopped = nullptr;
    Clock::time_point deadline;
    std::size_t max_body = 0;
    bool read_error_body = true;
    bool ended_after_head = false;  // an error status whose body was not wanted
    QByteArray body;
    std::size_t head_bytes = 0;  // of the head being read, or of the trailers
    bool in_head = true;         // between a status line and the blank line after it
    bool status_line_seen = false;
    std::optional<int> final_status;  // set once the head of a final (not 1xx) reply is whole
    QByteArray location;
    std::optional<std::string> length;  // the Content-Length of the head being read
    bool head_over = false;
    bool body_over = false;
    bool bad_length = false;
    // The progress callback ended the request: libcurl may then report any code, not only
    // "aborted by callback".
    std::optional<End> aborted;
};

// Each head line, the status line first, again for every interim reply; then the trailers.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (!hop->in_head && line.starts_with("HTTP/")) {
        hop->in_head = true;
        hop->head_bytes = 0;
        hop->status_line_seen = false;
        hop->length.reset();
        hop->location.clear();
    }
    hop->head_bytes += n;
    if (hop->head_bytes > kMaxHead) {
        hop->head_over = true;
        return 0;
    }
    if (!hop->in_head) return n;  // a trailer
    const std::string_view text = trimmed(line);
    if (!hop->status_line_seen) {
        hop->status_line_seen = true;
    } else if (text.empty()) {
        hop->in_head = false;
        // libcurl has read the code from this head's status line.
        long code = 0;
        hop->lib->easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 100 || code >= 200 || code == 101) {
            hop->final_status = static_cast<int>(code);
            // Ending the transfer here leaves the body unread.
            if (!hop->read_error_body && (code < 200 || code > 299)) {
                hop->ended_after_head = true;
                return 0;
            }
        } else {
            hop->head_bytes = 0;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view name = trimmed(text.substr(0, colon));
        const std::string_view value = trimmed(text.substr(colon + 1));
        if (iequals(name, "Location") && hop->location.isEmpty()) {
            hop->location = QByteArray(value.data(), static_cast<qsizetype>(value.size()));
        } else if (iequals(name, "Content-Length")) {
            // libcurl takes a sign and the last of several differing lengths: either leaves the
            // body's end in doubt.
            const bool digits = !value.empty() && value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || (hop->length && *hop->length != value)) {
                hop->bad_length = true;
                return 0;
            }
            hop->length = std::string(value);
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t n = size * count;
    const size_t room = hop->max_body - std::min<size_t>(hop->max_body, static_cast<size_t>(hop->body.size()));
    hop->body.append(data, static_cast<qsizetype>(std::min(n, room)));
    if (n > room) {
        hop->body_over = true;
        return 0;
    }
    return n;
}

// Called throughout every phase, also inside a single curl_multi_perform that never returns on
// its own (a proxy's endless answer to CONNECT is read there): non-zero aborts the request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    if (*hop->stopped) hop->aborted = End::Cancelled;
    else if (Clock::now() >= hop->deadline) hop->aborted = End::TimedOut;
    return hop->aborted ? 1 : 0;
}

std::string failure_text(const CurlApi& lib, CURL* easy, CURLcode code, const char* errbuf) {
    if (code == CURLE_COULDNT_CONNECT) {
        long os_errno = 0;
        lib.easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno != 0) return std::strerror(static_cast<int>(os_errno));
    }
    if (code == CURLE_PARTIAL_FILE) return "connection closed before the whole body arrived";
    if (std::string_view(errbuf).find("chunk") != std::string_view::npos) return "malformed chunked body";
    if (code == CURLE_GOT_NOTHING) return "connection closed without a reply";
    return *errbuf ? std::string(errbuf) : std::string(lib.easy_strerror(code));
}

}  // namespace

struct HttpSession::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::atomic<bool> stopped{false};
};

// The handles come with the first request: made here, they would wait for libcurl to load on the
// thread that makes the session, at the start-up.
HttpSession::HttpSession() : handles_(std::make_unique<Handles>()) {}

HttpSession::~HttpSession() {
    if (handles_->easy) curl()->easy_cleanup(handles_->easy);
    if (handles_->multi) curl()->multi_cleanup(handles_->multi);
}

namespace {

// One request on the session's handles, no redirect followed. Fills `out` but for the flags
// of the whole exchange.
End run_hop(const CurlApi& lib, CURLM* multi, CURL* easy, const std::atomic<bool>& stopped, const QUrl& url,
            const std::string& method, const Headers& headers, const QByteArray& body, Clock::time_point deadline,
            std::size_t max_body, bool read_error_body, BlockingReply& out) {
    Hop hop;
    hop.lib = &lib;
    hop.easy = easy;
    hop.stopped = &stopped;
    hop.deadline = deadline;
    hop.max_body = max_body;
    hop.read_error_body = read_error_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string address =
        url.toString(QUrl::FormattingOptions(QUrl::FullyEncoded) | QUrl::RemoveFragment).toStdString();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());

    lib.easy_reset(easy);
    lib.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    lib.easy_setopt(easy, CURLOPT_URL, address.c_str());
    lib.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // One request at a time gains nothing from HTTP/2, and a server's flood of PING frames
    // there keeps libcurl inside one call, its progress callback unasked, for seconds.
    lib.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    lib.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when the request ends is left to finish on its own thread.
    lib.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // A proxy from the environment is for other hosts: what goes to this machine stays on it.
    curl_slist* pinned = nullptr;
    if (is_loopback_host(url)) {
        lib.easy_setopt(easy, CURLOPT_PROXY, "");
        // libcurl keeps localhost and the names under it on this machine, but with a trailing
        // dot it asks the resolver, and so whatever DNS says.
        const std::string host = url.host(QUrl::FullyEncoded).toStdString();
        if (host.ends_with('.')) {
            const std::string entry = host + ":" + std::to_string(effective_port(url)) + ":127.0.0.1,[::1]";
            pinned = lib.slist_append(nullptr, entry.c_str());
            lib.easy_setopt(easy, CURLOPT_RESOLVE, pinned);
        }
    }
    lib.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
    const std::string agent = user_agent();
    lib.easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    // Coded bodies are decoded here, so the cap counts what the caller gets.
    lib.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    lib.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    lib.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    lib.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
    // An announced length over the cap ends the request before the body is read (0 means no cap).
    if (max_body > 0 && max_body < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
        lib.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    std::string certificates;
    if (is_https(url)) {
        // Only a TLS connection needs the trust store: reading it takes a while.
        certificates = trusted_certificates();
        if (!certificates.empty()) {
            curl_blob blob{certificates.data(), certificates.size(), CURL_BLOB_NOCOPY};
            lib.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

    bool content_type = false;
    bool accept = false;
    bool accept_encoding = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        content_type = content_type || iequals(name, "Content-Type");
        accept = accept || iequals(name, "Accept");
        accept_encoding = accept_encoding || iequals(name, "Accept-Encoding");
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = lib.slist_append(list, line.c_str());
    }
    // Headers of libcurl's own that nobody asked for: an Accept, an Accept-Encoding (a coded
    // body that comes anyway is still decoded), a wait for "100 Continue", a form Content-Type
    // on a body that is no form.
    if (!accept) list = lib.slist_append(list, "Accept:");
    if (!accept_encoding) list = lib.slist_append(list, "Accept-Encoding:");
    list = lib.slist_append(list, "Expect:");
    if (!content_type) list = lib.slist_append(list, "Content-Type:");
    lib.easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    const bool sends_body = !body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        lib.easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        lib.easy_setopt(easy, CURLOPT_POST, 1L);
        lib.easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        lib.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (method != "POST") lib.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        lib.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (method != "GET") lib.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    End end = End::Finished;
    CURLcode code = CURLE_OK;
    lib.multi_add_handle(multi, easy);
    for (;;) {
        if (stopped) {
            end = End::Cancelled;
            break;
        }
        int running = 0;
        lib.multi_perform(multi, &running);
        if (running == 0) break;
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            end = End::TimedOut;
            break;
        }
        lib.multi_poll(multi, nullptr, 0, static_cast<int>(std::min(remaining, kPollSlice).count()), nullptr);
    }
    if (end == End::Finished) {
        int queued = 0;
        while (CURLMsg* msg = lib.multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    }
    lib.multi_remove_handle(multi, easy);
    lib.easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    lib.slist_free_all(list);
    lib.easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
    lib.slist_free_all(pinned);
    if (end == End::Finished && code == CURLE_OPERATION_TIMEDOUT) end = End::TimedOut;
    if (end == End::Finished && code != CURLE_OK && hop.aborted) end = *hop.aborted;

    out.status = hop.final_status;
    out.location = hop.location;
    out.body = std::move(hop.body);
    if (end != End::Finished) return end;
    if (code == CURLE_FILESIZE_EXCEEDED && !out.status) {
        // An announced length over the cap ends the reply at that header, before its head is
        // whole; libcurl has read the status line by then.
        long status = 0;
        lib.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) out.status = static_cast<int>(status);
        hop.ended_after_head = !read_error_body && out.status && (*out.status < 200 || *out.status > 299);
    }
    if (code == CURLE_OK) {
        long status = 0;
        lib.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (!out.status) out.status = static_cast<int>(status);
        out.complete = true;
    } else if (hop.ended_after_head) {
        out.complete = true;
    } else if (hop.body_over || code == CURLE_FILESIZE_EXCEEDED) {
        out.too_large = true;
        // The caller's error may show only its outer message: the cause is told here.
        ZYQ_WARN(kTarget, "Reply cut off at its size limit: {url} ({limit} bytes)",
                 {"url", url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString()},
                 {"limit", static_cast<uint64_t>(max_body)});
        out.error_text = too_large_text(max_body);
    } else if (hop.head_over || (code == CURLE_OUT_OF_MEMORY && !hop.final_status)) {
        // libcurl refuses a single head line of over 100 KiB by itself, before it is seen here.
        out.error_text = "reply headers larger than " + std::to_string(kMaxHead) + " bytes";
    } else if (hop.bad_length) {
        out.error_text = "malformed Content-Length in the reply";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && std::string_view(errbuf).starts_with("Unsupported response code")) {
        // A status line came, but libcurl keeps a code outside 100-999 to itself.
        out.status_refused = true;
        out.error_text = "status code outside 100-999 in the reply";
    } else {
        out.error_text = failure_text(lib, easy, code, errbuf);
    }
    return end;
}

}  // namespace

BlockingReply HttpSession::send(const BlockingRequest& request, std::chrono::milliseconds timeout,
                                std::size_t max_body, std::stop_token stop) {
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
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

    const auto& loaded = curl();
    if (!loaded) {
        out.error_text = loaded.error().message();
        return out;
    }
    if (!handles_->multi) handles_->multi = loaded->multi_init();
    if (!handles_->easy) handles_->easy = loaded->easy_init();
    if (!handles_->multi || !handles_->easy) {
        out.error_text = "libcurl could not set up a transfer";
        return out;
    }
    handles_->stopped = false;
    // A stop may come from any thread: the flag is read between two waits, the wake-up ends a wait.
    std::stop_callback on_stop(stop, [this, &loaded] {
        handles_->stopped = true;
        loaded->multi_wakeup(handles_->multi);
    });

    for (int redirects = 0;; ++redirects) {
        out = BlockingReply{};
        const End end = run_hop(loaded.value(), handles_->multi, handles_->easy, handles_->stopped, url, method,
                                headers, body, deadline, max_body, request.read_error_body, out);
        if (end != End::Finished) {
            out.complete = false;
            out.timed_out = end == End::TimedOut;
            out.cancelled = end == End::Cancelled;
            out.error_text = out.timed_out ? "no complete reply within " + std::to_string(timeout.count()) + " ms"
                                           : std::string("request cancelled");
            break;
        }
        if (!request.follow_redirects || !out.complete || !out.status || !is_redirect(*out.status) ||
            out.location.isEmpty())
            break;
        const QUrl next = redirect_target(url, out.location);
        const int status = *out.status;
        const bool drops_body =
            (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
        std::string refused;
        if (!scheme_ok(next)) refused = "redirect to an address that is not http or https refused";
        else if (is_https(url) && !is_https(next)) refused = "redirect from https to http refused";
        else if (!is_secure_or_loopback(next)) refused = "redirect to plain http off this machine refused";
        else if (redirects >= kMaxRedirects) refused = "more than " + std::to_string(kMaxRedirects) + " redirects";
        else if (request.same_origin_only && !same_origin(url, next)) refused = "redirect to another origin refused";
        else if (!drops_body && !body.isEmpty() && !same_origin(url, next))
            refused = "redirect of a request body to another origin refused";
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
        if (drops_body) {
            method = "GET";
            body.clear();
            std::erase_if(headers, [](const auto& h) { return iequals(h.first, "Content-Type"); });
        }
        url = next;
    }
    return out;
}

BlockingReply send_blocking(const BlockingRequest& request, std::chrono::milliseconds timeout,
                            std::size_t max_body, std::stop_token stop) {
    HttpSession session;
    return session.send(request, timeout, max_body, std::move(stop));
}

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effective_port(a) == effective_port(b);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl redirect_target(const QUrl& from, const QByteArray& location) {
    QUrl next = from.resolved(QUrl::fromEncoded(location));
    next.setUserInfo(QString());
    return next;
}

std::string too_large_text(std::size_t max_body) {
    return "reply body larger than " + std::to_string(max_body) + " bytes";
}

std::string user_agent() { return std::string("zyq/") + kProgramVersion; }

}  // namespace zyq::net
