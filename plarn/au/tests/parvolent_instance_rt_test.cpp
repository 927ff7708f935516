// The render path allocates nothing once reset has sized it.
#include <gtest/gtest.h>

#include "plarn/au/au_callbacks.hpp"
#include "plarn/au/libparvolent/parvolent_au_export.hpp"
#include "plarn/au/tests/au_fakes.hpp"
#include "plarn/au/tests/au_library.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;

constexpr std::uint32_t kInputGainL = 0x2D31A9;

TEST(ParvolentInstanceRt, ProcessAccessorsAndSysExInputAllocateNothing) {
    const AuCallbacks t = make_callbacks<parvolent::Parvolent>();
    void* instance = t.create();
    t.reset(instance, 512, 48000.0);
    const HostBuffers in = tone(512);
    HostBuffers out(2, 512);
    // A note-on at frame 0 and its note-off at frame 10. With the two parameter events at 64 and
    // 200, the block takes its event paths and not only plain audio.
    const AuMidiEvent midi[] = {{0, 0x90, 60, 100, 0}, {10, 0x80, 60, 0, 0}};
    const AuParamEvent params[] = {{64, kInputGainL, 1.5f}, {200, kInputGainL, -1.0f}};
    const AuTransport transport{1, 1, 0, 0, 4, 4, 120.0, 48000.0, 2.0, 0.0, 0.0, 0.0};
    const std::uint8_t body[] = {0x7D, 1, 2, 3};
    // One host cycle: the SysEx goes in before the block that consumes it, and outputs are fetched
    // afterwards. Audio buffers are created outside, so their allocations are not charged to the
    // block.
    const auto block = [&] {
        t.sysex_input(instance, 0, body, sizeof body);
        t.process(instance, in.in(), out.out(), 4, 2, 512, midi, 2, nullptr, 0, params, 2, &transport);
        AuMidiOutput m{};
        t.midi_output_get(instance, 0, &m);
        (void)t.midi_output_count(instance);
        (void)t.sysex_output_count(instance);
        UmpOutputPacket p{};
        (void)t.ump_output_count(instance, 2);
        t.ump_output_get(instance, 2, 0, &p);
    };
    // Warm-up blocks reach the engine's steady state (its lookahead sized).
    for (int i = 0; i < 4; ++i) block();
    // Counting starts only after the warm-up, and the count is read before destroy, so setup and
    // teardown stay out of it.
    const plarn::testing::AllocationScope scope;
    for (int i = 0; i < 16; ++i) block();
    EXPECT_EQ(scope.count(), 0u);
    t.destroy(instance);
}

TEST(ParvolentInstanceRt, NotifierPushesAllocateNothing) {
    auto instance = AuWrapperInstance<EmitterLogic>::create(&kSpyNotify);
    instance->reset(64, 48000.0);
    std::vector<float> l(64), r(64);
    float* outs[] = {l.data(), r.data()};
    // Reaches the logic inside the wrapper, so the test can set what the next block emits without
    // going through the host interface.
    auto& logic = instance->cell().instance.logic;
    logic.emit = 4;
    // One small block before counting, so anything set up on first use is not charged to the
    // pushes.
    instance->process(nullptr, outs, 0, 2, 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    const plarn::testing::AllocationScope scope;
    // The latency runs from 1 to 8 and is new in each block, so latency changes are measured
    // together with the emitted events.
    for (std::uint32_t latency = 1; latency < 9; ++latency) {
        logic.emit = 40;
        logic.next_latency = latency;
        instance->process(nullptr, outs, 0, 2, 64, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
