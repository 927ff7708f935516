// The notifier between a producing render thread and its own thread: no wake is
// lost, order holds, and stopping delivers what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "plarn/au/param_notifier.hpp"

namespace {

using plarn::au::HostNotify;
using plarn::au::ParamNotifier;

// Collects what the notifier delivers. The list is written on the notifier's thread while the test
// polls it, hence the mutex; the latency count is atomic and needs none.
struct Received {
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    std::atomic<int> latencies{0};
};


// The runtime pointer each callback gets is the Received given to start. That object is declared
// before the notifier in each test, so it outlives the notifier's thread.
const HostNotify kRecorder{
    [](void* runtime, std::uint32_t id, float) {
        auto* r = static_cast<Received*>(runtime);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->ids.push_back(id);
    },
    nullptr,
    nullptr,
    [](void* runtime) { static_cast<Received*>(runtime)->latencies.fetch_add(1); },
};

TEST(ParamNotifierMt, EveryChangeArrivesInOrderWhenTheProducerPaces) {
    Received received;
    auto notifier = ParamNotifier::start(&received, &kRecorder);
    ASSERT_NE(notifier, nullptr);
    // Ids are b * 8 + i, running from 0 to 15999 without gaps, so a single comparison with the
    // index finds loss, duplicates and reordering.
    constexpr std::uint32_t kBlocks = 2000;
    constexpr std::uint32_t kPerBlock = 8;
    std::thread render([&] {
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            bool pushed = false;
            for (std::uint32_t i = 0; i < kPerBlock; ++i) {
                // Retry a full queue: this test is about lost wakes, not drops.
                while (!notifier->push(b * kPerBlock + i, 0.0f)) std::this_thread::yield();
                pushed = true;
            }
            if (pushed) notifier->wake();
            // Raised for b = 0, 100, up to 1900, which is 20 times. Requests close together may
            // merge, hence the accepted range of 1 to 20.
            if (b % 100 == 0) notifier->raise_latency();
        }
    });
    render.join();
    // Without a stop, the last wake alone must bring everything out.
    for (int i = 0; i < 5000; ++i) {
        {
            // Polls for about five seconds at the least before giving up, holding the lock only
            // while it looks at the size.
            std::lock_guard<std::mutex> lock(received.mutex);
            if (received.ids.size() == kBlocks * kPerBlock) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After the stop nothing else writes the list, so it is read without the lock from here on.
    notifier->stop();
    ASSERT_EQ(received.ids.size(), kBlocks * kPerBlock);
    for (std::uint32_t i = 0; i < received.ids.size(); ++i) ASSERT_EQ(received.ids[i], i);
    EXPECT_GE(received.latencies.load(), 1);
    EXPECT_LE(received.latencies.load(), 20);
}

TEST(ParamNotifierMt, StopDeliversWhatWasQueuedAndNothingAfter) {
    Received received;
    auto notifier = ParamNotifier::start(&received, &kRecorder);
    ASSERT_NE(notifier, nullptr);
    // No wake follows these pushes, so the stop itself has to drain the queue.
    for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(notifier->push(i, 0.0f));
    notifier->stop();
    EXPECT_EQ(received.ids.size(), 100u);
    // The queue still accepts an entry after the stop, but nobody delivers it. Waking, stopping
    // again and destroying must neither hang nor deliver it.
    EXPECT_TRUE(notifier->push(1000, 0.0f));
    notifier->wake();
    notifier->stop();
    notifier.reset();
    EXPECT_EQ(received.ids.size(), 100u);
}

}  // namespace
