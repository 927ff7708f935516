// IAudioProcessor::process of the built bundle allocates nothing once set up, with
// parameter points, note and controller events, note expressions, SysEx and output
// lists in every block, at both sample sizes. The bundle's operator new resolves to
// this program's counting one, which the first test proves.
#include <gtest/gtest.h>

#include "plarn/testing/alloc_counter.hpp"
#include "plarn/vst3/tests/vst3_fixture.hpp"

namespace plarn::vst3::testing {
namespace {

TEST(Vst3ComponentRt, TheBundlesAllocationsAreCounted) {
    const plarn::testing::AllocationScope scope;
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    EXPECT_GT(scope.count(), 0u);
}

template <class T>
void blocks_allocate_nothing(int32 sample_size) {
    HostRunLoop loop;
    HostApplication app(&loop);
    ComponentHandler handler;
    auto plugin = make_plugin(&app);
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handler.iface()), kResultOk);
    ASSERT_EQ(plugin->setup(48000.0, 512, sample_size), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);

    HostAudio<T> audio(512, {2, 2}, {2});
    fill_tone(audio.in(0), 1000.0, 48000.0, 0, 512);
    fill_tone(audio.in(1), 1000.0, 48000.0, 0, 512);
    audio.set_in_pointer(3, nullptr);  // a stand-in from the zero buffer
    ParamChanges changes;
    changes.add(kInputGainL, {{0, 0.4}, {100, 0.5}, {300, 0.6}});
    changes.add(kFirstProxy + 7, {{10, 0.5}});
    changes.add(kFirstProxy + 129, {{20, 0.75}});
    EventList events;
    const std::vector<std::uint8_t> body{0xF0, 0x7D, 0x01, 0x02, 0xF7};
    events.events.push_back(note_on(0, 0, 60, 0.8f, 7));
    events.events.push_back(note_expression(16, NoteExpressionTypeIDs::kTuningTypeID, 7, 0.75));
    events.events.push_back(note_expression(32, NoteExpressionTypeIDs::kBrightnessTypeID, 7, 0.3));
    events.events.push_back(legacy_cc(48, 74, 0, 100));
    events.events.push_back(legacy_cc(64, 129, 0, 1, 64));
    events.events.push_back(sysex(80, body));
    events.events.push_back(note_off(400, 0, 60, 0.0f, 7));
    EventList out_events;
    ParamChanges out_params;
    out_events.events.reserve(64);
    std::int64_t position = 0;
    const auto block = [&] {
        ProcessContext context = playing_context(48000.0, position);
        EXPECT_EQ(plugin->run(audio, 512, &changes, &events, &context, &out_events, &out_params), kResultOk);
        position += 512;
    };
    // Warm-up blocks reach the engine's steady state.
    for (int i = 0; i < 4; ++i) block();
    const plarn::testing::AllocationScope scope;
    for (int i = 0; i < 16; ++i) block();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(audio.outputs_finite());
    ASSERT_EQ(plugin->activate(false), kResultOk);
}

TEST(Vst3ComponentRt, ProcessAllocatesNothingAt32Bits) { blocks_allocate_nothing<float>(0); }
TEST(Vst3ComponentRt, ProcessAllocatesNothingAt64Bits) { blocks_allocate_nothing<double>(1); }

}  // namespace
}  // namespace plarn::vst3::testing
