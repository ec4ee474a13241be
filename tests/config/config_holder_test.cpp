// The process-wide holder. Each test runs in a process of its own, so the holder starts empty.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/log_capture.h"

using namespace zyq;

namespace {

// The holder keeps the first record it is given: the second set, with another base_url, changes
// nothing, and every get_config returns a reference to that one stored record.
TEST(ConfigHolder, SecondSetLeavesTheHeldRecord) {
    unsetenv("ZYQ_CONFIG");
    ASSERT_FALSE(config::global_config_loaded());
    auto first = config::load_config();
    ASSERT_TRUE(first.ok());
    config::set_global_config(first.value());
    config::Config other = first.value();
    other.api.base_url = "https://other.example";
    config::set_global_config(other);
    EXPECT_EQ(config::get_config().api.base_url, first->api.base_url);
    // Readers share one record.
    EXPECT_EQ(&config::get_config(), &config::get_config());
}

// Eight threads spin until go is set, so their first get_config calls overlap. All of them must
// get the same address, and the log must show one loading message, so the lazy load ran once.
TEST(ConfigHolder, ConcurrentFirstReadsLoadOnce) {
    unsetenv("ZYQ_CONFIG");
    setenv("ZYQ_ENV", "dev", 1);
    auto& log = zyq::testing::LogCapture::install();
    std::atomic<bool> go{false};
    std::vector<const config::Config*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &config::get_config();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);

    int loading = 0;
    bool build_env_prod = false;
    for (const auto& m : log.messages()) {
        // rfind at position 0 is a prefix test. ZYQ_ENV=dev gives the Development name, while the
        // embedded build configuration still reports prod.
        if (m.rfind("Loading configuration: Development, build=prod", 0) == 0) ++loading;
        if (m == "Loaded embedded config: prod") build_env_prod = true;
    }
    EXPECT_EQ(loading, 1);
    EXPECT_TRUE(build_env_prod);
}

}  // namespace
