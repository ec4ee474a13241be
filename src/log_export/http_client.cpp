#include "log_export/http_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "net/blocking_http.h"

namespace zyq::log {

struct ExportHttpClient::Agent {
    AgentSettings settings;
    std::unique_ptr<QNetworkAccessManager> manager;
};

namespace {

// A collector answers in a few bytes; anything past this is not read.
constexpr std::size_t kMaxResponseBody = 256 * 1024;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int clamp_status(int status) { return (status < 100 || status > 999) ? 500 : status; }

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int effective_port(const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return u.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
}

bool same_origin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           effective_port(a) == effective_port(b);
}

}  // namespace

bool header_value_allowed(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '\t' || (c >= 32 && c <= 126);
    });
}

ExportHttpClient::ExportHttpClient(AgentSettings settings)
    : agent_(std::make_unique<Agent>(Agent{settings, nullptr})) {}
ExportHttpClient::~ExportHttpClient() = default;
ExportHttpClient::ExportHttpClient(ExportHttpClient&&) noexcept = default;
ExportHttpClient& ExportHttpClient::operator=(ExportHttpClient&&) noexcept = default;

void ExportHttpClient::release() { agent_->manager.reset(); }

std::string ExportHttpClient::debug() const {
    const auto& s = agent_->settings;
    return "ExportHttpClient { agent: Agent { timeout: " + std::to_string(s.timeout.count()) +
           "ms, max_redirects: " + std::to_string(s.max_redirects) + " } }";
}

Result<HttpResponse> ExportHttpClient::send(const HttpRequest& r) {
    // Qt's networking needs an application object; without one an event loop never runs.
    if (!QCoreApplication::instance())
        return Error("HTTP request failed: no Qt application object exists");
    if (!agent_->manager) agent_->manager = std::make_unique<QNetworkAccessManager>();

    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : r.headers) {
        if (!header_value_allowed(value)) continue;
        auto it = std::find_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return iequals(h.first, name); });
        if (it == headers.end()) headers.emplace_back(name, value);
        else it->second += ", " + value;
    }

    auto limit = agent_->settings.timeout;
    if (r.timeout.count() > 0) limit = std::min(limit, r.timeout);
    const QDeadlineTimer deadline(limit);

    HttpRequest hop = r;
    QUrl url(QString::fromStdString(r.url));
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest req(url);
        // Redirects are followed here, one request at a time, so that the API key header
        // never reaches another origin.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : headers)
            req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

        const auto reply = net::send_blocking(*agent_->manager, req, hop.method,
                                              QByteArray::fromStdString(hop.body),
                                              std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)),
                                              kMaxResponseBody);
        const std::string failure = reply.timed_out   ? "request timed out after " + std::to_string(limit.count()) + " ms"
                                    : reply.too_large ? net::too_large_text(kMaxResponseBody)
                                                      : reply.error_text;
        if (!reply.status) return Error("HTTP request failed: " + failure);
        const int status = *reply.status;
        const auto err = reply.error;

        const QByteArray& location = reply.location;
        if (is_redirect(status) && !location.isEmpty() && err == QNetworkReply::NoError) {
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            if (!same_origin(url, next))
                return Error("HTTP request failed: redirect to another origin refused");
            if (redirects >= agent_->settings.max_redirects)
                return Error("HTTP request failed: more than " +
                             std::to_string(agent_->settings.max_redirects) + " redirects");
            if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
                if (hop.method != "HEAD") hop.method = "GET";
                hop.body.clear();
            }
            url = next;
            continue;
        }

        std::string body = reply.body.toStdString();
        if (status < 400 && err != QNetworkReply::NoError)
            return Error("Failed to read response body: " + failure);
        // An error status keeps whatever part of the body arrived.
        return HttpResponse{clamp_status(status), std::move(body)};
    }
}

}  // namespace zyq::log
