// Reference counts and constant strings used from several threads at once, as the
// notifier, editor and host threads share the strings a component hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core_foundation.hpp"

namespace {

// The string's count is 1 from its creation plus 1 from the array. The threads retain and release
// in pairs, so a final count other than 2 means that an update was lost.
TEST(CoreFoundationThreads, RetainsAndReleasesFromManyThreadsBalance) {
    const long live = platform::live_object_count();
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "shared", kCFStringEncodingUTF8);
    const void* one[] = {s};
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, one, 1, &kCFTypeArrayCallBacks);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([array] {
            for (int i = 0; i < 20000; ++i) {
                CFTypeRef v = CFRetain(CFArrayGetValueAtIndex(array, 0));
                CFRelease(v);
            }
        });
    }
    // The counts are only meaningful once no thread can still change them.
    for (auto& t : threads) t.join();
    EXPECT_EQ(platform::retain_count(s), 2);
    CFRelease(s);
    CFRelease(array);
    EXPECT_EQ(platform::live_object_count(), live);
}

TEST(CoreFoundationThreads, AConstantIsInternedOnceWhoeverAsksFirst) {
    std::atomic<int> ready{0};
    std::vector<CFStringRef> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until the eight threads have arrived, so that they ask for the constant as
            // nearly together as possible.
            while (ready.load() < 8) {
            }
            // Each thread writes its own slot of a vector that is already full size, so no lock is
            // needed.
            seen[static_cast<std::size_t>(t)] = CFSTR("interned from many threads");
        });
    }
    for (auto& t : threads) t.join();
    for (CFStringRef s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
