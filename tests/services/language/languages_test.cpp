// The recognition-language list: reply forms, the fallback list and the time bound.
#include <gmock/gmock.h>

#include <chrono>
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

TEST(LanguagesReply, FallbackListAndItems) {
    const std::vector<SpeechLanguage> expected = {{"ru-RU", "Russian (Russia)"},
                                                  {"en-US", "English (US)"},
                                                  {"en-GB", "English (UK)"},
                                                  {"de-DE", "German (Germany)"},
                                                  {"fr-FR", "French (France)"}};
    EXPECT_EQ(fallback_languages(), expected);
    EXPECT_EQ(to_item(kTwo[1]), (LanguageItem{"uk-UA", QStringLiteral("Українська")}));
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
    // Qt's HTTP client sends the path with its doubled slash folded into one.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/languages");
    EXPECT_EQ(log_.count("Loaded languages from API: 0"), 1u);
    EXPECT_EQ(warning(), "");
}

TEST_F(Languages, EveryFailureGivesTheFallbackListAndOneWarning) {
    struct Case {
        int status;
        const char* body;
        const char* error;
    } cases[] = {{500, "maintenance", "API returned error status: 500 Internal Server Error"},
                 {404, "", "API returned error status: 404 Not Found"},
                 {204, "", "Failed to parse languages response"},
                 {200, R"J({"languages":[{"code":"en-US"}],"defaultLanguage":"x"})J", "Failed to parse languages response"},
                 {200, "<html>", "Failed to parse languages response"}};
    for (const auto& c : cases) {
        log_.clear();
        FakeHttpServer server(reply(c.status, c.body));
        EXPECT_EQ(fetch_languages_from(server.origin()), fallback_languages()) << c.status << c.body;
        EXPECT_EQ(warning(), c.error);
        EXPECT_EQ(log_.count(std::string("Failed to fetch languages from API, using fallback: ") + c.error), 1u);
    }
    log_.clear();
    // Port 9 refuses connections.
    EXPECT_EQ(fetch_languages_from("http://127.0.0.1:9"), fallback_languages());
    EXPECT_EQ(warning(), "Failed to fetch languages");
    log_.clear();
    EXPECT_EQ(fetch_languages_from("no address"), fallback_languages());
    EXPECT_EQ(warning(), "Failed to fetch languages");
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

TEST_F(Languages, StopEndsTheWaitWithoutAWarning) {
    FakeHttpServer silent([](const FakeRequest&) { return FakeResponse{.status = 200, .hold = true}; });
    std::stop_source stop;
    std::jthread stopper([&] {
        silent.wait_for_requests(1);
        stop.request_stop();
    });
    const auto start = steady_clock::now();
    EXPECT_EQ(fetch_languages_from(silent.origin(), milliseconds(60000), stop.get_token()), fallback_languages());
    // Far below the limit: only a wait that ignores the stop would come near it.
    EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
    EXPECT_EQ(warning(), "");
}
