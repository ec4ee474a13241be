// The hub of scripts/try as the program meets it: started as its own process, it names its
// address on its first line; the program's language request gets its list there, and the
// program's hub client, streaming audio, gets a canned sentence word by word as interim texts
// and then whole as a final text. A stream the client ends gets the sentence so far as a final
// text and is completed by the hub; the next stream goes on with the next sentence.
#include <gmock/gmock.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <thread>

#include "services/language/languages.h"
#include "services/signalr/hub_client.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace zyq {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

class TryHub : public ::testing::Test {
protected:
    void SetUp() override {
        testing::end_with_test(hub_);
        hub_.start(qEnvironmentVariable("ZYQ_BINARY_DIR") + "/try_hub", {});
        ASSERT_TRUE(hub_.waitForStarted(10000));
        while (!hub_.canReadLine() && hub_.waitForReadyRead(10000)) {}
        base_url_ = QString::fromUtf8(hub_.readLine()).trimmed().toStdString();
        ASSERT_THAT(base_url_, StartsWith("http://127.0.0.1:"));
    }
    void TearDown() override {
        hub_.kill();
        hub_.waitForFinished(10000);
    }

    QProcess hub_;
    std::string base_url_;
};

TEST_F(TryHub, ServesTheLanguageList) {
    auto& log = testing::LogCapture::install();
    const auto languages = language::fetch_languages_from(base_url_);
    EXPECT_TRUE(log.has("Loaded languages from API: 6"));
    ASSERT_EQ(languages.size(), 6u);
    EXPECT_EQ(languages[0].code, "en-US");
    EXPECT_EQ(languages[0].displayName, "English (US)");
    EXPECT_NE(languages, language::fallback_languages());
}

TEST_F(TryHub, SpeaksASentenceWordByWordWhileAudioComes) {
    auto streams = signalr::connect_signalr({"ws" + base_url_.substr(4) + "/VoiceHub", std::nullopt}, "en-US", 5000);
    ASSERT_TRUE(streams) << streams.error().full();
    std::vector<std::string> interims;
    std::string final_text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (final_text.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(streams->chunks.send(signalr::AudioChunk(3200, 0)));  // 100 ms of silence
        std::this_thread::sleep_for(100ms);
        while (auto ev = streams->events.try_recv()) {
            if (auto* r = std::get_if<signalr::Recognizing>(&*ev)) interims.push_back(r->text);
            if (auto* r = std::get_if<signalr::Recognized>(&*ev)) final_text = r->text;
        }
    }
    EXPECT_EQ(final_text, "hello from the test hub");
    // Every word as it comes: the sentence so far, one word more each time.
    EXPECT_EQ(interims, (std::vector<std::string>{"hello", "hello from", "hello from the", "hello from the test",
                                                  "hello from the test hub"}));
}

// The end of a sentence and the end of a recording end the stream alike: the client drops its
// chunk sender and reads on until the hub has finished.
TEST_F(TryHub, EndsAStreamWithTheSentenceSoFarAndGoesOnWithTheNext) {
    auto& log = testing::LogCapture::install();
    const std::string url = "ws" + base_url_.substr(4) + "/VoiceHub";
    auto first = signalr::connect_signalr({url, std::nullopt}, "en-US", 5000);
    ASSERT_TRUE(first) << first.error().full();
    std::vector<std::string> interims;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (interims.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(first->chunks.send(signalr::AudioChunk(3200, 0)));
        std::this_thread::sleep_for(100ms);
        while (auto ev = first->events.try_recv()) {
            if (auto* r = std::get_if<signalr::Recognizing>(&*ev)) interims.push_back(r->text);
            ASSERT_FALSE(std::holds_alternative<signalr::Recognized>(*ev)) << "the sentence ended by itself";
        }
    }
    ASSERT_GE(interims.size(), 2u);

    first->chunks.reset();
    std::vector<std::string> finals;
    while (auto ev = first->events.recv_for(30s)) {
        if (auto* r = std::get_if<signalr::Recognizing>(&*ev)) interims.push_back(r->text);
        if (auto* r = std::get_if<signalr::Recognized>(&*ev)) finals.push_back(r->text);
    }
    EXPECT_TRUE(first->events.finished());
    // Every word shown comes as the final text, at once: the hub has completed the stream.
    EXPECT_EQ(finals, std::vector<std::string>{interims.back()});
    EXPECT_THAT(interims.back(), StartsWith("hello from"));
    EXPECT_FALSE(log.mentions("Hub did not end the stream"));

    // The next stream speaks the next sentence rather than the same one over again.
    auto second = signalr::connect_signalr({url, std::nullopt}, "en-US", 5000);
    ASSERT_TRUE(second) << second.error().full();
    std::optional<std::string> next;
    while (!next && std::chrono::steady_clock::now() < deadline + 30s) {
        ASSERT_TRUE(second->chunks.send(signalr::AudioChunk(3200, 0)));
        std::this_thread::sleep_for(100ms);
        while (auto ev = second->events.try_recv())
            if (auto* r = std::get_if<signalr::Recognizing>(&*ev)) next = r->text;
    }
    EXPECT_EQ(next, "this");
}

}  // namespace
}  // namespace zyq
