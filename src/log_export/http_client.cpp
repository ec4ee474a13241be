/*
 * Sends the log exporter's HTTP requests through one blocking session kept in a private Agent.
 * send filters and merges the headers, sets one deadline for the whole exchange, and then issues
 * each hop with automatic redirects off. It follows same-origin redirects itself, up to the
 * configured count, and returns the final status and body.
 */
#include "log_export/http_client.h"

#include <QDeadlineTimer>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "net/blocking_http.h"

namespace zyq::log {

struct ExportHttpClient::Agent {
    AgentSettings settings;
    net::HttpSession session;  // a batch a second: one connection serves them all
};

namespace {

// A collector answers in a few bytes; anything past this is not read.
constexpr std::size_t kMaxResponseBody = 256 * 1024;

// ASCII-only comparison, used to find headers whose names differ only in case.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Allows tab and printable ASCII; a value holding CR, LF, another control byte or any byte above
// 126 fails.
bool header_value_allowed(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '\t' || (c >= 32 && c <= 126);
    });
}

ExportHttpClient::ExportHttpClient(AgentSettings settings)
    : agent_(std::make_unique<Agent>()) {
    agent_->settings = settings;
}
ExportHttpClient::~ExportHttpClient() = default;
ExportHttpClient::ExportHttpClient(ExportHttpClient&&) noexcept = default;
ExportHttpClient& ExportHttpClient::operator=(ExportHttpClient&&) noexcept = default;

std::string ExportHttpClient::debug() const {
    const auto& s = agent_->settings;
    return "ExportHttpClient { agent: Agent { timeout: " + std::to_string(s.timeout.count()) +
           "ms, max_redirects: " + std::to_string(s.max_redirects) + " } }";
}

Result<HttpResponse> ExportHttpClient::send(const HttpRequest& r) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : r.headers) {
        // A header whose value fails the check is left out without failing the request.
        if (!header_value_allowed(value)) continue;
        auto it = std::find_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return iequals(h.first, name); });
        // Same-named headers are joined, keeping the first spelling: "Accept: a" then "accept: b"
        // give one "Accept" header with the value "a, b".
        if (it == headers.end()) headers.emplace_back(name, value);
        else it->second += ", " + value;
    }

    auto limit = agent_->settings.timeout;
    // A positive request timeout can only shorten the agent's: 10000 ms and 3000 ms give 3000 ms,
    // shared by every redirect hop.
    if (r.timeout.count() > 0) limit = std::min(limit, r.timeout);
    const QDeadlineTimer deadline(limit);

    HttpRequest hop = r;
    QUrl url(QString::fromStdString(r.url));
    for (int redirects = 0;; ++redirects) {
        // Redirects are followed here, one request at a time, so that the API key header
        // never reaches another origin.
        net::BlockingRequest req{.method = hop.method,
                                 .url = url,
                                 .headers = headers,
                                 .body = QByteArray::fromStdString(hop.body),
                                 .follow_redirects = false};
        // Each hop gets what is left of the single deadline, clamped to 0 once it has passed.
        const auto reply = agent_->session.send(
            req, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)), kMaxResponseBody);
        const std::string failure = reply.timed_out   ? "request timed out after " + std::to_string(limit.count()) + " ms"
                                    : reply.too_large ? net::too_large_text(kMaxResponseBody)
                                                      : reply.error_text;
        // A status of more than three digits (or fewer) stands for a server error.
        if (reply.status_refused) return HttpResponse{500, {}};
        if (!reply.status) return Error("HTTP request failed: " + failure);
        const int status = *reply.status;

        const QByteArray& location = reply.location;
        // A redirect without a Location or with an unfinished reply is not followed; it is handled
        // below as a final answer.
        if (net::is_redirect(status) && !location.isEmpty() && reply.complete) {
            const QUrl next = net::redirect_target(url, location);
            if (!net::same_origin(url, next))
                return Error("HTTP request failed: redirect to another origin refused");
            // With max_redirects 3, three redirects are followed and the fourth fails.
            if (redirects >= agent_->settings.max_redirects)
                return Error("HTTP request failed: more than " +
                             std::to_string(agent_->settings.max_redirects) + " redirects");
            // 303 always switches to GET without a body, and 301 or 302 do so after a POST; HEAD
            // stays HEAD, and 307 and 308 keep method and body.
            if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
                if (hop.method != "HEAD") hop.method = "GET";
                hop.body.clear();
            }
            url = next;
            continue;
        }

        // A status below 400 counts only with its whole body, while an error status is returned
        // with whatever part of the body arrived.
        if (status < 400 && !reply.complete) return Error("Failed to read response body: " + failure);
        // An error status keeps whatever part of the body arrived.
        return HttpResponse{status, reply.body.toStdString()};
    }
}

}  // namespace zyq::log
