#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests (identity server, web API, log receiver). It
// runs on a thread of its own (the clients under test block the test thread), records every
// request and answers each one as the handler says: at once, after a delay, only when
// released, with any status, headers and a body that may be cut short, huge, slow or endless. Connections are kept
// alive. The handler runs on the server's thread and may block it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QObject;
class QThread;
class QTcpServer;

namespace zyq::testing {

struct FakeRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Every value of the header, matched without regard to case.
    std::vector<std::string> header_values(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // The whole status line after "HTTP/1.1 " in place of `status`, for odd ones ("099 Below").
    std::string status_line{};
    bool hold = false;  // answered only by release(), or never
    std::chrono::milliseconds delay{0};
    // Content-Length to announce; more than body.size() cuts the body short (the
    // connection closes after what was sent).
    std::optional<size_t> announced_length{};
    // A body of any size, or slow, or without end: after `body`, `chunk` is sent
    // `chunk_count` times (0: for ever), one every `chunk_interval` (0: as fast as the client
    // takes them). With an end the whole length is announced (unless announced_length says
    // otherwise); without one no length is announced and the connection closes after it.
    std::string chunk{};
    size_t chunk_count = 0;
    std::chrono::milliseconds chunk_interval{0};
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    // Without a handler every request gets an empty 200.
    explicit FakeHttpServer(Handler handler = nullptr);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void set_handler(Handler handler);
    std::vector<FakeRequest> requests() const;
    size_t request_count() const;
    // Waits until at least n requests have arrived; false after the limit.
    bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Answers every held request and stops holding.
    void release();

private:
    struct Connection;
    void accept_pending();
    void on_request(const std::shared_ptr<Connection>& c);
    void answer(const std::shared_ptr<Connection>& c, const FakeResponse& r);
    void stream(const std::shared_ptr<Connection>& c, const FakeResponse& r);
    void next_request(const std::shared_ptr<Connection>& c);

    Handler handler_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<FakeRequest> requests_;
    std::vector<std::pair<std::shared_ptr<Connection>, FakeResponse>> held_;
    bool released_ = false;

    uint16_t port_ = 0;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;  // lives on thread_
    QTcpServer* server_ = nullptr;
};

}  // namespace zyq::testing
