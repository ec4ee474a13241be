// send_blocking against a raw-socket peer (raw_peer.py) that sends exactly the bytes each case
// gives: framing a well-behaved server never sends, redirects, TLS and a CONNECT proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "net/blocking_http.h"
#include "support/test_hub.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCap = 256 * 1024;

class RawPeer {
public:
    RawPeer() {
        pki_ = testing::make_test_pki();
        if (!pki_) return;
        log_ = pki_->dir.toStdString() + "/peer.log";
        process_.start(ZYQ_PYTHON, {RAW_PEER_SCRIPT, pki_->server_cert_file, pki_->server_key_file,
                                    QString::fromStdString(log_)});
        if (!process_.waitForStarted(10000)) return;
        while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
        }
        std::istringstream line(process_.readLine().toStdString());
        std::string word;
        line >> word >> plain_ >> tls_ >> proxy_;
    }
    ~RawPeer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return proxy_ != 0; }
    const testing::TestPki& pki() const { return *pki_; }

    // "{plain}", "{tls}" and "{proxy}" in `text` become the ports.
    std::string fill(std::string text) const {
        for (const auto& [name, port] : {std::pair{"{plain}", plain_}, {"{tls}", tls_}, {"{proxy}", proxy_}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, std::string(name).size(), std::to_string(port));
        return text;
    }
    void clear_log() const { std::ofstream(log_, std::ios::trunc); }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::optional<testing::TestPki> pki_;
    QProcess process_;
    std::string log_;
    int plain_ = 0, tls_ = 0, proxy_ = 0;
};

class SendBlocking : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only the proxy case reaches a proxy, and only the one it names.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            unsetenv(name);
        peer_ = new RawPeer();
        if (peer_->ready()) setenv("SSL_CERT_FILE", peer_->pki().ca_file.toStdString().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        if (!peer_->ready()) GTEST_SKIP() << "the raw peer did not start (python3 or openssl missing)";
    }
    static BlockingReply send(BlockingRequest request, std::chrono::milliseconds limit = 10s,
                              std::stop_token stop = {}) {
        return send_blocking(request, limit, kCap, std::move(stop));
    }
    static QUrl url(const std::string& text) { return QUrl(QString::fromStdString(peer_->fill(text))); }

    static RawPeer* peer_;
};
RawPeer* SendBlocking::peer_ = nullptr;

struct Case {
    const char* name;
    const char* method;
    const char* url;  // with {plain}, {tls}, {proxy}
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
    std::optional<int> status;
    bool complete;
    std::string reply_body;  // expected unless too_large
    bool too_large = false;
    const char* error = "";       // part of error_text
    const char* logged = "";      // part of the peer's log
    const char* not_logged = "";  // no line of the peer's log holds it ("a && b": holds both)
    const char* https_proxy = nullptr;
};

bool any_line_holds(const std::string& log, const std::string& what) {
    const auto both = what.find(" && ");
    const std::string a = what.substr(0, both), b = both == std::string::npos ? "" : what.substr(both + 4);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

TEST_F(SendBlocking, AnswersAsTheBytesOnTheWireSay) {
    const std::vector<Case> cases = {
        {"chunked body with trailers", "GET", "http://127.0.0.1:{plain}/chunked-trailers", {}, "", 200, true,
         "hello world"},
        {"1xx replies before the final one", "GET", "http://127.0.0.1:{plain}/interim", {}, "", 200, true, "ok"},
        {"HEAD with a length", "HEAD", "http://127.0.0.1:{plain}/no-body?status=200", {}, "", 200, true, ""},
        {"204 with a length", "GET", "http://127.0.0.1:{plain}/no-body?status=204", {}, "", 204, true, ""},
        {"304 with a length", "GET", "http://127.0.0.1:{plain}/no-body?status=304", {}, "", 304, true, ""},
        {"duplicate equal Content-Length", "GET", "http://127.0.0.1:{plain}/lengths?n=5,5", {}, "", 200, true,
         "hello"},
        {"conflicting Content-Length", "GET", "http://127.0.0.1:{plain}/lengths?n=5,6", {}, "", std::nullopt, false,
         "", false, "Content-Length"},
        {"chunked beside Content-Length", "GET", "http://127.0.0.1:{plain}/chunked-and-length", {}, "", 200, true,
         "hello"},
        {"body cut short", "GET", "http://127.0.0.1:{plain}/cut", {}, "", 200, false, "hell", false,
         "connection closed before the whole body arrived"},
        {"endless 401 body", "GET", "http://127.0.0.1:{plain}/endless-401", {}, "", 401, false, "", true,
         "reply body larger than 262144 bytes"},
        {"endless header", "GET", "http://127.0.0.1:{plain}/endless-header", {}, "", std::nullopt, false, "", false,
         "reply headers larger than 65536 bytes"},
        {"status of four digits", "GET", "http://127.0.0.1:{plain}/status?code=1234", {}, "", 0, false, ""},
        {"status of two digits", "GET", "http://127.0.0.1:{plain}/status?code=99", {}, "", 0, false, ""},
        {"signed Content-Length", "GET", "http://127.0.0.1:{plain}/lengths?n=%2B5", {}, "", std::nullopt, false, "",
         false, "Content-Length"},
        {"gzip-coded body", "GET", "http://127.0.0.1:{plain}/gzip", {}, "", 200, true, "hello gzip"},
        {"307 with a body to another origin", "POST",
         "http://127.0.0.1:{plain}/redirect?code=307&to=http://localhost:{plain}/echo", {}, "refresh_token=r",
         std::nullopt, false, "", false, "redirect of a request body to another origin refused", "/redirect",
         "POST /echo"},
        {"Authorization dropped across origins", "GET",
         "http://127.0.0.1:{plain}/redirect?code=302&to=http://localhost:{plain}/echo",
         {{"Authorization", "Bearer t"}}, "", 200, true, "ok", false, "", "plain GET /echo | Host: localhost",
         "GET /echo && Authorization"},
        {"303 after a POST becomes a GET without the body", "POST",
         "http://127.0.0.1:{plain}/redirect?code=303&to=http://localhost:{plain}/echo", {}, "a=1", 200, true, "ok",
         false, "", "plain GET /echo"},
        {"https to http refused", "GET", "https://127.0.0.1:{tls}/redirect?to=http://127.0.0.1:{plain}/echo", {}, "",
         std::nullopt, false, "", false, "redirect from https to http refused", "tls GET /redirect", "GET /echo"},
        {"plain http off this machine refused", "GET", "http://127.0.0.1:{plain}/redirect?to=http://192.0.2.1/x",
         {}, "", std::nullopt, false, "", false, "redirect to plain http off this machine refused"},
        {"a caller's framing header refused", "GET", "http://127.0.0.1:{plain}/echo", {{"Content-Length", "9"}}, "",
         std::nullopt, false, "", false, "request header Content-Length is the client's own", "", "GET /echo"},
        {"https_proxy alone", "GET", "https://127.0.0.1:{tls}/echo", {}, "", 200, true, "ok", false, "",
         "proxy CONNECT 127.0.0.1:{tls}", "", "http://127.0.0.1:{proxy}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_->clear_log();
        if (c.https_proxy) setenv("https_proxy", peer_->fill(c.https_proxy).c_str(), 1);
        const BlockingReply reply = send({.method = c.method, .url = url(c.url), .headers = c.headers, .body = c.body});
        unsetenv("https_proxy");
        EXPECT_EQ(reply.status, c.status) << reply.error_text;
        EXPECT_EQ(reply.complete, c.complete) << reply.error_text;
        EXPECT_EQ(reply.too_large, c.too_large);
        if (c.too_large) {
            EXPECT_EQ(reply.body.size(), qsizetype(kCap));
        } else {
            EXPECT_EQ(reply.body.toStdString(), c.reply_body);
        }
        EXPECT_NE(reply.error_text.find(c.error), std::string::npos) << reply.error_text;
        EXPECT_EQ(reply.complete, reply.error_text.empty()) << reply.error_text;
        EXPECT_FALSE(reply.timed_out || reply.cancelled);
        const std::string log = peer_->log();
        EXPECT_NE(log.find(peer_->fill(c.logged)), std::string::npos) << log;
        if (*c.not_logged) {
            EXPECT_FALSE(any_line_holds(log, c.not_logged)) << log;
        }
    }
}

// A limit running out just as a redirect hop completes still ends the exchange. A limit
// started afresh for the next hop would end it a whole limit later, beyond the bound's margin
// for a busy machine.
TEST_F(SendBlocking, LimitHoldsAcrossARedirectEndingAtIt) {
    constexpr auto limit = 2000ms;
    for (int delay = 1800; delay <= 2200; delay += 50) {
        SCOPED_TRACE("redirect after " + std::to_string(delay) + " ms");
        const auto start = Clock::now();
        const BlockingReply reply =
            send({.url = url("http://127.0.0.1:{plain}/redirect?to=/hold&delay=" + std::to_string(delay))}, limit);
        const auto waited = Clock::now() - start;
        EXPECT_TRUE(reply.timed_out) << reply.error_text;
        EXPECT_FALSE(reply.complete);
        EXPECT_LT(waited, limit + 1500ms);
    }
}

TEST_F(SendBlocking, StopFromAnotherThreadEndsTheExchange) {
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    const BlockingReply reply = send({.url = url("http://127.0.0.1:{plain}/hold")}, 30s, stop.get_token());
    EXPECT_TRUE(reply.cancelled);
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.error_text, "request cancelled");
    EXPECT_LT(Clock::now() - start, 5s);
}


// In a child with a mount namespace of its own, where "dual.test" names ::1 first and then
// 127.0.0.1, on one port: ::1 drops the connection's packets (its listener's queue is full, so
// the kernel drops every further SYN), 127.0.0.1 answers. Exits 0 when the request reaches the
// IPv4 server in time, 1 when it does not, 77 when this cannot be set up here.
int dual_stack_child(const std::string& dir) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    std::ofstream(dir + "/hosts") << "::1 dual.test\n127.0.0.1 dual.test\n";
    // IPv6 first, as on a host whose IPv6 route is broken.
    std::ofstream(dir + "/gai.conf") << "precedence ::/0 100\nprecedence ::ffff:0:0/96 10\n";
    if (mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 77;
    if (mount((dir + "/gai.conf").c_str(), "/etc/gai.conf", nullptr, MS_BIND, nullptr) != 0) return 77;

    const int v4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a4;
    if (bind(v4, reinterpret_cast<sockaddr*>(&a4), size) != 0 || listen(v4, 4) != 0 ||
        getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &size) != 0)
        return 77;
    const int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    const int only = 1;
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = a4.sin_port;
    if (bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 || listen(v6, 0) != 0) return 77;
    // One connection nobody accepts fills the queue.
    const int filler = socket(AF_INET6, SOCK_STREAM, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) return 77;

    std::thread server([v4] {
        const int c = accept(v4, nullptr, nullptr);
        char buffer[4096];
        (void)!recv(c, buffer, sizeof buffer, 0);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        (void)!send(c, answer, sizeof answer - 1, 0);
        close(c);
    });
    const auto start = Clock::now();
    const BlockingReply reply =
        send_blocking({.url = QUrl("http://dual.test:" + QString::number(ntohs(a4.sin_port)) + "/")}, 5s, kCap);
    const auto waited = Clock::now() - start;
    server.detach();
    std::fprintf(stderr, "dual stack: %s, %lld ms\n", reply.complete ? "complete" : reply.error_text.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    return reply.complete && reply.body == "ok" && waited < 2s ? 0 : 1;
}

TEST_F(SendBlocking, AnIPv6AddressThatDropsPacketsFallsBackToIPv4) {
    const std::string dir = peer_->pki().dir.toStdString();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(dual_stack_child(dir));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace or no IPv6 loopback here: the fallback is not tried";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zyq::net
