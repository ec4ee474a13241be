// The recognition-language list: reply forms, the fallback list and the time bound.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "support/fake_http_server.h"
#include "held_reply_peer.h"
#include "services/language/languages.h"
#include "support/log_capture.h"

using namespace zyq;
using namespace zyq::language;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;
using testing_support::HeldReplyPeer;
using zyq::testing::LogCapture;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

FakeHttpServer::Handler reply(int status, std::string body) {
    return [=](const FakeRequest&) { return FakeResponse{status, body}; };
}

const std::vector<SpeechLanguage> kTwo = {{"en-US", "English (US)"}, {"uk-UA", "Українська"}};

class Languages : public ::testing::Test {
protected:
    void SetUp() override { log_.clear(); }

    // The warning's error field, empty when there was no warning.
    std::string warning() const {
        for (const auto& e : log_.events())
            if (e.level == log::Level::Warn && e.target == kTarget) return e.field("error");
        return {};
    }

    LogCapture& log_ = LogCapture::install();
};

}  // namespace

TEST(LanguagesReply, AcceptedForms) {
    struct Case {
        const char* body;
        std::vector<SpeechLanguage> languages;
    } cases[] = {
        {R"J({"languages":[{"code":"en-US","displayName":"English (US)"},{"code":"uk-UA","displayName":"Українська"}],
             "defaultLanguage":"en-US"})J",
         kTwo},
        // Extra keys are skipped at both levels, whatever their value.
        {R"J({"v":null,"languages":[{"code":"en-US","displayName":"English (US)","flag":{"x":[1]}}],"defaultLanguage":"x"})J",
         {{"en-US", "English (US)"}}},
        // Arrays of the two values stand for the objects.
        {R"J([[["en-US","English (US)"],{"code":"uk-UA","displayName":"Українська"}],"en-US"])J", kTwo},
        // Nothing is checked about the content.
        {R"J({"languages":[],"defaultLanguage":""})J", {}},
        {R"J({"languages":[["",""],["",""]],"defaultLanguage":"zz"}  )J", {{"", ""}, {"", ""}}},
    };
    for (const auto& c : cases) {
        auto r = parse_languages_response(c.body);
        ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().full();
        EXPECT_EQ(r->languages, c.languages) << c.body;
    }
}

TEST(LanguagesReply, UnreadableForms) {
    for (const char* bad : {
             R"J({"languages":[]})J",                                                  // no defaultLanguage
             R"J({"languages":[],"defaultLanguage":null})J",
             R"J({"languages":[{"code":"en-US"},{"code":"de-DE","displayName":"D"}],"defaultLanguage":"x"})J",
             R"J({"languages":[{"code":"en-US","displayName":null}],"defaultLanguage":"x"})J",
             R"J({"languages":[{"Code":"en-US","displayName":"E"}],"defaultLanguage":"x"})J",  // case matters
             R"J({"languages":[{"code":"en-US","code":"de-DE","displayName":"E"}],"defaultLanguage":"x"})J",
             R"J({"languages":[],"languages":[],"defaultLanguage":"x"})J",
             R"J({"languages":{},"defaultLanguage":"x"})J",
             R"J({"languages":[["en-US"]],"defaultLanguage":"x"})J",
             R"J({"languages":[["en-US","E","x"]],"defaultLanguage":"x"})J",
             R"J([[],"x","y"])J",
             R"J({"languages":[],"defaultLanguage":"x"} [])J",
             R"J({"languages":[],"defaultLanguage":1})J",
             "",
             "null",
         })
        EXPECT_FALSE(parse_languages_response(bad).ok()) << bad;
}

TEST(LanguagesReply, FallbackList) {
    const std::vector<SpeechLanguage> expected = {{"ru-RU", "Russian (Russia)"},
                                                  {"en-US", "English (US)"},
                                                  {"en-GB", "English (UK)"},
                                                  {"de-DE", "German (Germany)"},
                                                  {"fr-FR", "French (France)"}};
    EXPECT_EQ(fallback_languages(), expected);
}

TEST_F(Languages, ServerListInItsOrder) {
    FakeHttpServer server(reply(200, R"J({"languages":[{"code":"en-US","displayName":"English (US)"},
        {"code":"uk-UA","displayName":"Українська"}],"defaultLanguage":"en-US"})J"));
    EXPECT_EQ(fetch_languages_from(server.origin()), kTwo);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/api/languages");
    EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
    EXPECT_THAT(log_.messages(), ::testing::ElementsAre("Fetching languages: " + server.origin() + "/api/languages",
                                                        "Loaded languages from API: 2"));
    EXPECT_EQ(warning(), "");
}

TEST_F(Languages, BaseAddressIsFollowedDirectlyByThePath) {
    FakeHttpServer server(reply(200, R"({"languages":[],"defaultLanguage":"ru-RU"})"));
    EXPECT_TRUE(fetch_languages_from(server.origin() + "/").empty());
    EXPECT_EQ(log_.count("Fetching languages: " + server.origin() + "//api/languages"), 1u);
    // The request goes to that address unchanged.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "//api/languages");
    EXPECT_EQ(log_.count("Loaded languages from API: 0"), 1u);
    EXPECT_EQ(warning(), "");
}

// The warning's {error} is the failure's outermost message alone, not its cause.
TEST_F(Languages, EveryFailureGivesTheFallbackListAndOneWarningWithItsOutermostMessage) {
    struct Case {
        FakeResponse response;
        const char* error;
    } cases[] = {{{500, "maintenance"}, "API returned error status: 500 Internal Server Error"},
                 {{404, ""}, "API returned error status: 404 Not Found"},
                 {{204, ""}, "Failed to parse languages response"},
                 {{200, R"J({"languages":[{"code":"en-US"}],"defaultLanguage":"x"})J"}, "Failed to parse languages response"},
                 {{200, "<html>"}, "Failed to parse languages response"},
                 // libcurl refuses these status lines unread: no answer came.
                 {{.body = "x", .status_line = "1000 Beyond"}, "Failed to fetch languages"},
                 {{.body = "x", .status_line = "099 Below"}, "Failed to fetch languages"}};
    for (const auto& c : cases) {
        log_.clear();
        FakeHttpServer server([&](const FakeRequest&) { return c.response; });
        EXPECT_EQ(fetch_languages_from(server.origin()), fallback_languages()) << c.response.status << c.response.body;
        EXPECT_EQ(warning(), c.error);
        EXPECT_EQ(log_.count(std::string("Failed to fetch languages from API, using fallback: ") + c.error), 1u);
    }
    // Port 9 refuses connections; the second is no address at all.
    for (const char* base : {"http://127.0.0.1:9", "no address"}) {
        log_.clear();
        EXPECT_EQ(fetch_languages_from(base), fallback_languages());
        EXPECT_EQ(warning(), "Failed to fetch languages");
        EXPECT_EQ(log_.count("Failed to fetch languages from API, using fallback: Failed to fetch languages"), 1u);
    }
}

// Codes and names are shown one row each in the picker: what a server puts in them cannot break
// a row or steer anything.
// The web API's address obeys the rule of every origin: plain http off this machine, or an
// address not in its own normal form, is never asked, not even through a proxy.
TEST_F(Languages, AddressOutsideTheOriginRuleIsNeverAsked) {
    FakeHttpServer proxy(reply(200, R"J({"languages":[{"code":"en-US","displayName":"English (US)"},
        {"code":"uk-UA","displayName":"Українська"}],"defaultLanguage":"en-US"})J"));
    setenv("http_proxy", proxy.origin().c_str(), 1);
    const std::string port = std::to_string(proxy.port());
    const std::string bases[] = {"http://api.example", "http://LOCALHOST:" + port, "http://u:p@127.0.0.1:" + port};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        log_.clear();
        EXPECT_EQ(fetch_languages_from(base), fallback_languages());
        EXPECT_EQ(warning(), "Failed to fetch languages");
    }
    unsetenv("http_proxy");
    EXPECT_EQ(proxy.request_count(), 0u);
}

TEST_F(Languages, NamesAndCodesArriveWithoutControlCharacters) {
    const std::pair<const char*, SpeechLanguage> cases[] = {
        {R"J({"code":"en-US","displayName":"English\n(US)"})J", {"en-US", "English (US)"}},
        {R"J({"code":"en\u001b[2J-US","displayName":"\u001b[31mRED\u0007"})J", {"en[2J-US", "[31mRED"}},
        {R"J({"code":"de-DE","displayName":"Deutsch\r\nforged\ttab\u0085\u2028x"})J", {"de-DE", "Deutsch forged tab  x"}},
        {R"J({"code":"fr-FR","displayName":"Fran\u00e7ais\u009b"})J", {"fr-FR", "Français"}},
    };
    for (const auto& [item, row] : cases) {
        SCOPED_TRACE(item);
        FakeHttpServer server(reply(200, std::string(R"({"languages":[)") + item + R"(],"defaultLanguage":"x"})"));
        const auto got = fetch_languages_from(server.origin());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, row.code);
        EXPECT_EQ(got[0].displayName, row.displayName);
    }
}

TEST_F(Languages, ConfiguredBaseAddress) {
    // The test configuration points the web API at a loopback port that refuses.
    EXPECT_EQ(fetch_languages(), fallback_languages());
    EXPECT_EQ(log_.count("Fetching languages: http://127.0.0.1:9/api/languages"), 1u);
}

TEST_F(Languages, ServerThatStopsMidwayGivesTheFallbackList) {
    FakeHttpServer silent([](const FakeRequest&) { return FakeResponse{.status = 200, .hold = true}; });
    EXPECT_EQ(fetch_languages_from(silent.origin(), milliseconds(300)), fallback_languages());
    EXPECT_EQ(warning(), "Failed to fetch languages");

    log_.clear();
    HeldReplyPeer half("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"languages\":[");
    EXPECT_EQ(fetch_languages_from(half.origin(), milliseconds(300)), fallback_languages());
    EXPECT_EQ(warning(), "Failed to parse languages response");
}

TEST_F(Languages, SilentServerHoldsTheCallerTenSecondsAtMost) {
    HeldReplyPeer half("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{");
    const auto start = steady_clock::now();
    EXPECT_EQ(fetch_languages_from(half.origin()), fallback_languages());
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(9900));
    // Generous: only a wait without any bound would come near it.
    EXPECT_LT(waited, milliseconds(30000));
}

// An error status is told as soon as it arrives: a body that stalls holds nothing back.
TEST_F(Languages, ErrorStatusIsNotReadPastItsHead) {
    HeldReplyPeer stalled("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 500\r\n\r\n{");
    const auto start = steady_clock::now();
    EXPECT_EQ(fetch_languages_from(stalled.origin(), std::chrono::minutes(1)), fallback_languages());
    // Generous: far below the request's own limit.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(warning(), "API returned error status: 500 Internal Server Error");
}

namespace {

// A list of `n` entries, padded with blanks after the value to `size` bytes when given.
std::string language_list(size_t n, size_t size = 0) {
    std::string body = R"({"languages":[)";
    for (size_t i = 0; i < n; ++i) body += (i ? "," : "") + std::string(R"(["c)") + std::to_string(i) + R"(","L"])";
    body += R"(],"defaultLanguage":"c0"})";
    if (body.size() < size) body.append(size - body.size(), ' ');
    return body;
}

}  // namespace

// A success's body is read up to 1 MiB and no further: a longer one, announced or not, fast or endless,
// is no answer (the road of a server that cannot be reached, the cause in the log); the time
// limit covers a slow body too.
TEST_F(Languages, BodyIsCappedAndTimedWhateverTheServerSends) {
    const std::string exactly_cap = language_list(2, kMaxResponseBody);
    ASSERT_EQ(exactly_cap.size(), 1024u * 1024u);
    struct Case {
        const char* name;
        FakeResponse response;
        const char* error;  // empty: the server's list
        bool cut_at_cap;
    } cases[] = {
        {"exactly 1 MiB", {.body = exactly_cap}, "", false},
        {"one byte over, announced", {.body = exactly_cap + " "}, "Failed to fetch languages", true},
        {"64 MiB of '[' at once", {.chunk = std::string(64 * 1024, '['), .chunk_count = 1024},
         "Failed to fetch languages", true},
        {"endless", {.body = "{\"languages\":[", .chunk = std::string(4096, ' ')}, "Failed to fetch languages", true},
        // An error's body is not read at all, so it meets no cap.
        {"error status with an endless body", {.status = 500, .chunk = std::string(4096, 'x')},
         "API returned error status: 500 Internal Server Error", false},
        {"error status with a body over the cap, announced", {.status = 503, .body = exactly_cap + " "},
         "API returned error status: 503 Service Unavailable", false},
        {"slow and endless", {.body = "{\"languages\":[", .chunk = " ", .chunk_interval = milliseconds(20)},
         "Failed to parse languages response", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        FakeHttpServer server([&](const FakeRequest&) { return c.response; });
        const auto start = steady_clock::now();
        // The slow one ends at its limit; the rest get one that a busy machine never reaches
        // before the body ends or passes the cap.
        const bool slow = *c.error && !c.cut_at_cap;
        const auto got = fetch_languages_from(server.origin(), milliseconds(slow ? 1500 : 15000));
        // Generous: without the limit the slow one would never end.
        EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
        if (*c.error) {
            EXPECT_EQ(got, fallback_languages());
        } else {
            EXPECT_EQ(got, (std::vector<SpeechLanguage>{{"c0", "L"}, {"c1", "L"}}));
        }
        // The warning shows the outer message; the cut is told on a line of its own.
        EXPECT_EQ(warning(), c.error);
        EXPECT_EQ(log_.count("Reply cut off at its size limit: " + server.origin() + "/api/languages (1048576 bytes)"),
                  c.cut_at_cap ? 1u : 0u);
    }
}

// Entries past the first 1000 are dropped with a warning that says how many.
TEST_F(Languages, AtMostAThousandEntriesAreKept) {
    struct Case {
        size_t sent;
        const char* dropped_warning;  // empty: none
    } cases[] = {{1000, ""}, {1001, "Language list too long, dropped 1 entries after the first 1000"},
                 {20000, "Language list too long, dropped 19000 entries after the first 1000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        log_.clear();
        FakeHttpServer server(reply(200, language_list(c.sent)));
        const auto got = fetch_languages_from(server.origin());
        ASSERT_EQ(got.size(), 1000u);
        EXPECT_EQ(got.front().code, "c0");
        EXPECT_EQ(got.back().code, "c999");
        EXPECT_EQ(log_.count("Loaded languages from API: 1000"), 1u);
        size_t warnings = 0;
        for (const auto& e : log_.events())
            if (e.level == log::Level::Warn && e.target == kTarget) ++warnings;
        EXPECT_EQ(warnings, *c.dropped_warning ? 1u : 0u);
        if (*c.dropped_warning) {
            EXPECT_EQ(log_.count(c.dropped_warning), 1u);
        }
    }
}

// A stop from the owner (another thread) ends a request that a server holds at once, and the
// fallback list comes back without a warning.
TEST_F(Languages, StopEndsARequestTheServerHolds) {
    FakeHttpServer silent([](const FakeRequest&) { return FakeResponse{.status = 200, .hold = true}; });
    std::stop_source owner;
    std::thread closer([&] {
        silent.wait_for_requests(1);
        owner.request_stop();
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(fetch_languages_from(silent.origin(), std::chrono::minutes(10), owner.get_token()), fallback_languages());
    // Generous: far below the request's own limit.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    closer.join();
    EXPECT_EQ(warning(), "");
}
