// The export's blocking HTTP client against a real receiver on 127.0.0.1.

#include "log_export/http_client.h"

#include <gmock/gmock.h>

#include "support/fake_http_server.h"

namespace zyq::log {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;

// Builds a POST with a fixed content type and a default body; tests then change the fields they
// need.
HttpRequest post_to(const std::string& url, std::string body = "payload") {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/octet-stream"}};
    return r;
}

struct StatusCase {
    const char* status_line;
    int expected;
};

TEST(ExportHttpClient, StatusesAreResponsesAndOutOfRangeBecome500) {
    // Statuses outside 100-999 become 500: 1000 is too large, and 099, though it has three digits,
    // is below 100.
    const StatusCase cases[] = {
        {"200 OK", 200},          {"204 No Content", 204},      {"401 Unauthorized", 401},
        {"503 Unavailable", 503}, {"1000 Beyond", 500},          {"099 Below", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        // A new server for each case answers with the raw status line under test.
        FakeHttpServer server([&](const FakeRequest&) {
            // A 204 answer carries no body, matching the empty body expected below.
            return FakeResponse{.body = c.expected == 204 ? "" : "answer body", .status_line = c.status_line};
        });
        ExportHttpClient client;
        auto res = client.send(post_to(server.origin() + "/x"));
        ASSERT_TRUE(res.ok()) << res.error().full();
        EXPECT_EQ(res->status, c.expected);
        // The body after a status line outside 100-999 is not read.
        EXPECT_EQ(res->body, c.expected == 204 || c.expected == 500 ? "" : "answer body");
    }
}

TEST(ExportHttpClient, SendsMethodPathBodyAndOnlyPrintableHeaderValues) {
    FakeHttpServer server;
    ExportHttpClient client;
    // The body holds a NUL and a byte that is not valid UTF-8, and it must arrive unchanged.
    HttpRequest r = post_to(server.origin() + "/ingest/path?q=1", std::string("\0\x01\xff", 3));
    r.headers = {{"Content-Type", "application/octet-stream"},
                 {"X-Plain", "visible\tvalue ~"},
                 {"X-Latin", "caf\xc3\xa9"},
                 {"X-Control", "bell\x07"},
                 {"X-Twice", "one"},
                 {"X-Twice", "two"}};
    auto res = client.send(r);
    ASSERT_TRUE(res.ok()) << res.error().full();
    ASSERT_EQ(server.request_count(), 1u);
    const FakeRequest got = server.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/ingest/path?q=1");
    EXPECT_EQ(got.body, std::string("\0\x01\xff", 3));
    EXPECT_EQ(got.header("X-Plain"), "visible\tvalue ~");
    // Values with bytes outside printable ASCII, such as the UTF-8 letter or the bell, are not
    // sent at all, while tab and space are kept.
    EXPECT_EQ(got.header("X-Latin"), std::nullopt);
    EXPECT_EQ(got.header("X-Control"), std::nullopt);
    // Both values of the repeated header arrive, and they read back joined with a comma.
    EXPECT_EQ(got.header("X-Twice"), "one, two");
    // The client adds no Accept-Encoding header of its own.
    EXPECT_EQ(got.header("Accept-Encoding"), std::nullopt);
}

TEST(ExportHttpClient, SlowAnswerHitsTheTimeLimit) {
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    // The agent's limit of 300 ms ends the held request.
    ExportHttpClient client(AgentSettings{.timeout = std::chrono::milliseconds(300)});
    auto res = client.send(post_to(server.origin() + "/slow"));
    // Releasing the answer only after send has returned shows that the client stopped waiting on
    // its own.
    server.release();
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().full(), "HTTP request failed: request timed out after 300 ms");

    // A tighter limit of the request itself wins over the agent's.
    ExportHttpClient roomy;
    HttpRequest r = post_to(server.origin() + "/slow");
    r.timeout = std::chrono::milliseconds(200);
    // A fresh held server is used, since the first one was released and could answer.
    FakeHttpServer held([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    r.url = held.origin() + "/slow";
    auto second = roomy.send(r);
    held.release();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().full(), "HTTP request failed: request timed out after 200 ms");
}

TEST(ExportHttpClient, BodyCutShortFailsOnSuccessButNotOnErrorStatus) {
    FakeHttpServer server([](const FakeRequest& r) {
        // Both answers announce 100 bytes but carry only 10.
        FakeResponse reply{r.target == "/ok" ? 200 : 500, "0123456789"};
        reply.announced_length = 100;
        return reply;
    });
    ExportHttpClient client;
    auto ok = client.send(post_to(server.origin() + "/ok"));
    ASSERT_FALSE(ok.ok());
    // A short body is an error after a 200, but after a 500 it is returned as received.
    EXPECT_THAT(ok.error().full(), StartsWith("Failed to read response body: "));

    auto failed = client.send(post_to(server.origin() + "/error"));
    ASSERT_TRUE(failed.ok()) << failed.error().full();
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "0123456789");
}

TEST(ExportHttpClient, TransportFailureIsAnError) {
    // The block closes the server, leaving a port that refuses connections.
    uint16_t closed_port;
    {
        FakeHttpServer gone;
        closed_port = gone.port();
    }
    ExportHttpClient client;
    auto res = client.send(post_to("http://127.0.0.1:" + std::to_string(closed_port) + "/x"));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().full(), "HTTP request failed: Connection refused");
}

TEST(ExportHttpClient, FollowsSameOriginRedirectsOnly) {
    FakeHttpServer elsewhere;
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.target == "/moved") return FakeResponse{.status = 307, .headers = {{"Location", "/final"}}};
        if (r.target == "/away")
            return FakeResponse{.status = 307, .headers = {{"Location", elsewhere.origin() + "/steal"}}};
        if (r.target == "/with-user") {
            // The redirect target puts a user and password before the same host.
            const std::string target = "http://user:pass@" + r.header("Host").value_or("") + "/final";
            return FakeResponse{.status = 307, .headers = {{"Location", target}}};
        }
        return FakeResponse{200, "arrived"};
    });
    ExportHttpClient client;
    // The redirect keeps the method, the body and the API key header, as the checks on the second
    // request show.
    HttpRequest r = post_to(server.origin() + "/moved", "the batch");
    r.headers.emplace_back("X-Seq-ApiKey", "secret-key");
    auto followed = client.send(r);
    ASSERT_TRUE(followed.ok()) << followed.error().full();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/final");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "the batch");
    EXPECT_EQ(seen[1].header("X-Seq-ApiKey"), "secret-key");

    // A target's user information is no credential of the program's: it is not sent.
    r.url = server.origin() + "/with-user";
    auto without_user = client.send(r);
    ASSERT_TRUE(without_user.ok()) << without_user.error().full();
    EXPECT_EQ(without_user->body, "arrived");
    seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].target, "/final");
    // The credentials in the Location never become an Authorization header.
    EXPECT_EQ(seen[3].header("Authorization"), std::nullopt);

    r.url = server.origin() + "/away";
    auto refused = client.send(r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(), "HTTP request failed: redirect to another origin refused");
    // The refused redirect to another origin sends nothing there.
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(ExportHttpClient, StopsAfterFiveRedirects) {
    FakeHttpServer server([](const FakeRequest& r) {
        // Each path is a hop number, and every hop below 6 redirects to the next.
        int hop = std::stoi(r.target.substr(1));
        if (hop < 6) return FakeResponse{.status = 307, .headers = {{"Location", "/" + std::to_string(hop + 1)}}};
        return FakeResponse{200, "end"};
    });
    ExportHttpClient client;
    auto five = client.send(post_to(server.origin() + "/1"));  // 1 -> ... -> 6: five redirects
    ASSERT_TRUE(five.ok()) << five.error().full();
    EXPECT_EQ(five->body, "end");

    // Getting from /0 to /6 takes six redirects, one more than the limit.
    auto six = client.send(post_to(server.origin() + "/0"));
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(six.error().full(), "HTTP request failed: more than 5 redirects");
}

TEST(ExportHttpClient, DebugFormNamesTheAgent) {
    // The default agent waits 10000 ms and follows at most 5 redirects.
    EXPECT_EQ(ExportHttpClient().debug(),
              "ExportHttpClient { agent: Agent { timeout: 10000ms, max_redirects: 5 } }");
}

}  // namespace
}  // namespace zyq::log
