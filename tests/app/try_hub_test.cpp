// The hub of scripts/try as the program meets it: started as its own process, it names its
// address on its first line; the program's language request gets its list there, and the
// program's hub client, streaming audio, gets a canned sentence word by word as interim texts
// and then whole as a final text.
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

}  // namespace
}  // namespace zyq
