/*
 * Checks the channel arithmetic of BusLayout and the contents of its mono and stereo presets. One
 * test compares totals over preset and hand-built layouts; the other looks at the single input and
 * output bus of each preset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plarn/core/bus_layout.hpp"

namespace plarn {
namespace {

TEST(BusLayout, ChannelCountsAreSumsOverBuses) {
    struct Case {
        const char* name;
        BusLayout layout;
        std::uint64_t inputs;
        std::uint64_t outputs;
        std::uint32_t main_inputs;
    };
    // Inputs total 1 + 2 = 3, but the main count stays 1 because it leaves the sidechain out.
    BusLayout mono_with_sidechain{{BusConfig::mono("Main"), BusConfig::stereo("Sidechain", true)},
                                  {BusConfig::stereo("Main")}};
    // A zero-channel bus adds nothing: outputs total 0 + 1 = 1.
    BusLayout custom{{BusConfig::custom(6, "Main")}, {BusConfig::custom(0, "Main"), BusConfig::mono("Aux")}};
    const std::vector<Case> cases = {
        {"mono", BusLayout::mono(), 1, 1, 1},
        {"stereo", BusLayout::stereo(), 2, 2, 2},
        {"mono main, stereo sidechain, stereo out", mono_with_sidechain, 3, 2, 1},
        {"custom counts", custom, 6, 1, 6},
        {"no buses", BusLayout{}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.layout.input_channels(), c.inputs);
        EXPECT_EQ(c.layout.output_channels(), c.outputs);
        EXPECT_EQ(c.layout.main_input_channels(), c.main_inputs);
    }
}

TEST(BusLayout, PresetLayoutsAreMainBusesNamedMain) {
    for (const BusLayout& layout : {BusLayout::mono(), BusLayout::stereo()}) {
        // ASSERT ends the test on a wrong bus count, before the [0] accesses below could read past
        // an empty vector.
        ASSERT_EQ(layout.inputs.size(), 1u);
        ASSERT_EQ(layout.outputs.size(), 1u);
        EXPECT_EQ(layout.inputs[0].name, "Main");
        EXPECT_EQ(layout.outputs[0].name, "Main");
        EXPECT_EQ(layout.inputs[0].aux, 0u);
        EXPECT_EQ(layout.outputs[0].aux, 0u);
    }
    EXPECT_EQ(BusLayout::mono().inputs[0].channels, BusChannels::Mono);
    EXPECT_EQ(BusLayout::stereo().outputs[0].channels, BusChannels::Stereo);
    EXPECT_EQ(BusConfig::stereo("Sidechain", true).aux, 1u);
}

}  // namespace
}  // namespace plarn
