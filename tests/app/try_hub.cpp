// A recognition hub to try the program with on one machine: the test hub on 127.0.0.1 that
// answers a recording with canned sentences while audio comes in, spoken a word at a time as a
// recogniser does: each new word shows the sentence so far as interim text, and the whole
// sentence then comes as a final text. When the program ends a stream (the end of a sentence,
// or the end of the recording), the sentence so far comes as a final text, the hub completes
// the stream, and the next stream goes on with the next sentence. At the same address it
// serves the web API's recognition-language list and takes the program's log export. Prints
// the API base address to give the program, then runs until it is ended.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_hub.h"

namespace {

using namespace std::chrono_literals;
using zyq::testing::HubVoice;

const char* kLanguages = R"json({"languages":[
    {"code":"en-US","displayName":"English (US)"},{"code":"en-GB","displayName":"English (UK)"},
    {"code":"ru-RU","displayName":"Russian (Russia)"},{"code":"de-DE","displayName":"German (Germany)"},
    {"code":"fr-FR","displayName":"French (France)"},{"code":"es-ES","displayName":"Spanish (Spain)"}],
    "defaultLanguage":"en-US"})json";

const std::vector<std::string> kSentences = {
    "hello from the test hub", "this text was pasted by voice", "one more sentence for you",
    "the quick brown fox jumps over the lazy dog"};

// A word every half second while audio comes; the whole sentence half a second after its last word.
constexpr auto kWordPace = 500ms;

std::vector<std::string> words_of(const std::string& sentence) {
    std::istringstream in(sentence);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The first `count` words of a sentence.
std::string first_words(const std::string& sentence, size_t count) {
    const std::vector<std::string> words = words_of(sentence);
    std::string out;
    for (size_t i = 0; i < count && i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
}

// Runs on the hub's thread only.
class CannedSpeech : public HubVoice {
public:
    std::optional<Line> on_item(int conn) override {
        const auto now = std::chrono::steady_clock::now();
        auto [it, fresh] = streams_.try_emplace(conn, Stream{now});
        Stream& s = it->second;
        if (fresh || now - s.last_word < kWordPace) return std::nullopt;
        s.last_word = now;
        // A stream takes the next sentence with its first word, so that a sentence that another
        // stream has left unfinished is never spoken again.
        if (!s.sentence) s.sentence = next_sentence_++ % kSentences.size();
        const std::string& sentence = kSentences[*s.sentence];
        if (s.spoken < words_of(sentence).size()) return Line{false, first_words(sentence, ++s.spoken)};
        s.sentence.reset();
        s.spoken = 0;
        return Line{true, sentence};
    }

    std::optional<std::string> on_completion(int conn) override {
        const auto it = streams_.find(conn);
        if (it == streams_.end()) return std::nullopt;
        const Stream s = it->second;
        streams_.erase(it);
        if (!s.sentence || s.spoken == 0) return std::nullopt;
        return first_words(kSentences[*s.sentence], s.spoken);
    }

private:
    struct Stream {
        std::chrono::steady_clock::time_point last_word;
        std::optional<size_t> sentence{};  // index into kSentences, while one is being spoken
        size_t spoken = 0;                 // its words said so far
    };
    std::map<int, Stream> streams_;
    size_t next_sentence_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto voice = std::make_shared<CannedSpeech>();
    zyq::testing::TestHubOptions options;
    options.script = [voice](int) {
        zyq::testing::HubScript script;
        script.voice = voice;
        return script;
    };
    // The log export goes here too, and is dropped.
    options.web_api = {{"GET /api/languages", kLanguages}, {"POST /ingest/otlp/v1/logs", ""}};
    zyq::testing::TestHub hub(options);
    if (hub.port() == 0) return 1;
    std::printf("%s\n", hub.base_url().c_str());
    std::fflush(stdout);
    return app.exec();
}
