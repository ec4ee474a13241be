// The update check: version comparison, the manifest, the one request and the download page.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "concurrency/channel.h"
#include "support/fake_http_server.h"
#include "held_reply_peer.h"
#include "services/update/update_check.h"
#include "support/log_capture.h"
#include "tls_manifest_server.h"
#include "version.h"

using namespace zyq;
using namespace zyq::update;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;
using testing_support::HeldReplyPeer;
using testing_support::TlsManifestServer;
using zyq::testing::LogCapture;
namespace fs = std::filesystem;

namespace {

// Every request gets the same status and body; the body is captured by value, so the handler does
// not depend on the caller's string.
FakeHttpServer::Handler reply(int status, std::string body) {
    return [=](const FakeRequest&) { return FakeResponse{status, body}; };
}

// The configured download page is fixed here, and the tests expect it whenever the manifest gives
// no address or an unacceptable one.
UpdateService service_for(const std::string& check_url) {
    UpdateService s;
    s.check_url = check_url;
    s.download_url = "https://download.example";
    return s;
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override { log_.clear(); }

    // The error text of a check that must fail.
    std::string failure(const UpdateService& s) {
        auto r = s.check_for_updates();
        EXPECT_FALSE(r.ok());
        // Only the outermost message is returned. If the check unexpectedly succeeds, a failure is
        // recorded and the result is an empty string.
        return r.ok() ? std::string() : r.error().message();
    }

    // SetUp clears this capture, so each test counts only the messages logged while it runs.
    LogCapture& log_ = LogCapture::install();
};

}  // namespace

TEST(VersionCompare, AgainstTheCurrentVersion) {
    struct Case {
        const char* remote;
        bool newer;
    } cases[] = {{"2026.01.05.10", false}, {"2026.1.5.10", false},   {"2026.01.05.10.1", true},
                 {"2026.01.05", false},    {"2026.01.05.11", true},  {"2027.0.0.0", true},
                 {"2025.12.31.99", false}, {"2026.01.x.10", true},   {"", false},
                 {"abc", false},           {"+2027.0", true},        {"4294967296.0", false},
                 {"2026..01.05.10", false}, {"++2027", false},       {"2026.01.05.10 ", false}};
    // The remote is compared by its numbers with kProgramVersion (2026.01.05.10 in the log texts
    // below). So 2026.1.5.10 is equal, and an extra component is newer, while a shorter equal
    // prefix is not. A part that is not a number is dropped: 2026.01.x.10 reads as 2026,1,10,
    // which is newer because 10 > 5. 4294967296 overflows 32 bits and is dropped, leaving just 0,
    // which is older. One leading + is accepted, but ++ is not.
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.remote, kProgramVersion), c.newer) << '"' << c.remote << '"';
}

TEST(VersionCompare, NumbersLeaveOutWhatIsNotADecimal) {
    EXPECT_EQ(version_numbers("2026.01.05.10"), (std::vector<uint32_t>{2026, 1, 5, 10}));
    EXPECT_EQ(version_numbers("2.x.7"), (std::vector<uint32_t>{2, 7}));
    // 4294967296 overflows uint32 and -1 carries a sign, so both are skipped rather than zeroed;
    // the leading + is allowed, giving {4294967295, 3}.
    EXPECT_EQ(version_numbers("4294967295.4294967296.-1.+3"), (std::vector<uint32_t>{4294967295u, 3}));
    EXPECT_TRUE(version_numbers("").empty());
    // Two empty versions give no numbers on either side, and neither counts as newer.
    EXPECT_FALSE(is_newer_version("", ""));
}

TEST(Manifest, ReadsTheFourKeysAndIgnoresOthers) {
    auto full = parse_version_info(
        R"({"version":"2027.1","downloadUrl":"https://d.example/x","releaseNotes":"n","mandatory":true,"extra":[1,{"a":null}]})");
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_EQ(*full, (VersionInfo{"2027.1", "https://d.example/x", "n", true}));
    // Whitespace around the object is accepted, and missing optional keys default to empty strings
    // and false.
    auto only_version = parse_version_info(R"(  {"version":"2027.1.1.1"}  )");
    ASSERT_TRUE(only_version.ok());
    EXPECT_EQ(*only_version, (VersionInfo{"2027.1.1.1", "", "", false}));
}

TEST(Manifest, InvalidForms) {
    // Rejected: a missing, null or numeric version; an optional key of the wrong type (mandatory
    // as a string, downloadUrl as null); a repeated key; a top-level array; trailing text after
    // the object; empty input; and plain text.
    for (const char* bad : {R"({"downloadUrl":"https://x"})", R"({"version":null})", R"({"version":2027})",
                            R"({"version":"1","mandatory":"yes"})", R"({"version":"1","downloadUrl":null})",
                            R"({"version":"1","version":"2"})", R"(["2027.1"])", R"({"version":"1"} x)", "",
                            "maintenance"})
        EXPECT_FALSE(parse_version_info(bad).ok()) << bad;
}

TEST(LogExcerpt, AtMost200CharactersWithControlCharactersEscaped) {
    EXPECT_EQ(log_excerpt("maintenance"), "maintenance");
    EXPECT_EQ(log_excerpt("a\nb\r\tc\x1b[31md\x7f"), "a\\nb\\r\\tc\\u{1b}[31md\\u{7f}");
    // The two-byte sequence comes out as one escape, so control characters are found by character,
    // not by byte.
    EXPECT_EQ(log_excerpt("\xc2\x85"), "\\u{85}");
    const std::string cyrillic = "я";
    std::string long_body;
    for (int i = 0; i < 300; ++i) long_body += cyrillic;
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += cyrillic;
    // The limit counts characters, not bytes: 300 Cyrillic letters are cut to 200 followed by an
    // ellipsis, while exactly 200 characters come back unchanged with no ellipsis.
    EXPECT_EQ(log_excerpt(long_body), expected + "…");
    EXPECT_EQ(log_excerpt(std::string(200, 'x')), std::string(200, 'x'));
}

TEST_F(UpdateCheck, NewerManifestWithoutAddressOpensTheConfiguredPage) {
    FakeHttpServer server(reply(200, R"({"version":"2027.1.1.1"})"));
    auto r = service_for(server.origin() + "/desk-app/version.json").check_for_updates();
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "2027.1.1.1");
    // The manifest has no downloadUrl, so the configured page is returned.
    EXPECT_EQ((*r)->download_url, "https://download.example");
    // Exactly one GET with an empty body reaches the server, with the path taken from check_url.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/desk-app/version.json");
    EXPECT_EQ(server.requests()[0].body, "");
    // Exactly these three messages, in this order; the current version appears in both comparison
    // lines.
    EXPECT_THAT(log_.messages(),
                ::testing::ElementsAre("Checking for updates: " + server.origin() + "/desk-app/version.json",
                                       "Version check: 2026.01.05.10 vs 2027.1.1.1",
                                       "Update available: 2026.01.05.10 -> 2027.1.1.1, https://download.example"));
}

// The manifest's address follows the rule of the configured ones: https, written in canonical
// form (no user info, lower-case scheme and host...), or the configured page is opened.
TEST_F(UpdateCheck, DownloadPageIsTheManifestsOnlyWhenItIsACanonicalHttpsAddress) {
    const std::string not_https = "Update download address is not https, using the configured page: ";
    const std::string not_valid = "Update download address is not valid, using the configured page: ";
    // Rejected as not valid: user info, including a trusted-looking host put before @; an upper-
    // or mixed-case scheme or host; a fragment; other schemes; text that is not an address; and
    // https with no host. Only http gets the not-https warning, and an empty address falls back
    // without any warning.
    struct Case {
        const char* manifest_url;
        const char* opened;
        const std::string* warning;  // null: none
    } cases[] = {{"https://d.example/zyq?v=2027", "https://d.example/zyq?v=2027", nullptr},
                 {"", "https://download.example", nullptr},
                 {"http://d.example/zyq", "https://download.example", &not_https},
                 {"https://download.example.org@other.example/x", "https://download.example", &not_valid},
                 {"https://user:pw@d.example/", "https://download.example", &not_valid},
                 {"HTTPS://d.example/", "https://download.example", &not_valid},
                 {"Https://d.example/", "https://download.example", &not_valid},
                 {"https://D.example/", "https://download.example", &not_valid},
                 {"https://d.example/#x", "https://download.example", &not_valid},
                 {"file:///usr/bin/xterm", "https://download.example", &not_valid},
                 {"javascript:alert(1)", "https://download.example", &not_valid},
                 {"--help", "https://download.example", &not_valid},
                 {"https://", "https://download.example", &not_valid}};
    // Each case gets a fresh server and a cleared log, then checks both the address the check
    // returns and choose_download_page called directly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest_url);
        log_.clear();
        nlohmann::json manifest = {{"version", "2027.0"}, {"downloadUrl", c.manifest_url}};
        FakeHttpServer server(reply(200, manifest.dump()));
        auto r = service_for(server.origin()).check_for_updates();
        ASSERT_TRUE(r.ok() && r->has_value());
        EXPECT_EQ((*r)->download_url, c.opened);
        // The banner's button applies the rule once more to whatever it is given.
        EXPECT_EQ(choose_download_page(c.manifest_url, "https://download.example"), c.opened);
        // The expected warning, with the address quoted through log_excerpt, must appear exactly
        // twice in the case's log, which covers the check and the direct call; the other warning
        // must not appear.
        for (const std::string* w : {&not_https, &not_valid})
            EXPECT_EQ(log_.count(*w + "\"" + log_excerpt(c.manifest_url) + "\""), w == c.warning ? 2u : 0u) << *w;
    }
}

// The manifest is read up to 64 KiB: a longer one fails the check as an unreachable server
// does, with the cause in the log; an error status stays one, its body over the cap unread.
TEST_F(UpdateCheck, ManifestBodyIsCapped) {
    std::string exactly_cap = R"({"version":"2027.0"})";
    // Padded with spaces to exactly kMaxManifestBody bytes, which must still be accepted; the next
    // case adds one byte.
    exactly_cap.append(kMaxManifestBody - exactly_cap.size(), ' ');
    constexpr const char* kTooLarge = "Failed to fetch version info: reply body larger than 65536 bytes";
    // A chunk with chunk_count is streamed that many times: 4096 chunks of 64 KiB make the 256 MiB
    // case. A chunk with no count never ends. For error statuses the expected text ends after the
    // colon, because the body over the cap is quoted as empty.
    struct Case {
        const char* name;
        FakeResponse response;
        const char* error;  // empty: the manifest is read
    } cases[] = {
        {"exactly 64 KiB", {.body = exactly_cap}, ""},
        {"one byte over", {.body = exactly_cap + " "}, kTooLarge},
        {"256 MiB of '['", {.chunk = std::string(64 * 1024, '['), .chunk_count = 4096}, kTooLarge},
        {"endless", {.body = R"({"version":")", .chunk = std::string(4096, '9')}, kTooLarge},
        {"error status with an endless body", {.status = 503, .chunk = std::string(4096, 'x')},
         "Version check failed (503 Service Unavailable): "},
        {"error status one byte over, announced", {.status = 404, .body = exactly_cap + " "},
         "Version check failed (404 Not Found): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        FakeHttpServer server([&](const FakeRequest&) { return c.response; });
        auto r = service_for(server.origin() + "/version.json").check_for_updates();
        // The cut-off warning is logged once in each failing case, error statuses included, and
        // never for the manifest of exactly 64 KiB.
        EXPECT_EQ(log_.count("Reply cut off at its size limit: " + server.origin() + "/version.json (65536 bytes)"),
                  *c.error ? 1u : 0u);
        if (!*c.error) {
            // Success here means a manifest that is read and newer.
            ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "" : r.error().full());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().full(), c.error);
    }
}

TEST_F(UpdateCheck, SameOrOlderVersionIsNoUpdate) {
    FakeHttpServer server(reply(200, R"({"version":"2026.1.5.10","downloadUrl":"https://d.example"})"));
    auto r = service_for(server.origin()).check_for_updates();
    ASSERT_TRUE(r.ok());
    // 2026.1.5.10 equals the current version by its numbers, so the result is ok but holds no
    // update.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(log_.count("Application is up-to-date"), 1u);
}

TEST_F(UpdateCheck, FailuresAndTheirTexts) {
    {
        FakeHttpServer server(reply(500, "maintenance"));
        EXPECT_EQ(failure(service_for(server.origin())), "Version check failed (500 Internal Server Error): maintenance");
    }
    {
        FakeHttpServer server(reply(599, "x\ny"));
        // 599 has no reason phrase, so a placeholder takes its place, and the body's newline is
        // kept as it is.
        EXPECT_EQ(failure(service_for(server.origin())), "Version check failed (599 <unknown status code>): x\ny");
    }
    // libcurl refuses these status lines unread: no answer came.
    for (const char* line : {"1000 Beyond", "099 Below"}) {
        // status_line replaces the whole status line of the reply.
        FakeHttpServer server([&](const FakeRequest&) { return FakeResponse{.body = "x", .status_line = line}; });
        EXPECT_EQ(failure(service_for(server.origin())), "Failed to fetch version info") << line;
    }
    {
        // The body is quoted whole and unchanged; the console escapes it when it is logged.
        const std::string body = "\x1b]0;owned\x07" + std::string(1000, 'A');
        FakeHttpServer server(reply(404, body));
        EXPECT_EQ(failure(service_for(server.origin())), "Version check failed (404 Not Found): " + body);
    }
    // A 200 whose body is not a valid manifest fails with the parse error rather than a fetch
    // error.
    for (const char* body : {R"({"downloadUrl":"https://x"})", R"({"version":null})", "", "<html>"}) {
        FakeHttpServer server(reply(200, body));
        EXPECT_EQ(failure(service_for(server.origin())), "Failed to parse version info JSON") << body;
    }
    // Port 9 refuses connections.
    EXPECT_EQ(failure(service_for("http://127.0.0.1:9/version.json")), "Failed to fetch version info");
    // An address that cannot be parsed fails like a refused connection.
    EXPECT_EQ(failure(service_for("not an address")), "Failed to fetch version info");
    // Plain http goes to loopback only; nothing is sent anywhere else.
    EXPECT_EQ(failure(service_for("http://updates.invalid/version.json")), "Failed to fetch version info");
    // A scheme other than http(s) fails as a fetch, even on loopback.
    EXPECT_EQ(failure(service_for("ftp://127.0.0.1/version.json")), "Failed to fetch version info");
}

TEST_F(UpdateCheck, TimeLimitCoversTheResponseAndItsBody) {
    // The server never answers. With a 300 ms limit the check gives up and reports only the fetch
    // failure.
    FakeHttpServer silent([](const FakeRequest&) { return FakeResponse{.status = 200, .hold = true}; });
    auto s = service_for(silent.origin());
    s.request_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(failure(s), "Failed to fetch version info");

    // The length promises 100 bytes, but only 11 arrive and the socket stays open, so the limit
    // runs out inside the body and a different error results.
    HeldReplyPeer half("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\":");
    s.check_url = half.origin();
    EXPECT_EQ(failure(s), "Failed to read version info response");

    // An error's body is read too, within the same limit; one that stalls counts as empty.
    HeldReplyPeer refused("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\ndown");
    s.check_url = refused.origin();
    // The 4 bytes that did arrive are not quoted; the stalled body counts as empty.
    EXPECT_EQ(failure(s), "Version check failed (500 Internal Server Error): ");
}

TEST_F(UpdateCheck, HttpsManifestIsTrustedThroughSslCertFile) {
    auto pki = zyq::testing::make_test_pki();
    ASSERT_TRUE(pki) << "openssl failed";
    TlsManifestServer server(*pki, R"({"version":"2027.1"})");
    // Without SSL_CERT_FILE the test CA is unknown, so the handshake fails and surfaces as a fetch
    // failure.
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(failure(service_for(server.url())), "Failed to fetch version info");
    setenv("SSL_CERT_FILE", pki->ca_file.toLocal8Bit().constData(), 1);
    auto r = service_for(server.url()).check_for_updates();
    // Unset before any ASSERT can return early, so later tests never inherit the test CA.
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "2027.1");
}

TEST_F(UpdateCheck, RunLogsOnceUnderTheAppTargetAndReturnsTheUpdate) {
    FakeHttpServer server(reply(200, R"({"version":"2027.1","downloadUrl":"https://d.example/2027"})"));
    auto found = run_update_check(service_for(server.origin()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "2027.1");
    EXPECT_EQ(found->download_url, "https://d.example/2027");
    // Only the last event is checked. It carries the app target, the address as a separate field,
    // and a text that, unlike the check's own log line, leaves out the current version.
    const auto events = log_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().target, "zyq_desk_v2::app");
    EXPECT_EQ(events.back().message, "Update available: 2027.1, https://d.example/2027");
    EXPECT_EQ(events.back().field("download_url"), "https://d.example/2027");
}

TEST_F(UpdateCheck, RunCases) {
    {
        FakeHttpServer server(reply(200, R"({"version":"2027.1"})"));
        auto s = service_for(server.origin());
        // When disabled, no request is sent and exactly one debug event is logged.
        s.enabled = false;
        EXPECT_FALSE(run_update_check(s).has_value());
        EXPECT_TRUE(server.requests().empty());
        ASSERT_EQ(log_.events().size(), 1u);
        EXPECT_EQ(log_.events()[0].level, log::Level::Debug);
        EXPECT_EQ(log_.events()[0].message, "Update checking is disabled");
    }
    log_.clear();
    // An empty URL is not a failure: two events are logged, the second reporting up to date under
    // the app target.
    EXPECT_FALSE(run_update_check(service_for("")).has_value());
    ASSERT_EQ(log_.events().size(), 2u);
    EXPECT_EQ(log_.events()[0].message, "Update check URL is not configured");
    EXPECT_EQ(log_.events()[1].message, "Application is up-to-date");
    EXPECT_EQ(log_.events()[1].target, "zyq_desk_v2::app");

    // A failure is logged by its outermost message alone, without the causes beneath it.
    const std::pair<FakeHttpServer::Handler, std::string> failures[] = {
        {reply(500, "maintenance"),
         "Failed to check for updates: Version check failed (500 Internal Server Error): maintenance"},
        {reply(200, R"({"version":)"), "Failed to check for updates: Failed to parse version info JSON"},
        {reply(200, R"({"version":5})"), "Failed to check for updates: Failed to parse version info JSON"},
        {nullptr, "Failed to check for updates: Failed to fetch version info"},
    };
    for (const auto& [response, logged] : failures) {
        SCOPED_TRACE(logged);
        log_.clear();
        std::optional<FakeHttpServer> failing;
        // A null handler means no server, so the check goes to port 9 and fails to connect.
        if (response) failing.emplace(response);
        EXPECT_FALSE(run_update_check(service_for(failing ? failing->origin() : "http://127.0.0.1:9")).has_value());
        ASSERT_FALSE(log_.events().empty());
        EXPECT_EQ(log_.events().back().level, log::Level::Warn);
        EXPECT_EQ(log_.events().back().message, logged);
        EXPECT_EQ(log_.events().back().target, "zyq_desk_v2::app");
    }
}

TEST_F(UpdateCheck, ThreadDeliversOnceAndIsCutShortAtShutDown) {
    FakeHttpServer server(reply(200, R"({"version":"2027.1"})"));
    auto [tx, rx] = channel<VersionInfo>();
    {
        UpdateCheckThread check([tx = std::move(tx)](const VersionInfo& v) mutable { tx.send(v); },
                                service_for(server.origin()));
        // join returns once the thread has finished its single check and delivery.
        check.join();
    }
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->version, "2027.1");
    // The channel is expected to be finished once the thread object is gone, so the callback kept
    // no sender alive.
    EXPECT_TRUE(rx.finished());

    // A manifest that never comes does not hold the owner back, however long the limit.
    FakeHttpServer silent([](const FakeRequest&) { return FakeResponse{.status = 200, .hold = true}; });
    auto s = service_for(silent.origin());
    // An hour-long limit, so only a stop at destruction can end this check quickly.
    s.request_limit = std::chrono::hours(1);
    bool delivered = false;
    {
        UpdateCheckThread check([&](const VersionInfo&) { delivered = true; }, s);
        // The request is in flight before the block ends, so the destructor must cut short a
        // request that has already started.
        ASSERT_TRUE(silent.wait_for_requests(1));
    }
    EXPECT_FALSE(delivered);
    // A check cut short this way logs no failure warning.
    EXPECT_EQ(log_.count("Failed to check for updates: Failed to fetch version info"), 0u);

    // A stop that came before the request started ends it too.
    std::stop_source stopped;
    stopped.request_stop();
    // check_for_updates can take a stop token; one already stopped ends the check with request
    // cancelled as its cause.
    auto r = s.check_for_updates(stopped.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "Failed to fetch version info: request cancelled");
}

class DownloadPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the process id, so separate test processes do not share the fake opener.
        dir_ = fs::temp_directory_path() / ("zyq-open-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // A fake xdg-open writes each argument on its own line to opened.tmp, then renames that
        // file to opened, so opened() never reads a half-written file.
        std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (dir_ / "opened").string()
                                         << ".tmp\"\nmv \"" << (dir_ / "opened").string() << ".tmp\" \""
                                         << (dir_ / "opened").string() << "\"\n";
        // owner_all includes execute, which the script needs to run.
        fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
        old_path_ = std::getenv("PATH");
        // Putting dir_ first in PATH makes this script the xdg-open that is found.
        setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
        log_.clear();
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // What the opener was given, once it has run.
    std::string opened() {
        // Polls up to 2000 times at 5 ms intervals, about 10 s; if the opener never ran, the
        // result is an empty string.
        for (int i = 0; i < 2000 && !fs::exists(dir_ / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(dir_ / "opened");
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // Removed so that the next call waits for a new run rather than reading this one again.
        fs::remove(dir_ / "opened");
        return all;
    }

    fs::path dir_;
    std::string old_path_;
    LogCapture& log_ = LogCapture::install();
};

TEST_F(DownloadPage, OpensHttpsOnlyAndFallsBackToTheConfiguredPage) {
    EXPECT_TRUE(open_download_page("https://d.example/zyq?v=2027", "https://download.example"));
    EXPECT_EQ(opened(), "https://d.example/zyq?v=2027\n");
    EXPECT_EQ(log_.count("Opening update download page: https://d.example/zyq?v=2027"), 1u);

    // A non-https address opens the configured page instead, and the call still returns true.
    EXPECT_TRUE(open_download_page("file:///etc/passwd", "https://download.example"));
    EXPECT_EQ(opened(), "https://download.example\n");

    // Twice pressed, twice opened.
    EXPECT_TRUE(open_download_page("https://d.example/", "https://download.example"));
    EXPECT_EQ(opened(), "https://d.example/\n");
    EXPECT_TRUE(open_download_page("https://d.example/", "https://download.example"));
    EXPECT_EQ(opened(), "https://d.example/\n");
}

TEST_F(DownloadPage, EmptyAddressOpensNothing) {
    // An empty address returns false and logs no opening, even though a fallback is given.
    EXPECT_FALSE(open_download_page("", "https://download.example"));
    EXPECT_EQ(log_.count("Update download URL is empty"), 1u);
    EXPECT_EQ(log_.count("Opening update download page: "), 0u);
}

TEST_F(DownloadPage, MissingOpenerIsAnError) {
    // With PATH pointing nowhere, xdg-open cannot be found, so the call returns false and logs the
    // start failure once.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(open_download_page("https://d.example/", ""));
    EXPECT_EQ(log_.count("Failed to open download page: xdg-open could not be started"), 1u);
}
