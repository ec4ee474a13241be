// The receive an owner can end: a stop request wakes it while senders live on.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include "concurrency/channel.h"

namespace zyq {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

TEST(ChannelStop, StopRequestEndsAWaitWhileSendersLive) {
    auto [tx, rx] = channel<int>();
    auto [seen_tx, seen_rx] = channel<std::optional<int>>();
    std::jthread waiter([&rx, seen = std::move(seen_tx)](std::stop_token stop) mutable {
        for (;;) {
            std::optional<int> v = rx.recv(stop);
            seen.send(v);
            if (!v) return;
        }
    });
    tx.send(1);
    EXPECT_EQ(seen_rx.recv_for(kBound), std::optional<std::optional<int>>(1));
    // The waiter is blocked again with `tx` alive: only the stop request can wake it.
    waiter.request_stop();
    auto last = seen_rx.recv_for(kBound);
    ASSERT_TRUE(last.has_value()) << "the stop request did not wake the receive";
    EXPECT_EQ(*last, std::nullopt);
    waiter.join();
    EXPECT_TRUE(tx.send(2));
}

TEST(ChannelStop, StoppedReceiveLeavesQueuedValues) {
    auto [tx, rx] = channel<int>();
    std::stop_source stop;
    stop.request_stop();
    tx.send(7);
    EXPECT_EQ(rx.recv(stop.get_token()), std::nullopt);
    EXPECT_EQ(rx.try_recv(), 7);
    // Without a stop request it is the plain receive: the end of the senders ends it.
    tx.reset();
    EXPECT_EQ(rx.recv(std::stop_token()), std::nullopt);
}

}  // namespace
}  // namespace zyq
