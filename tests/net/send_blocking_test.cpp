// send_blocking against a raw-socket peer (raw_peer.py) that sends exactly the bytes each case
// gives: framing a well-behaved server never sends, redirects, TLS and a CONNECT proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "net/blocking_http.h"
#include "net/service_address.h"
#include "support/child_process.h"
#include "support/raw_peer.h"
#include "support/test_hub.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCap = 256 * 1024;

using testing::RawPeer;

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
    const char* https_proxy = nullptr;  // with {proxy}
    const char* http_proxy = nullptr;
};

constexpr const char* kRefusedStatus = "status code outside 100-999";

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
        {"status of four digits", "GET", "http://127.0.0.1:{plain}/status?code=1234", {}, "", std::nullopt, false, "",
         false, kRefusedStatus},
        {"status of two digits", "GET", "http://127.0.0.1:{plain}/status?code=99", {}, "", std::nullopt, false, "",
         false, kRefusedStatus},
        {"signed Content-Length", "GET", "http://127.0.0.1:{plain}/lengths?n=%2B5", {}, "", std::nullopt, false, "",
         false, "Content-Length"},
        // Decoded, though no coding was offered.
        {"gzip-coded body", "GET", "http://127.0.0.1:{plain}/gzip", {}, "", 200, true, "hello gzip", false, "",
         "plain GET /gzip", "GET /gzip && Accept-Encoding"},
        {"a caller's Accept-Encoding", "GET", "http://127.0.0.1:{plain}/echo", {{"Accept-Encoding", "identity"}}, "",
         200, true, "ok", false, "", "Accept-Encoding: identity |"},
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
        {"user information in a redirect's target dropped", "GET",
         "http://127.0.0.1:{plain}/redirect?to=http://user:secret@localhost:{plain}/echo", {}, "", 200, true, "ok",
         false, "", "plain GET /echo | Host: localhost", "GET /echo && Authorization"},
        {"https_proxy alone", "GET", "https://hub.invalid:{named}/echo", {}, "", 200, true, "ok", false, "",
         "proxy CONNECT hub.invalid:{named}", "", "http://127.0.0.1:{proxy}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.url).find("{plain6}") != std::string::npos && !peer_->has_ipv6()) continue;
        peer_->clear_log();
        if (c.https_proxy) setenv("https_proxy", peer_->fill(c.https_proxy).c_str(), 1);
        if (c.http_proxy) setenv("http_proxy", peer_->fill(c.http_proxy).c_str(), 1);
        const BlockingReply reply = send({.method = c.method, .url = url(c.url), .headers = c.headers, .body = c.body});
        unsetenv("https_proxy");
        unsetenv("http_proxy");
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
        EXPECT_EQ(reply.status_refused, std::string(c.error) == kRefusedStatus);
        EXPECT_FALSE(reply.timed_out || reply.cancelled);
        const std::string log = peer_->log();
        EXPECT_NE(log.find(peer_->fill(c.logged)), std::string::npos) << log;
        if (*c.not_logged) {
            EXPECT_FALSE(any_line_holds(log, c.not_logged)) << log;
        }
    }
}

// Loopback is never proxied: the proxy would see what only this machine should. Every spelling
// that reaches this machine goes straight to the peer, and the origin rule takes it as loopback
// too; a name that only looks like one is for the proxy, and for https alone.
TEST_F(SendBlocking, EverySpellingOfLoopbackGoesPastTheProxies) {
    const struct {
        const char* url;
        const char* seen;  // the peer's log line, "proxy " for one through the proxy
    } cases[] = {
        {"http://127.0.0.1:{plain}/echo", "plain GET /echo | Host: 127.0.0.1:"},
        {"https://127.0.0.1:{tls}/echo", "tls GET /echo"},
        {"http://127.0.0.2:{plain2}/echo", "plain2 GET /echo | Host: 127.0.0.2:"},
        // Qt reads both as 127.0.0.1, and so does libcurl, given Qt's form.
        {"http://127.1:{plain}/echo", "plain GET /echo | Host: 127.0.0.1:"},
        {"http://2130706433:{plain}/echo", "plain GET /echo | Host: 127.0.0.1:"},
        {"http://[::1]:{plain6}/echo", "plain6 GET /echo | Host: [::1]:"},
        {"http://[::ffff:127.0.0.1]:{plain}/echo", "plain GET /echo | Host: [::ffff:127.0.0.1]:"},
        {"http://localhost:{plain}/echo", "plain GET /echo | Host: localhost:"},
        {"http://LOCALHOST:{plain}/echo", "plain GET /echo | Host: localhost:"},
        {"http://localhost.:{plain}/echo", "plain GET /echo | Host: localhost.:"},
        {"http://api.localhost:{plain}/echo", "plain GET /echo | Host: api.localhost:"},
        {"http://Api.Localhost.:{plain}/echo", "plain GET /echo | Host: api.localhost.:"},
        {"http://localhost.invalid:{plain}/echo", "proxy GET http://localhost.invalid:"},
        {"http://xlocalhost:{plain}/echo", "proxy GET http://xlocalhost:"},
    };
    const std::string proxy = peer_->fill("http://127.0.0.1:{proxy}");
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", proxy.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string address = c.url;
        if (address.find("{plain6}") != std::string::npos && !peer_->has_ipv6()) continue;
        if (address.find("[::ffff:") != std::string::npos && !peer_->has_ipv6()) continue;
        if (address.find("{plain2}") != std::string::npos && !peer_->has_plain2()) continue;
        const bool direct = !std::string_view(c.seen).starts_with("proxy ");
        EXPECT_EQ(is_secure_or_loopback(url(c.url)), direct);
        peer_->clear_log();
        const BlockingReply reply = send({.url = url(c.url), .headers = {{"Authorization", "Bearer t"}}});
        const std::string log = peer_->log();
        EXPECT_NE(log.find(c.seen), std::string::npos) << log;
        if (direct) {
            EXPECT_EQ(log.find("proxy "), std::string::npos) << log;
            EXPECT_TRUE(reply.complete) << reply.error_text;
            EXPECT_EQ(reply.body, "ok");
        }
    }
    unsetenv("http_proxy");
    unsetenv("https_proxy");
}

// A caller that does not want an error's body gets the reply as soon as its head is whole:
// a body that never ends or never comes is not waited for, and a redirect is still followed.
TEST_F(SendBlocking, AnErrorStatusEndsWithItsHeadWhenItsBodyIsNotWanted) {
    const struct {
        const char* url;
        std::optional<int> status;
        const char* body;
    } cases[] = {
        {"http://127.0.0.1:{plain}/endless-401", 401, ""},
        // The peer holds the connection for 10 s after the head of this one.
        {"http://127.0.0.1:{plain}/no-body?status=500", 500, ""},
        {"http://127.0.0.1:{plain}/status?code=503", 503, ""},
        {"http://127.0.0.1:{plain}/status?code=200", 200, "ok"},
        {"http://127.0.0.1:{plain}/redirect?code=307&to=/echo", 200, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const BlockingReply reply = send({.url = url(c.url), .read_error_body = false});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.complete) << reply.error_text;
        EXPECT_FALSE(reply.too_large || reply.timed_out);
        EXPECT_EQ(reply.body.toStdString(), c.body);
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

// Each phase of an exchange that never finishes ends by its limit, and by a stop long before
// the limit. A proxy's endless answer to CONNECT is read inside one libcurl call that does not
// return by itself; so were an HTTP/2 server's PING frames, had HTTP/2 been offered. The stop
// comes once the peer's log shows the exchange at its phase, however long a busy machine takes
// to get there, and the phase has had a moment to run, so that an endless answer is being read.
TEST_F(SendBlocking, EveryPhaseEndsByTheLimitOrAStop) {
    const struct {
        const char* phase;
        const char* address;
        std::vector<const char*> seen;  // in the peer's log once the exchange is in the phase
    } phases[] = {
        {"endless 407 to CONNECT", "https://endless-407.invalid/", {"proxy CONNECT endless-407.invalid:443\n"}},
        {"endless chunked 407 to CONNECT", "https://chunked-407.invalid/",
         {"proxy CONNECT chunked-407.invalid:443\n"}},
        {"CONNECT unanswered", "https://silent.invalid/", {"proxy CONNECT silent.invalid:443\n"}},
        {"TLS handshake unanswered", "https://no-handshake.invalid/", {"proxy no-handshake.invalid: client hello"}},
        {"head unanswered", "http://127.0.0.1:{plain}/hold", {"plain GET /hold "}},
        {"body that trickles", "http://127.0.0.1:{plain}/trickle", {"plain GET /trickle "}},
        {"HTTP/2 PING flood", "https://127.0.0.1:{h2}/hold", {"h2 ALPN http/1.1\n", "h2 GET /hold "}},
    };
    setenv("https_proxy", peer_->fill("http://127.0.0.1:{proxy}").c_str(), 1);
    for (const auto& [phase, address, seen] : phases) {
        if (std::string(address).find("{h2}") != std::string::npos && !peer_->has_h2()) continue;
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(std::string(phase) + (stopped ? ", stopped" : ", limit"));
            peer_->clear_log();
            std::stop_source stop;
            Clock::time_point stopped_at{};
            std::jthread stopper;
            if (stopped) {
                stopper = std::jthread([&, &seen = seen] {
                    if (peer_->wait_for_log(seen, 20s)) std::this_thread::sleep_for(200ms);
                    stopped_at = Clock::now();
                    stop.request_stop();
                });
            }
            const auto start = Clock::now();
            const BlockingReply reply = send({.url = url(address)}, stopped ? 60s : 1s, stop.get_token());
            const auto ended = Clock::now();
            if (stopper.joinable()) stopper.join();
            EXPECT_EQ(reply.timed_out, !stopped) << reply.error_text;
            EXPECT_EQ(reply.cancelled, stopped) << reply.error_text;
            EXPECT_FALSE(reply.complete);
            EXPECT_LT(ended - (stopped ? stopped_at : start), 10s);
            // The limit too ended the exchange in its phase, not before it.
            EXPECT_TRUE(peer_->wait_for_log(seen, 20s)) << peer_->log();
        }
    }
    // libcurl ignores the length of a 200 to CONNECT: what follows is the tunnel, and TLS refuses it.
    const BlockingReply reply = send({.url = url("https://endless-200.invalid/")}, 60s);
    EXPECT_FALSE(reply.complete || reply.timed_out || reply.cancelled);
    EXPECT_NE(reply.error_text.find("wrong version number"), std::string::npos) << reply.error_text;
    unsetenv("https_proxy");
    // A failure of another phase above still fails the test.
    if (!peer_->has_h2())
        GTEST_SKIP() << "python3-h2 is not installed: the HTTP/2 PING flood was not tried (the other phases were)";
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
