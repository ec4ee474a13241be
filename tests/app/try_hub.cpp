// A recognition hub to try the program with on one machine: the test hub on 127.0.0.1 that
// answers a recording with canned sentences, one every few seconds while audio comes in.
// Prints the API base address to give the program, then runs until it is ended.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/test_hub.h"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    QCoreApplication app(argc, argv);  // the hub's thread runs a Qt event loop
    zyq::testing::HubScript script;
    script.interim_every = 20;
    script.final_on_completion = false;
    zyq::testing::TestHub hub(script);
    std::printf("%s\n", hub.base_url().c_str());
    std::fflush(stdout);
    const std::vector<std::string> sentences = {
        "hello from the test hub", "this text was pasted by voice", "one more sentence for you",
        "the quick brown fox jumps over the lazy dog"};
    size_t next = 0;
    int seen_items = 0;
    for (;;) {
        std::this_thread::sleep_for(3s);
        auto conns = hub.connections();
        if (conns.empty() || conns.back().closed) continue;
        // Only while audio still arrives on the newest stream.
        if (conns.back().items == seen_items) continue;
        seen_items = conns.back().items;
        hub.send_final(sentences[next++ % sentences.size()]);
    }
}
