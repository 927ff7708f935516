/*
 * Drives a bounded queue first on one thread, to pin down its order, refusal, displacement and
 * ownership rules, then from several producers and consumers at once. The threaded tests push
 * tagged values and give each thread its own sink, so recording results needs no lock. After every
 * thread has joined, a shared checker merges the sinks and compares them with the full set of
 * values pushed. A lost, repeated or reordered value therefore shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plarn/core/bounded_queue.hpp"

namespace plarn {
namespace {

TEST(BoundedQueue, IsFirstInFirstOutAcrossManyLaps) {
    // Capacity 3 makes a lap of 4, so the stamps wrap with an unused index.
    BoundedQueue<int> q(3);
    int next_in = 0;
    int next_out = 0;
    for (int round = 0; round < 50; ++round) {
        // Bursts cycle through 1, 2 and 3, so the queue is filled to capacity every third round
        // and the start position shifts between rounds. Over 50 rounds that is 17 + 34 + 48 = 99
        // values.
        const int burst = round % 3 + 1;
        for (int i = 0; i < burst; ++i) ASSERT_FALSE(q.try_push(next_in++).has_value());
        EXPECT_EQ(q.size(), static_cast<std::size_t>(burst));
        // An empty optional compares unequal to any int, so a missing element fails here just as a
        // wrong one does.
        for (int i = 0; i < burst; ++i) ASSERT_EQ(q.try_pop(), next_out++);
        EXPECT_FALSE(q.try_pop().has_value());
        EXPECT_TRUE(q.empty());
    }
}

TEST(BoundedQueue, AFullQueueRefusesOrOverwritesTheOldest) {
    BoundedQueue<int> q(2);
    EXPECT_FALSE(q.try_push(1).has_value());
    EXPECT_FALSE(q.try_push(2).has_value());
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.try_push(3), 3) << "refused values come back";

    // The contents go from {1, 2} to {2, 4} to {4, 5}: each forced push hands back the oldest
    // element and puts the new one at the tail. The refused 3 leaves no trace in this sequence.
    EXPECT_EQ(q.force_push(4), 1);
    EXPECT_EQ(q.force_push(5), 2);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.try_pop(), 4);
    EXPECT_FALSE(q.force_push(6).has_value()) << "no displacement while there is room";
    EXPECT_EQ(q.try_pop(), 5);
    EXPECT_EQ(q.try_pop(), 6);
    EXPECT_FALSE(q.try_pop().has_value());
}

// With a single slot the oldest element is also the newest, so a forced push has to swap 1 for 2
// while a plain push still refuses and leaves 2 in place.
TEST(BoundedQueue, CapacityOneOverwritesItsOnlyElement) {
    BoundedQueue<int> q(1);
    EXPECT_FALSE(q.force_push(1).has_value());
    EXPECT_EQ(q.force_push(2), 1);
    EXPECT_EQ(q.try_push(3), 3);
    EXPECT_EQ(q.try_pop(), 2);
    EXPECT_FALSE(q.try_pop().has_value());
}

TEST(BoundedQueue, OwnsItsElementsAndReleasesThemWhenDestroyed) {
    auto tracked = std::make_shared<int>(0);
    {
        BoundedQueue<std::shared_ptr<int>> q(4);
        q.try_push(tracked);
        q.try_push(tracked);
        q.force_push(tracked);
        // One reference is held by the local and three by the queue. Dropping the popped optional
        // at the end of its statement brings the count to 3, and leaving the scope with two
        // elements still queued must bring it to 1.
        EXPECT_EQ(tracked.use_count(), 4);
        q.try_pop();
        EXPECT_EQ(tracked.use_count(), 3);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(BoundedQueue, ZeroCapacityIsRejected) {
    EXPECT_THROW(BoundedQueue<int>(0), std::invalid_argument);
}

// Values carry their producer and a per-producer sequence number.
constexpr std::uint64_t encode(std::uint64_t producer, std::uint64_t seq) { return producer << 32 | seq; }

struct Received {
    // Kept in arrival order; the per-producer check depends on it, so a sink must not be sorted
    // before it is checked.
    std::vector<std::uint64_t> values;
};

// Each sink must hold every producer's values in increasing order, and all sinks
// together every value exactly once.
void expect_each_value_once(const std::vector<Received>& sinks, std::size_t producers, std::uint64_t per_producer) {
    // The ASSERT macros leave this function but not the calling test, so a caller should have
    // nothing after the call that relies on it having passed.
    std::vector<std::uint64_t> all;
    for (const auto& sink : sinks) {
        std::vector<std::uint64_t> last(producers, 0);
        // Sequence numbers start at 0, the same as the initial entry in last, so the first value
        // from a producer has to skip the strict comparison. Gaps are allowed, because other sinks
        // may hold the values in between.
        std::vector<bool> seen_any(producers, false);
        for (std::uint64_t v : sink.values) {
            const std::size_t p = v >> 32;
            const std::uint64_t seq = v & 0xFFFFFFFFu;
            // Must precede the lookups below, which use p as an index.
            ASSERT_LT(p, producers);
            if (seen_any[p]) {
                ASSERT_GT(seq, last[p]) << "order broken for producer " << p;
            }
            seen_any[p] = true;
            last[p] = seq;
        }
        all.insert(all.end(), sink.values.begin(), sink.values.end());
    }
    std::sort(all.begin(), all.end());
    // Checked before indexing, since a short list would be read past its end below.
    ASSERT_EQ(all.size(), producers * per_producer);
    for (std::size_t p = 0; p < producers; ++p) {
        for (std::uint64_t s = 0; s < per_producer; ++s) {
            // The producer sits in the high 32 bits, so sorting groups by producer and then by
            // sequence. With 20000 values each, producer 2's value 5 belongs at index 40005. A
            // duplicate paired with a loss keeps the size right but breaks the match here.
            ASSERT_EQ(all[p * per_producer + s], encode(p, s));
        }
    }
}

TEST(BoundedQueueConcurrency, EveryPushedValueIsPoppedExactlyOnce) {
    constexpr std::size_t kProducers = 4;
    constexpr std::size_t kConsumers = 4;
    constexpr std::uint64_t kPerProducer = 20000;
    // Room for 64 against 80000 values in total, so producers can run into a full queue and
    // consumers into an empty one.
    BoundedQueue<std::uint64_t> q(64);
    std::atomic<std::size_t> producers_left{kProducers};
    // Sized before any thread starts and not resized afterwards, so each consumer can append to
    // its own element without a lock. The main thread reads them after the joins.
    std::vector<Received> sinks(kConsumers);

    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint64_t s = 0; s < kPerProducer; ++s) {
                std::uint64_t v = encode(p, s);
                // A refusal returns the value, which is offered again until it is accepted. The
                // next sequence number waits for that, which keeps each producer's values in
                // order.
                while (auto refused = q.try_push(v)) {
                    v = *refused;
                    std::this_thread::yield();
                }
            }
            // Comes after this producer's last accepted push, so a count of zero means no more
            // values can arrive.
            producers_left.fetch_sub(1);
        });
    }
    for (std::size_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            for (;;) {
                // After a failed pop the producer count is read before emptiness. In the reverse
                // order, a producer could push its last value and finish between the two checks,
                // and the consumer would leave with that value still queued.
                if (auto v = q.try_pop()) {
                    sinks[c].values.push_back(*v);
                } else if (producers_left.load() == 0 && q.empty()) {
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    expect_each_value_once(sinks, kProducers, kPerProducer);
}

TEST(BoundedQueueConcurrency, OverwritingProducersLoseNothingUnaccounted) {
    constexpr std::size_t kProducers = 4;
    constexpr std::size_t kConsumers = 2;
    constexpr std::uint64_t kPerProducer = 20000;
    // Eight slots for 80000 values make displacement likely, and consumers compete with the forced
    // pushes for the head.
    BoundedQueue<std::uint64_t> q(8);
    std::atomic<std::size_t> producers_left{kProducers};
    // Sinks 0..kConsumers-1 are the consumers, then one per producer for the
    // values it displaced, then what was left in the queue.
    std::vector<Received> sinks(kConsumers + kProducers + 1);

    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            // With two consumers, producers 0 to 3 use sinks 2 to 5, and sink 6 takes the
            // leftovers. The reference stays valid because the vector is not resized.
            Received& displaced = sinks[kConsumers + p];
            for (std::uint64_t s = 0; s < kPerProducer; ++s) {
                if (auto old = q.force_push(encode(p, s))) displaced.values.push_back(*old);
            }
            producers_left.fetch_sub(1);
        });
    }
    for (std::size_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            // Stops as soon as the producers are done, without draining. Up to eight values may
            // remain, and the main thread collects them after the joins.
            while (producers_left.load() != 0) {
                if (auto v = q.try_pop()) sinks[c].values.push_back(*v);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(q.size(), 8u);
    while (auto v = q.try_pop()) sinks.back().values.push_back(*v);

    // A producer's displaced values are heads taken one after another, so they keep
    // queue order just as the consumers' values do.
    expect_each_value_once(sinks, kProducers, kPerProducer);
}

}  // namespace
}  // namespace plarn
