/*
 * Implements ExportHttpClient on Qt's QNetworkAccessManager. It blocks by running a local event
 * loop until the reply finishes or a timer aborts it. The agent holds the settings and a manager
 * that is created on the first send and reused afterwards. send builds a QNetworkRequest with
 * same-origin redirects, merged and filtered headers and the smaller of two time limits, then
 * sorts the outcome into a transport error, a body read error or a response.
 */
#include "logging/export/http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace zyq::log {

struct ExportHttpClient::Agent {
    AgentSettings settings;
    std::unique_ptr<QNetworkAccessManager> manager;
};

namespace {

// Uses Qt's dedicated calls where they fit. A GET, HEAD or DELETE with a body, or any other
// method, goes through sendCustomRequest with the method name as given.
QNetworkReply* start_request(QNetworkAccessManager& nam, const QNetworkRequest& req,
                             const HttpRequest& r) {
    const QByteArray body = QByteArray::fromStdString(r.body);
    const std::string& m = r.method;
    if (m == "POST") return nam.post(req, body);
    if (m == "PUT") return nam.put(req, body);
    if (m == "GET" && body.isEmpty()) return nam.get(req);
    if (m == "HEAD" && body.isEmpty()) return nam.head(req);
    if (m == "DELETE" && body.isEmpty()) return nam.deleteResource(req);
    return nam.sendCustomRequest(req, QByteArray::fromStdString(m), body);
}

// Compares ASCII without regard to case, because header names match case-insensitively.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A status outside 100-999 is reported as 500: both 0 and 1200 become 500.
int clamp_status(int status) { return (status < 100 || status > 999) ? 500 : status; }

}  // namespace

// An empty value passes, and bytes from 128 up fail because the lambda sees them as unsigned.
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

const AgentSettings& ExportHttpClient::settings() const { return agent_->settings; }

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
    // Created on the thread of the first send and kept, so later requests can reuse its
    // connections.
    if (!agent_->manager) agent_->manager = std::make_unique<QNetworkAccessManager>();

    QNetworkRequest req(QUrl(QString::fromStdString(r.url)));
    // The API key header must never reach another origin.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    req.setMaximumRedirectsAllowed(agent_->settings.max_redirects);

    // Values with disallowed bytes are dropped whole. Names that differ only in case are joined
    // under the first spelling seen: ("Accept","a") then ("accept","b") sends Accept: a, b.
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& [name, value] : r.headers) {
        if (!header_value_allowed(value)) continue;
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const auto& h) { return iequals(h.first, name); });
        if (it == merged.end()) merged.emplace_back(name, value);
        else it->second += ", " + value;
    }
    for (const auto& [name, value] : merged)
        req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

    // A request timeout of 0 keeps the agent's limit; a request timeout of 30000 against the
    // default 10000 also gives 10000.
    auto limit = agent_->settings.timeout;
    if (r.timeout.count() > 0) limit = std::min(limit, r.timeout);

    // Owned here, so the reply is deleted when send returns.
    std::unique_ptr<QNetworkReply> reply(start_request(*agent_->manager, req, r));
    bool timed_out = false;
    // A reply that is already finished needs no loop.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // The flag is set before abort, so the failure text can tell a timeout from Qt's own error
        // string. abort ends the reply, which quits the loop.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start(limit);
        // ExcludeUserInputEvents keeps user input from being processed while the export waits.
        if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    const std::string failure =
        timed_out ? "request timed out after " + std::to_string(limit.count()) + " ms"
                  : reply->errorString().toStdString();
    const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto err = reply->error();
    // A refused cross-origin redirect, or too many redirects, fails outright even when a status
    // attribute exists.
    const bool redirect_refused = err == QNetworkReply::InsecureRedirectError ||
                                  err == QNetworkReply::TooManyRedirectsError;
    // A missing status attribute means no HTTP answer arrived, for example after a connection
    // failure or the timeout abort.
    if (!status_attr.isValid() || redirect_refused)
        return Error("HTTP request failed: " + failure);

    const int status = status_attr.toInt();
    std::string body = reply->readAll().toStdString();
    // Only below 400 does a transport error become a failure. A 200 cut off mid-body fails, while
    // a 503 cut off is returned with its partial body.
    if (status < 400 && err != QNetworkReply::NoError)
        return Error("Failed to read response body: " + failure);
    // An error status keeps whatever part of the body arrived.
    return HttpResponse{clamp_status(status), std::move(body)};
}

}  // namespace zyq::log
