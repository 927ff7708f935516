/*
 * Exercises the editor callbacks against real stores and a fake parameter set. Each test changes a
 * store directly and reads it back through a callback, or calls a callback and inspects the store
 * it should have reached.
 */
#include "plarn/wrapper/editor_closures.hpp"

#include <gtest/gtest.h>

#include "plarn/wrapper/tests/wrapper_fakes.hpp"

namespace {

using namespace plarn;
using namespace plarn::wrapper;
using namespace plarn::wrapper::testing;

struct Rig {
    std::shared_ptr<TextParams> params = std::make_shared<TextParams>();
    // `params` is declared before `shares` because members initialize in that order and both must
    // hold the same set.
    EditorShares shares{params, std::make_shared<MeterStore>(), SnapshotSlot::with_capacity(16),
                        std::make_shared<TransportCell>(), std::make_shared<StateQueue>()};
    ClosureCallbacks callbacks;
    Rig() { fill_shared_closures(callbacks, shares); }
};

TEST(EditorClosures, ReadParametersMetersAndTransport) {
    Rig rig;
    rig.params->gain = -30.0;
    EXPECT_DOUBLE_EQ(rig.callbacks.get_param(kGainId), 0.5);
    EXPECT_EQ(rig.callbacks.get_param_plain(kGainId), -30.0);
    EXPECT_EQ(rig.callbacks.get_param_plain(999), 0.0);
    // The gain is -30.0 here, so this text does not follow it; the check shows that a text from
    // the set wins over the number.
    EXPECT_EQ(rig.callbacks.format_param(kGainId), "-12.0 dB");
    // No text from the set: the plain value's own decimal text.
    rig.params->mode = 2.0;
    EXPECT_EQ(rig.callbacks.format_param(kModeId), "2");
    EXPECT_EQ(rig.callbacks.format_param(999), "0");

    rig.shares.meters->write(MeterStore::kMeterIdBase + 5, 0.25f);
    EXPECT_EQ(rig.callbacks.get_meter(MeterStore::kMeterIdBase + 5), 0.25f);
    // Without the base added, 5 names no meter slot, so the 0.25 written above is not found.
    EXPECT_EQ(rig.callbacks.get_meter(5), 0.0f);

    TransportInfo t;
    t.set_tempo(133.0);
    rig.shares.transport->write(t);
    ASSERT_TRUE(rig.callbacks.transport().has_value());
    EXPECT_EQ(rig.callbacks.transport()->tempo(), 133.0);
    EXPECT_TRUE(rig.callbacks.get_state().empty());
}

TEST(EditorClosures, SetStateQueuesCustomBytesWithoutValues) {
    Rig rig;
    rig.callbacks.set_state({4, 5});
    // The gain still has its starting value: the callback queues the bytes and leaves the
    // parameters alone.
    EXPECT_EQ(rig.params->gain, -12.0);
    auto parsed = rig.shares.states->pop();
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->values.empty());
    EXPECT_EQ(parsed->custom_state, (std::vector<std::uint8_t>{4, 5}));
}

}  // namespace
