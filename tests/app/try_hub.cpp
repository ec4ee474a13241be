// A recognition hub to try the program with on one machine: the test hub on 127.0.0.1 that
// answers a recording with canned sentences while audio comes in, spoken a word at a time as a
// recogniser does: each new word shows the sentence so far as interim text, and the whole
// sentence then comes as a final text. At the same address it serves the web API's
// recognition-language list and takes the program's log export. Prints the API base address to
// give the program, then runs until it is ended.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_hub.h"

namespace {

const char* kLanguages = R"json({"languages":[
    {"code":"en-US","displayName":"English (US)"},{"code":"en-GB","displayName":"English (UK)"},
    {"code":"ru-RU","displayName":"Russian (Russia)"},{"code":"de-DE","displayName":"German (Germany)"},
    {"code":"fr-FR","displayName":"French (France)"},{"code":"es-ES","displayName":"Spanish (Spain)"}],
    "defaultLanguage":"en-US"})json";

std::vector<std::string> words_of(const std::string& sentence) {
    std::istringstream in(sentence);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    QCoreApplication app(argc, argv);  // the hub's thread runs a Qt event loop
    zyq::testing::TestHubOptions options;
    options.script = [](int) {
        zyq::testing::HubScript script;
        script.final_on_completion = false;
        return script;
    };
    // The log export goes here too, and is dropped.
    options.web_api = {{"GET /api/languages", kLanguages}, {"POST /ingest/otlp/v1/logs", ""}};
    zyq::testing::TestHub hub(options);
    if (hub.port() == 0) return 1;
    std::printf("%s\n", hub.base_url().c_str());
    std::fflush(stdout);

    const std::vector<std::string> sentences = {
        "hello from the test hub", "this text was pasted by voice", "one more sentence for you",
        "the quick brown fox jumps over the lazy dog"};
    size_t sentence = 0;
    size_t spoken = 0;  // words of the sentence shown so far
    int conn = 0;
    int seen_items = 0;
    for (;;) {
        std::this_thread::sleep_for(500ms);
        const auto conns = hub.connections();
        if (conns.empty() || conns.back().closed) continue;
        const auto& newest = conns.back();
        if (newest.conn != conn) {
            // A new stream (a new recording, or the end of a sentence): the words start over.
            conn = newest.conn;
            seen_items = newest.items;
            spoken = 0;
            continue;
        }
        // Only while audio still arrives.
        if (newest.items == seen_items) continue;
        seen_items = newest.items;
        const std::vector<std::string> words = words_of(sentences[sentence]);
        if (spoken < words.size()) {
            ++spoken;
            std::string so_far = words[0];
            for (size_t i = 1; i < spoken; ++i) so_far += " " + words[i];
            hub.send_interim(so_far);
        } else {
            hub.send_final(sentences[sentence]);
            sentence = (sentence + 1) % sentences.size();
            spoken = 0;
        }
    }
}
