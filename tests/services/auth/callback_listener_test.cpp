// The loopback callback listener over raw TCP.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "services/auth/callback_listener.h"

using namespace zyq;
using namespace zyq::auth;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kState = "expected-state-1234567";

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

std::string read_until_closed(int fd, int timeout_ms = 5000) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Sends one request and returns the whole reply.
std::string round_trip(uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = read_until_closed(fd);
    ::close(fd);
    return reply;
}

std::string get_request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

struct Waiting {
    std::shared_ptr<CallbackListener> listener;
    std::future<Result<CallbackConnection>> result;
};

Waiting start_waiting(CallbackLimits limits = {}) {
    auto l = CallbackListener::bind(0);
    EXPECT_TRUE(l.ok());
    Waiting w{l.value(), {}};
    auto listener = w.listener;
    w.result = std::async(std::launch::async, [listener, limits] { return listener->wait_for_callback(kState, limits); });
    return w;
}

// Waits until the kernel has dropped our end of the connection from `peer_port` to the
// listener on `port` (a reset reached it); false after 10 s.
bool tcp_connection_gone(uint16_t port, uint16_t peer_port) {
    char ends[32];
    std::snprintf(ends, sizeof ends, ":%04X 0100007F:%04X", port, peer_port);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::ifstream table("/proc/net/tcp");
        std::string all((std::istreambuf_iterator<char>(table)), {});
        if (all.find(ends) == std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// Sends the real callback on a connection that stays open for the page.
int send_callback(uint16_t port, const std::string& query) {
    int fd = connect_to(port);
    std::string req = get_request("/callback?" + query);
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    return fd;
}

}  // namespace

TEST(CallbackPage, StatusHeadersAndEscapedMessage) {
    std::string reply = callback_response_text(true, kAuthSuccessMessage);
    auto split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    std::string body = reply.substr(split + 4);
    EXPECT_EQ(reply.substr(0, split + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(body, HasSubstr("<title>ZYQ Authentication</title>"));
    EXPECT_THAT(body, HasSubstr("h1 { color: #22c55e; margin: 0 0 1rem 0; }"));
    EXPECT_THAT(body, HasSubstr("<div class=\"icon\">\u2713</div>"));
    EXPECT_THAT(body, HasSubstr("<h1>Authentication successful! You can close this window.</h1>\n<p>You can close this window.</p>"));

    std::string failure = callback_response_text(false, "Authentication error: <b>\"x\" & 'y'</b>");
    EXPECT_THAT(failure, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(failure, HasSubstr("#ef4444"));
    EXPECT_THAT(failure, HasSubstr("\u2717"));
    EXPECT_THAT(failure, HasSubstr("<h1>Authentication error: &lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;</h1>"));
}

TEST(CallbackQuery, DecodingRules) {
    auto q = parse_callback_query("code=a%2Bb%2fc+d%&state=one&x&error&error=again");
    EXPECT_EQ(q.code, "a+b/c+d%");
    EXPECT_EQ(q.state, "one");
    EXPECT_EQ(q.error, "again");
    EXPECT_EQ(parse_callback_query("code=%FFok").code, "%FFok");
    EXPECT_EQ(parse_callback_query("code=%zz%4%41").code, "%zz%4A");
    EXPECT_EQ(parse_callback_query("Code=x").code, std::nullopt);
    // A key given again replaces the earlier value.
    auto twice = parse_callback_query("state=wrong&code=A&state=RIGHT&code=B");
    EXPECT_EQ(twice.state, "RIGHT");
    EXPECT_EQ(twice.code, "B");
}

// Whatever the method and the path, a request whose query carries the attempt's state (the
// last one given, where there are two) is the callback.
TEST(CallbackListener, AnyMethodAndPathAndTheLastStateCount) {
    struct Case {
        std::string request;
        const char* code;
    } cases[] = {
        {get_request("/callback?code=abc&state=" + kState), "abc"},
        {get_request("/?code=root&state=" + kState), "root"},
        {get_request("/elsewhere/cb?state=" + kState + "&code=path"), "path"},
        {"POST /callback?code=post&state=" + kState + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "post"},
        {"BREW /x?code=brew&state=" + kState + " HTCPCP/1.0\r\n\r\n", "brew"},
        {"GET ?code=bare&state=" + kState + "\r\n\r\n", "bare"},
        {get_request("/callback?state=wrong&code=twice&state=" + kState), "twice"},
        {get_request("/callback?code=first&state=" + kState + "&code=second"), "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto w = start_waiting();
        int fd = connect_to(w.listener->port());
        (void)!::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        ASSERT_EQ(w.result.wait_for(5s), std::future_status::ready);
        auto r = w.result.get();
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r->code(), c.code);
        ASSERT_TRUE(r->reply(true, kAuthSuccessMessage).ok());
        EXPECT_THAT(read_until_closed(fd), StartsWith("HTTP/1.1 200 OK\r\n"));
        ::close(fd);
    }
    // The expected state given first and another one after it: not the callback.
    auto w = start_waiting();
    EXPECT_THAT(round_trip(w.listener->port(), get_request("/callback?state=" + kState + "&code=a&state=wrong")),
                HasSubstr("State mismatch - possible CSRF attack"));
    EXPECT_EQ(w.result.wait_for(0ms), std::future_status::timeout);
    w.listener->cancel();
}

TEST(CallbackListener, RealCallbackGivesTheCodeAndThePageComesLater) {
    auto w = start_waiting();
    int fd = send_callback(w.listener->port(), "code=abc%2B1&state=" + kState + "&session_state=z");
    auto r = w.result.get();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->code(), "abc+1");
    // Nothing is written before the caller has finished the sign-in.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0);
    ASSERT_TRUE(r->reply(true, kAuthSuccessMessage).ok());
    std::string reply = read_until_closed(fd);
    ::close(fd);
    EXPECT_EQ(reply, callback_response_text(true, kAuthSuccessMessage));
}

TEST(CallbackListener, StrayRequestsAreAnswered400AndIgnored) {
    auto w = start_waiting();
    uint16_t port = w.listener->port();
    const std::string strays[] = {
        get_request("/callback"),
        get_request("/favicon.ico"),
        get_request("/callback?code=a"),
        get_request("/callback?code=a&state=wrong"),
        get_request("/callback?error=access_denied&state=wrong"),
        "\r\n\r\n",
        "GET /callback?code=\xff\xfe&state=x HTTP/1.1\r\n\r\n",
    };
    for (const auto& req : strays) {
        EXPECT_THAT(round_trip(port, req), StartsWith("HTTP/1.1 400 Bad Request\r\n")) << req;
        EXPECT_EQ(w.result.wait_for(0ms), std::future_status::timeout) << req;
    }
    EXPECT_THAT(round_trip(port, get_request("/callback?code=a&state=wrong")), HasSubstr("State mismatch - possible CSRF attack"));
    // A peer that connects and leaves without a byte is dropped too.
    ::close(connect_to(port));
    int fd = send_callback(port, "state=" + kState + "&code=good");
    auto r = w.result.get();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->code(), "good");
    ::close(fd);
}

TEST(CallbackListener, ErrorWithTheRightStateEndsTheAttempt) {
    auto w = start_waiting();
    std::string reply = round_trip(w.listener->port(), get_request("/callback?error=%3Cb%3Edenied&code=c&state=" + kState));
    auto r = w.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "OAuth error: <b>denied");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(reply, HasSubstr("<h1>Authentication error: &lt;b&gt;denied</h1>"));

    auto w2 = start_waiting();
    std::string reply2 = round_trip(w2.listener->port(), get_request("/callback?state=" + kState));
    EXPECT_EQ(w2.result.get().error().message(), "Missing authorization code");
    // No page for a missing code: the browser sees the connection closed without a reply.
    EXPECT_EQ(reply2, "");
}

// What a browser sends for localhost: every cookie of every local web app, in headers.
std::string cookie_headers(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i)
        out += "Cookie: app" + std::to_string(i) + "_session=" + std::string(4000, 'c') + "\r\n";
    return out;
}

// The request line alone decides: headers of any size up to the flood guard are read and
// dropped; a request line over 8 KiB, or a head that goes on past the guard, is answered 400.
TEST(CallbackListener, TheRequestLineDecidesWhateverTheHeaders) {
    const CallbackLimits defaults;
    const std::string line = "GET /callback?code=big&state=" + kState + " HTTP/1.1\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* code;   // the callback's code, or null for a stray answered 400
        const char* page;   // the 400 page's message
    } cases[] = {
        {"60 KiB of cookies", line + "Host: localhost:8765\r\n" + cookie_headers(60 * 1024) + "\r\n", "big", nullptr},
        {"60 KiB of cookies, bare line feeds", "GET /callback?code=lf&state=" + kState + " HTTP/1.1\n" +
                                                   std::string(60 * 1024, 'x') + "\n\n", "lf", nullptr},
        {"cookies, wrong state", get_request("/callback?code=a&state=wrong") + cookie_headers(60 * 1024) + "\r\n",
         nullptr, "State mismatch - possible CSRF attack"},
        {"request line over 8 KiB",
         "GET /callback?state=" + kState + "&code=x&pad=" + std::string(defaults.max_line_bytes, 'a') + " HTTP/1.1\r\n\r\n",
         nullptr, "Request too large"},
        {"head past the flood guard", line + "X-Fill: " + std::string(defaults.max_head_bytes, 'a'), nullptr,
         "Request too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = start_waiting();
        int fd = connect_to(w.listener->port());
        ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), ssize_t(c.request.size()));
        if (c.code) {
            ASSERT_EQ(w.result.wait_for(5s), std::future_status::ready);
            auto r = w.result.get();
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_EQ(r->code(), c.code);
            ASSERT_TRUE(r->reply(true, kAuthSuccessMessage).ok());
            EXPECT_EQ(read_until_closed(fd), callback_response_text(true, kAuthSuccessMessage));
        } else {
            std::string reply = read_until_closed(fd);
            EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
            EXPECT_THAT(reply, HasSubstr(std::string("<h1>") + c.page + "</h1>"));
            EXPECT_EQ(w.result.wait_for(0ms), std::future_status::timeout);
            w.listener->cancel();
        }
        ::close(fd);
    }
}

TEST(CallbackListener, SilentClientsCannotHoldIt) {
    CallbackLimits limits;
    limits.read_timeout = 300ms;
    auto w = start_waiting(limits);
    uint16_t port = w.listener->port();
    int silent = connect_to(port);
    // A head that never ends is dropped at the time limit too.
    int endless = connect_to(port);
    const std::string part = "GET /callback?state=" + kState + "&code=x HTTP/1.1\r\nX-Fill: aaaa";
    (void)!::send(endless, part.data(), part.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_until_closed(endless), "");
    auto started = std::chrono::steady_clock::now();
    int fd = send_callback(port, "code=after&state=" + kState);
    auto r = w.result.get();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->code(), "after");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ::close(silent);
    ::close(endless);
    ::close(fd);
}

TEST(CallbackListener, IdleConnectionsDoNotDelayTheRealCallback) {
    // Each idle peer has the full 10 s read limit; served one at a time they would hold the
    // callback for minutes. Over the cap the oldest idle ones are dropped.
    auto w = start_waiting();
    uint16_t port = w.listener->port();
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(connect_to(port));
    int fd = send_callback(port, "code=through&state=" + kState);
    ASSERT_EQ(w.result.wait_for(5s), std::future_status::ready);
    auto r = w.result.get();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->code(), "through");
    // The first idle peers were closed to make room for the newer ones.
    EXPECT_EQ(read_until_closed(idle.front(), 1000), "");
    pollfd p{idle.front(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    for (int i : idle) ::close(i);
    ::close(fd);
}

TEST(CallbackListener, PeerResetBeforeTheReplyGivesAnErrorNotASignal) {
    auto w = start_waiting();
    int fd = send_callback(w.listener->port(), "code=abc&state=" + kState);
    auto r = w.result.get();
    ASSERT_TRUE(r.ok());
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    ::close(fd);  // RST
    ASSERT_TRUE(tcp_connection_gone(w.listener->port(), ntohs(local.sin_port)));
    auto written = r->reply(true, std::string(200000, 'x'));
    EXPECT_FALSE(written.ok());
}

TEST(CallbackListener, CancelEndsTheWaitAndFreesThePortAtOnce) {
    auto w = start_waiting();
    uint16_t port = w.listener->port();
    // Once it has answered a stray request the listener is inside its wait.
    EXPECT_THAT(round_trip(port, get_request("/favicon.ico")), StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    w.listener->cancel();
    ASSERT_EQ(w.result.wait_for(2s), std::future_status::ready);
    auto cancelled = w.result.get();
    EXPECT_EQ(cancelled.error().message(), "Login cancelled");
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    auto again = CallbackListener::bind(port);
    ASSERT_TRUE(again.ok()) << again.error().full();

    // Cancelled before anyone waits: the port is free right away and the wait ends at once.
    uint16_t port2 = again.value()->port();
    again.value()->cancel();
    EXPECT_TRUE(CallbackListener::bind(port2).ok());
    EXPECT_EQ(again.value()->wait_for_callback(kState).error().message(), "Login cancelled");
}

TEST(CallbackListener, TakenPortFailsToStart) {
    auto first = CallbackListener::bind(0);
    ASSERT_TRUE(first.ok());
    auto second = CallbackListener::bind(first.value()->port());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "Failed to start callback server");
    EXPECT_THAT(second.error().full(), HasSubstr("in use"));
}
