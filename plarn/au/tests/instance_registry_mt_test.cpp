/*
 * Checks a registry that maps a runtime's address to its component's address, first on one thread
 * and then under contention. Claiming adds a pair, lookup finds it by the runtime, and release
 * frees its slot for reuse. The integers only supply distinct addresses; their values are never
 * read.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "plarn/au/au_notify.hpp"

namespace {

using plarn::au::AuInstanceRegistry;

TEST(InstanceRegistry, GrowsPastSixtyFourAndFindsEveryPair) {
    AuInstanceRegistry registry;
    std::vector<int> runtimes(150), components(150);
    for (std::size_t i = 0; i < runtimes.size(); ++i) ASSERT_TRUE(registry.claim(&runtimes[i], &components[i]));
    // 150 pairs need three blocks of 64, as two hold only 128, and 3 * 64 = 192.
    EXPECT_EQ(registry.slot_capacity(), 192u);
    for (std::size_t i = 0; i < runtimes.size(); ++i) EXPECT_EQ(registry.lookup(&runtimes[i]), &components[i]);
    registry.release(&runtimes[3]);
    EXPECT_EQ(registry.lookup(&runtimes[3]), nullptr);
    int again = 0;
    // The freed slot is reused before any new block.
    ASSERT_TRUE(registry.claim(&runtimes[3], &again));
    EXPECT_EQ(registry.lookup(&runtimes[3]), &again);
    EXPECT_EQ(registry.slot_capacity(), 192u);
    EXPECT_EQ(registry.lookup(nullptr), nullptr);
}

TEST(InstanceRegistry, ConcurrentOpensNeverShareASlot) {
    AuInstanceRegistry registry;
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::vector<std::vector<int>> runtimes(kThreads, std::vector<int>(kEach));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The partner is derived from the key, so a lookup that returns another thread's
                // pair is noticed. It is only compared, never read through.
                for (int& r : runtimes[static_cast<std::size_t>(t)]) ASSERT_TRUE(registry.claim(&r, &r + 1));
                for (int& r : runtimes[static_cast<std::size_t>(t)]) ASSERT_EQ(registry.lookup(&r), &r + 1);
                // The last round keeps its claims, so all 8 * 40 = 320 pairs can be checked after
                // the threads have joined.
                if (round + 1 < 20) {
                    for (int& r : runtimes[static_cast<std::size_t>(t)]) registry.release(&r);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto& list : runtimes) {
        for (int& r : list) EXPECT_EQ(registry.lookup(&r), &r + 1);
    }
}

}  // namespace
