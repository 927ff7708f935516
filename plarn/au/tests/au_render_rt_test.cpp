// Render, its notifications, parameter scheduling, MIDI input and the host
// notifications allocate nothing once Initialize has sized everything.
#include <gtest/gtest.h>

#include <memory>

#include "plarn/au/au_component.hpp"
#include "plarn/au/au_notify.hpp"
#include "plarn/au/tests/support/au_test_host.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace {

using namespace plarn::au::testing;

constexpr AudioUnitParameterID kRatioL = 0xFE2ECF;

// Called before and after each render with the address of the test's counter, so one render adds 2
// to it.
OSStatus notify(void* ref_con, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    ++*static_cast<int*>(ref_con);
    return noErr;
}
OSStatus midi_out(void*, const AudioTimeStamp*, UInt32, const MIDIPacketList*) { return noErr; }
OSStatus beat_and_tempo(void*, Float64* beat, Float64* tempo) {
    *beat = 1.0;
    *tempo = 120.0;
    return noErr;
}

// Settles everything that may allocate first (initialize, four warm-up blocks, the reserved event
// list), then runs eight more blocks under an allocation scope that must count nothing.
TEST(AuRenderRt, RenderNotificationsSchedulingAndMidiInputAllocateNothing) {
    TestHost host;
    ASSERT_EQ(host.open_status(), noErr);
    InputSource main, side;
    main.channels = {tone(512), tone(512)};
    side.channels = {std::vector<float>(512), std::vector<float>(512)};
    int notified = 0;
    ASSERT_EQ(host.set_render_callback(0, &InputSource::render, &main), noErr);
    ASSERT_EQ(host.set_render_callback(1, &InputSource::render, &side), noErr);
    ASSERT_EQ(host.set(kAudioUnitProperty_MIDIOutputCallback, 0, 0, AUMIDIOutputCallbackStruct{&midi_out, nullptr}), noErr);
    HostCallbackInfo info{};
    info.beatAndTempoProc = &beat_and_tempo;
    ASSERT_EQ(host.set(kAudioUnitProperty_HostCallbacks, 0, 0, info), noErr);
    ASSERT_EQ(host.add_render_notify(&notify, &notified), noErr);
    {
        // The count sees the library's allocations too (its operator new is ours).
        const plarn::testing::AllocationScope initialize;
        ASSERT_EQ(host.initialize(), noErr);
        // A positive control: if the counter missed the library's allocations, the zero expected
        // at the end would prove nothing.
        ASSERT_GT(initialize.count(), 0u);
    }
    MonoBuffers with_pointers(2, 512, true), without(2, 512, false);
    AudioUnitParameterEvent events[2]{};
    events[0].parameter = kRatioL;
    events[0].eventType = kParameterEvent_Immediate;
    events[0].eventValues.immediate = {10, 0.4f};
    events[1].parameter = kRatioL;
    events[1].eventType = kParameterEvent_Ramped;
    // Start offset 100, 64 frames long, from 0.4 to 0.6.
    events[1].eventValues.ramp = {100, 64, 0.4f, 0.6f};
    const UInt8 sysex[] = {0xF0, 0x7D, 0x01, 0xF7};

    // A registered record speaking for this instance, as the runtime's notifier finds it.
    auto record = std::make_unique<plarn::au::AuInstance>();
    record->component = host.unit();
    // The address of this local is the registry key; claim, the notify calls and release must all
    // be given the same one.
    int runtime = 0;
    ASSERT_TRUE(plarn::au::AuInstanceRegistry::global().claim(&runtime, record.get()));
    host_events().clear();
    // Recording an event must not allocate inside the measured scope; 64 leaves room to spare for
    // the 32 events recorded there.
    host_events().reserve(64);

    // One host cycle. Events are queued ahead of the render that consumes them, so the queues
    // don't fill up over the blocks. A failed ASSERT leaves just this lambda, not the test.
    const auto block = [&](MonoBuffers& out) {
        ASSERT_EQ(host.schedule(events, 2), noErr);
        ASSERT_EQ(host.set_parameter(kRatioL, 0.5f, 20), noErr);
        ASSERT_EQ(host.midi(0x90, 60, 100, 0), noErr);
        ASSERT_EQ(host.sysex(sysex, sizeof sysex), noErr);
        out.rearm();
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(host.render(512, out.list(), &flags), noErr);
        plarn_au_notify_param_value(&runtime, kRatioL, 0.5f);
        plarn_au_notify_begin_gesture(&runtime, kRatioL);
        plarn_au_notify_end_gesture(&runtime, kRatioL);
        plarn_au_notify_latency(&runtime);
    };
    // Warm-up: two blocks with each kind of output buffer, so that first-use allocations fall
    // outside the scope.
    for (int i = 0; i < 4; ++i) block(i % 2 == 0 ? with_pointers : without);
    host_events().clear();
    const plarn::testing::AllocationScope scope;
    for (int i = 0; i < 8; ++i) block(i % 2 == 0 ? with_pointers : without);
    // Read before release, so that the cleanup isn't counted.
    EXPECT_EQ(scope.count(), 0u);
    plarn::au::AuInstanceRegistry::global().release(&runtime);
    // 4 warm-up and 8 measured blocks, 2 calls per render: 24.
    EXPECT_EQ(notified, 24);
    // The list was cleared after the warm-up, which leaves 8 blocks of 4 notifications: 32.
    EXPECT_EQ(host_events().taken().size(), 32u);
}

}  // namespace
