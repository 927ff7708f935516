// First GetPluginFactory calls from several threads at once: one registration, and
// every caller returns only once it is complete.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "plarn/vst3/tests/vst3_bundle.hpp"

namespace plarn::vst3::testing {
namespace {

// The eight threads wait on one flag so that their calls overlap. Each one uses its factory at
// once with getClassInfo2, so a pointer handed out before class 0 was registered would show up as
// a failed result.
TEST(Vst3FactoryMt, ConcurrentFirstCallsAllSeeTheRegisteredFactory) {
    const Bundle& b = bundle();
    ASSERT_NE(b.get_factory, nullptr) << b.path << ": " << b.error;
    std::atomic<bool> go{false};
    std::array<tresult, 8> results{};
    std::array<IPluginFactory*, 8> factories{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            IPluginFactory* f = b.get_factory();
            factories[i] = f;
            PClassInfo2 info{};
            results[i] = vtbl_of<IPluginFactory3>(f)->getClassInfo2(f, 0, &info);
        });
    }
    go.store(true, std::memory_order_release);
    // Joining makes the plain writes to both arrays visible here, so the slots need no atomics.
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], kResultOk) << i;
        EXPECT_EQ(factories[i], factories[0]) << i;
    }
}

}  // namespace
}  // namespace plarn::vst3::testing
