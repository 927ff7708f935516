// Parvolent as a plug-in: its bus layouts, reset, latency, editor and the instance
// step around it.
#include <gtest/gtest.h>

#include "plugins/parvolent/dsp/tests/engine_host.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace parvolent {
namespace {

// The total input count is the main bus plus a sidechain that stays stereo, so a mono main gives 1
// + 2 = 3. Layouts are compared by index, which makes a reordering fail as well.
TEST(ParvolentPlugin, ThreeBusLayoutsInTheirOrder) {
    const auto layouts = Parvolent::bus_layouts();
    ASSERT_EQ(layouts.size(), 3u);
    struct Want { std::uint64_t in, out; std::uint32_t main_in; plarn::BusChannels out_kind; };
    const Want want[] = {{4, 2, 2, plarn::BusChannels::Stereo},
                         {3, 2, 1, plarn::BusChannels::Stereo},
                         {3, 1, 1, plarn::BusChannels::Mono}};
    for (std::size_t i = 0; i < 3; ++i) {
        const plarn::BusLayout& l = layouts[i];
        EXPECT_EQ(l.input_channels(), want[i].in) << i;
        EXPECT_EQ(l.output_channels(), want[i].out) << i;
        EXPECT_EQ(l.main_input_channels(), want[i].main_in) << i;
        // These two size checks are assertions because the lines below index into both lists.
        ASSERT_EQ(l.inputs.size(), 2u);
        ASSERT_EQ(l.outputs.size(), 1u);
        EXPECT_EQ(l.inputs[0].name, "Main");
        EXPECT_EQ(l.inputs[0].aux, 0);
        EXPECT_EQ(l.inputs[1].name, "Sidechain");
        EXPECT_EQ(l.inputs[1].channels, plarn::BusChannels::Stereo);
        EXPECT_EQ(l.inputs[1].aux, 1);
        EXPECT_EQ(l.outputs[0].name, "Main");
        EXPECT_EQ(l.outputs[0].channels, want[i].out_kind);
    }
}

TEST(ParvolentPlugin, ResetPreparesTheEngineAndLeavesParametersAlone) {
    auto params = std::make_shared<ParvolentParams>();
    params->lookahead.set_index(4);          // 5 ms
    params->threshold_db[0].clamp_plain(-12.0);  // a target the smoother has not reached
    Parvolent logic;
    // A nonzero offset makes its clearing by reset visible below.
    logic.dsp.set_note_offset(7.0);
    logic.reset(*params, plarn::ResetInfo{44100.0, 512, plarn::ProcessMode::Realtime});
    EXPECT_EQ(logic.dsp.sample_rate(), 44100.0);
    // 5 ms at 44100 Hz is 220.5 samples, so this case tells rounding from truncation, which would
    // give 220.
    EXPECT_EQ(logic.latency(), 221u);  // round(220.5)
    EXPECT_EQ(logic.dsp.note_offset(), 0.0);
    EXPECT_EQ(params->threshold_db[0].value(), -12.0);
    // The smoother still stands at its old level while its target is -12, so reset must not snap
    // it.
    EXPECT_EQ(params->threshold_db[0].current(), -30.0);
}

TEST(ParvolentPlugin, EditorStartsAtTheStoredZoomWithTheStripShown) {
    auto editor = Parvolent::editor(std::make_shared<ParvolentParams>());
    // An assertion, since the next check dereferences the pointer.
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), (plarn::EditorSize{1521, 975}));
}

TEST(ParvolentPlugin, InstanceStopsOfferingSnapshotsAndReportsLatency) {
    testing::EngineHost h;
    EXPECT_FALSE(h.instance().publishing.on);  // the product writes none
    // The lookahead is set before the layout is prepared, so the latency is already right before
    // the first block: 960 samples are 20 ms at 48 kHz.
    h.params().lookahead.set_index(6);
    h.prepare_layout(48000.0, 0, 256);
    EXPECT_EQ(h.instance().logic.latency(), 960u);
    h.run(256);
    // The slot is still empty after a processed block, which confirms that the switched-off
    // publishing holds during processing too.
    EXPECT_FALSE(h.instance().snapshot_slot->read_offthread().has_value());
    // A change of "Lookahead" during processing shows in the latency after the block.
    h.change(h.params().lookahead.info().id, 2.0, 10);
    // The event sits at frame 10 of this block, and index 2 means 1 ms, or 48 samples. The latency
    // therefore follows without another reset.
    h.run(256);
    EXPECT_EQ(h.instance().logic.latency(), 48u);
}

TEST(ParvolentPlugin, UnknownParameterEventsChangeNothing) {
    testing::EngineHost h;
    h.prepare_layout(48000.0, 0, 64);
    // Taken after preparation, so the comparison covers just what the two events and the block do.
    const auto before = h.params().collect_values();
    // Both events fall inside the 64-frame block, so the run has to meet them and pass over their
    // ids.
    h.change(0x01000003u, 5.0, 3);  // a meter id
    h.change(0x00ABCDEFu, 1.0, 9);
    h.run(64);
    EXPECT_EQ(h.params().collect_values().values, before.values);
}

}  // namespace
}  // namespace parvolent
