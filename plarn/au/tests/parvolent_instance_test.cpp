// The product's wrapper instance driven through its table, where a test needs to
// see inside (the state queue, the prepared size).
#include <gtest/gtest.h>

#include "plarn/au/au_callbacks.hpp"
#include "plarn/au/libparvolent/parvolent_au_export.hpp"
#include "plarn/au/tests/au_library.hpp"

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;
using Instance = AuWrapperInstance<parvolent::Parvolent>;

constexpr std::uint32_t kInputGainL = 0x2D31A9;

// Builds the table from the template inside the test, so the opaque handle can be cast back to its
// real type and inspected. The table must be declared before the instance, which is made through
// it.
struct Rig {
    const AuCallbacks t = make_callbacks<parvolent::Parvolent>();
    Instance* instance = created(t);
    static Instance* created(const AuCallbacks& table) {
        void* made = table.create();
        // Runs inside a member initializer, where a failed ASSERT could not end the test, so a
        // null handle ends the process instead.
        if (made == nullptr) std::abort();
        return static_cast<Instance*>(made);
    }
    ~Rig() { t.destroy(instance); }
    // Takes a copy before the buffer goes back to its owner; the returned bytes stay valid on
    // their own.
    std::vector<std::uint8_t> save() const {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        t.save_state(instance, &data, &length);
        std::vector<std::uint8_t> bytes(data, data + length);
        t.free_state(data, length);
        return bytes;
    }
};

TEST(ParvolentInstance, SilentBeforeResetWithTheStateLeftQueued) {
    Rig rig;
    const auto saved = rig.save();
    rig.t.load_state(rig.instance, saved.data(), static_cast<std::uint32_t>(saved.size()));
    // Loading only queues the state; it is for a later block to pick up.
    EXPECT_TRUE(rig.instance->state_waiting());
    const HostBuffers in = tone(256);
    HostBuffers out(2, 256, 1.0f);
    run(rig.t, rig.instance, in, out, 256);
    EXPECT_TRUE(out.silent());
    // An unprepared instance writes silence and does not touch the queue, so the state still waits
    // for a block after reset.
    EXPECT_TRUE(rig.instance->state_waiting());
    EXPECT_FALSE(rig.instance->prepared());
}

TEST(ParvolentInstance, ResetPreparesAtLeast1024AndLongerBlocksAreSilent) {
    Rig rig;
    rig.t.reset(rig.instance, 256, 48000.0);
    // The larger of the requested 256 and the floor of 1024.
    EXPECT_EQ(rig.instance->max_frames(), 1024u);
    {
        const HostBuffers in = tone(1024);
        HostBuffers out(2, 1024);
        run(rig.t, rig.instance, in, out, 1024);
        EXPECT_FALSE(out.silent());
    }
    const auto saved = rig.save();
    rig.t.load_state(rig.instance, saved.data(), static_cast<std::uint32_t>(saved.size()));
    // An ASSERT, because the last check means something only if a state really was waiting before
    // the long block.
    ASSERT_TRUE(rig.instance->state_waiting());
    const HostBuffers in = tone(2000);
    HostBuffers out(2, 2000, 1.0f);
    run(rig.t, rig.instance, in, out, 2000);
    EXPECT_TRUE(out.silent());
    // Unlike a block before reset, one that is too long still takes the queued state although its
    // output is silent.
    EXPECT_FALSE(rig.instance->state_waiting());
}

TEST(ParvolentInstance, ParameterEventPastTheBlockEndLandsOnItsLastFrame) {
    Rig rig;
    rig.t.reset(rig.instance, 512, 48000.0);
    // Frame 5000 lies far outside the 512-frame block. Were that event dropped, the value would
    // stay at the 2.0 set at frame 100.
    const AuParamEvent events[] = {{100, kInputGainL, 2.0f}, {5000, kInputGainL, 4.0f}};
    const HostBuffers in = tone(512);
    HostBuffers out(2, 512);
    run(rig.t, rig.instance, in, out, 512, events, 2);
    EXPECT_EQ(rig.t.get_param(rig.instance, kInputGainL), 4.0);
}

TEST(ParvolentInstance, NullArraysAndExtraChannels) {
    Rig rig;
    rig.t.reset(rig.instance, 512, 48000.0);
    // Counts without arrays are empty, not a crash.
    rig.t.process(rig.instance, nullptr, nullptr, 4, 2, 512, nullptr, 3, nullptr, 2, nullptr, 5, nullptr);
    // Six host outputs where the product has two: the four extra are zeroed.
    const HostBuffers in = tone(512);
    HostBuffers out(6, 512, 1.0f);
    // A host may leave single channels unconnected. This one must be skipped, and its buffer keeps
    // the 1.0 fill as proof.
    out.pointers[3] = nullptr;
    rig.t.process(rig.instance, in.in(), out.out(), 4, 6, 512, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    // Channel 3 is left out because its pointer is null; channels 0 and 1 belong to the product.
    for (std::size_t ch : {2u, 4u, 5u}) {
        for (float v : out.data[ch]) ASSERT_EQ(v, 0.0f) << ch;
    }
    EXPECT_EQ(out.data[3][0], 1.0f);
    bool any = false;
    // One nonzero sample is enough: the null and extra channels must not silence the real output.
    for (float v : out.data[0]) any = any || v != 0.0f;
    EXPECT_TRUE(any);
}

TEST(ParvolentInstance, SysExInputBeyondSixtyFourWaitingIsDropped) {
    Rig rig;
    rig.t.reset(rig.instance, 512, 48000.0);
    // The 65th message finds all 64 places taken and is dropped. The null body after the loop must
    // be ignored as well.
    for (std::uint8_t i = 0; i < 65; ++i) {
        const std::uint8_t body[] = {0x7D, i};
        rig.t.sysex_input(rig.instance, 0, body, 2);
    }
    rig.t.sysex_input(rig.instance, 0, nullptr, 2);
    // Running a block is what empties the waiting messages, so it has to come between the two
    // rounds of input.
    const HostBuffers in = tone(64);
    HostBuffers out(2, 64);
    run(rig.t, rig.instance, in, out, 64);
    // The engine emits nothing, and the pool got every buffer back: 64 more fit.
    EXPECT_EQ(rig.t.sysex_output_count(rig.instance), 0u);
    EXPECT_EQ(rig.t.midi_output_count(rig.instance), 0u);
    EXPECT_EQ(rig.t.ump_output_count(rig.instance, 1), 0u);
    // A second full round, followed by another block, uses the returned buffers again.
    for (std::uint8_t i = 0; i < 64; ++i) {
        const std::uint8_t body[] = {0x7D, i};
        rig.t.sysex_input(rig.instance, 0, body, 2);
    }
    run(rig.t, rig.instance, in, out, 64);
}

TEST(ParvolentInstance, RenderModeIsStoredAsTheTableSays) {
    Rig rig;
    // 3 is not a mode that gets stored, so the getter reads 0, while 2 and 1 come back as given.
    rig.t.set_render_mode(rig.instance, 3);
    EXPECT_EQ(rig.instance->render_mode(), 0);
    rig.t.set_render_mode(rig.instance, 2);
    EXPECT_EQ(rig.instance->render_mode(), 2);
    rig.t.set_render_mode(rig.instance, 1);
    EXPECT_EQ(rig.instance->render_mode(), 1);
}

}  // namespace
