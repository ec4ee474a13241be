#pragma once
// The log export's own blocking HTTP client. It is used from one thread at a time (the export
// thread) and keeps its connection open from one request to the next.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace zyq::log {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Several values of one name are allowed; they are sent joined by ", ".
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A tighter limit for this request than the agent's own; zero means none.
    std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// The connection agent's settings. The overall limit per request bounds the connection
// phase too.
struct AgentSettings {
    std::chrono::milliseconds timeout{10000};  // overall, per request
    int max_redirects = 5;                     // followed only within the origin
};

class ExportHttpClient {
public:
    explicit ExportHttpClient(AgentSettings settings = {});
    ~ExportHttpClient();
    ExportHttpClient(ExportHttpClient&&) noexcept;
    ExportHttpClient& operator=(ExportHttpClient&&) noexcept;

    // Blocks until the answer or a failure. A response with an error status is a response;
    // only transport failures and unreadable success bodies are errors.
    Result<HttpResponse> send(const HttpRequest& request);

    // "ExportHttpClient { agent: Agent { timeout: 10s, max_redirects: 5 } }"
    std::string debug() const;

private:
    struct Agent;
    std::unique_ptr<Agent> agent_;
};

// Whether a header value may be sent: only visible ASCII and tab.
bool header_value_allowed(std::string_view value);

}  // namespace zyq::log
