// The render-notify list changes on other threads while the render thread copies it
// under its sequence counter, and two threads fill the MIDI queue at once: no torn
// entry is ever called, and nothing is written past an array.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plarn/au/tests/support/au_test_host.hpp"

namespace {

using namespace plarn::au::testing;

constexpr std::uint32_t kMagic = 0x51A7E;

struct Counter {
    std::uint32_t magic = kMagic;
    std::atomic<int> calls{0};
};

std::atomic<int> g_torn{0};

OSStatus count(void* ref_con, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
               AudioBufferList*) {
    auto* c = static_cast<Counter*>(ref_con);
    if (c == nullptr || c->magic != kMagic || (*flags != 0x4 && *flags != 0x8)) g_torn.fetch_add(1);
    else c->calls.fetch_add(1, std::memory_order_relaxed);
    return noErr;
}
OSStatus count_other(void* ref_con, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                     UInt32 frames, AudioBufferList* data) {
    return count(ref_con, flags, ts, bus, frames, data);
}

TEST(AuRenderNotifyMt, WritersOnOtherThreadsNeverTearWhatTheRenderThreadCalls) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.initialize(), noErr);
    Counter steady;
    ASSERT_EQ(host.add_render_notify(&count, &steady), noErr);
    std::vector<Counter> churn(15);  // with the steady entry, both writers fit in 32
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            AURenderCallback proc = w == 0 ? &count : &count_other;
            while (!done.load()) {
                for (auto& c : churn) EXPECT_EQ(host.add_render_notify(proc, &c), noErr);
                for (auto& c : churn) EXPECT_EQ(host.remove_render_notify(proc, &c), noErr);
            }
        });
    }
    MonoBuffers out(2, 64, true);
    int renders = 0;
    for (; renders < 3000; ++renders) {
        out.rearm();
        ASSERT_EQ(host.render(64, out.list()), noErr);
    }
    done.store(true);
    for (auto& t : writers) t.join();
    EXPECT_EQ(g_torn.load(), 0);
    // Every render either called the steady entry twice or skipped a list that kept
    // changing; the list it ends with is exactly the steady entry.
    EXPECT_LE(steady.calls.load(), 2 * renders);
    const int before = steady.calls.load();
    int churned = 0;
    for (auto& c : churn) churned += c.calls.load();
    out.rearm();
    ASSERT_EQ(host.render(64, out.list()), noErr);
    EXPECT_EQ(steady.calls.load(), before + 2);
    int after = 0;
    for (auto& c : churn) after += c.calls.load();
    EXPECT_EQ(after, churned);
}

TEST(AuRenderNotifyMt, TwoThreadsFillingTheMidiQueueStayInsideIt) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    ASSERT_EQ(host.initialize(), noErr);
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s) {
        senders.emplace_back([&] {
            for (int i = 0; i < 400; ++i) EXPECT_EQ(host.midi(0x90, 60, 100, static_cast<UInt32>(i)), noErr);
        });
    }
    for (auto& t : senders) t.join();
    MonoBuffers out(2, 64, true);
    EXPECT_EQ(host.render(64, out.list()), noErr);
}

}  // namespace
