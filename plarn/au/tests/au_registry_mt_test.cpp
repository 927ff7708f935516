// Instances opened and closed on several threads while their runtimes' notifier
// threads report latency changes: every notification names a live instance of the
// host's, and one for a closing instance reaches nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;

constexpr AudioUnitParameterID kLookahead = 0x1D2113;

TEST(AuRegistryMt, OpensClosesAndNotificationsOnManyThreads) {
    std::mutex mutex;
    std::set<AudioUnit> ever_opened;
    host_events().clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                std::vector<std::unique_ptr<TestHost>> hosts;
                for (int i = 0; i < 12; ++i) {
                    auto host = std::make_unique<TestHost>();
                    ASSERT_EQ(host->open_status(), noErr);
                    ASSERT_EQ(host->initialize(), noErr);
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        ever_opened.insert(host->unit());
                    }
                    ASSERT_EQ(host->set_parameter(kLookahead, static_cast<float>(1 + (t + round + i) % 6)), noErr);
                    MonoBuffers out(2, 64, true);
                    ASSERT_EQ(host->render(64, out.list()), noErr);
                    hosts.push_back(std::move(host));
                }
                // Closed while their notifiers may still be reporting.
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto events = host_events().taken();
    EXPECT_FALSE(events.empty());
    for (const AudioUnitEvent& e : events) {
        EXPECT_EQ(e.mEventType, kAudioUnitEvent_PropertyChange);
        EXPECT_EQ(e.mArgument.mProperty.mPropertyID, kAudioUnitProperty_Latency);
        EXPECT_EQ(ever_opened.count(e.mArgument.mProperty.mAudioUnit), 1u);
    }
    // Nothing more arrives once every instance is closed.
    const std::size_t settled = events.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(host_events().taken().size(), settled);
}

}  // namespace
