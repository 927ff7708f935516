/*
 * Counts heap allocations around direct calls of the output callback, because an allocation can
 * stall a real-time audio thread. Each counting scope opens after the fixture, device buffers and
 * queued input are ready, so that the set-up is left out. Two tests first make warm-up calls that
 * let the buffers grow; the busy test makes none.
 */
#include <gtest/gtest.h>

#include "audio_callback_fixture.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn::standalone::testing {
namespace {

// After its first call sizes the per-channel buffers, the callback allocates
// nothing, also with MIDI, microphone frames and a pending state in flight.
TEST(OutputCallbackRealtime, SteadyStateCallsDoNotAllocate) {
    CallbackFixture fx(2, 2, 2);
    fx.shares.input_enabled->store(true);
    fx.shares.transport->playing.store(true);
    std::vector<float> device(256 * 2, 0.0f);
    audio::output_callback<FakeAudioPlugin>(device.data(), device.size(), 2, *fx.state);

    const auto note = MidiEvent::from_event(Event::note_on(NoteData{0, 0, 60, 100}), 0);
    std::size_t allocations = 0;
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 8; ++i) (void)fx.shares.midi->force_push(note);
        // The fixture's queue holds 64 frames, so these pushes overflow it and leave fewer frames
        // than the 256 in the block.
        for (int i = 0; i < 300; ++i) fx.queue_frame({0.25f, -0.25f});
        const plarn::testing::AllocationScope scope;
        audio::output_callback<FakeAudioPlugin>(device.data(), device.size(), 2, *fx.state);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // Shows that microphone audio reached the output, so the zero count does not come from a
    // callback that did nothing.
    EXPECT_EQ(device[0], 0.25f);
}

TEST(OutputCallbackRealtime, GrowsOnlyForALongerBlockThenSettles) {
    CallbackFixture fx(2, 2, 2);
    std::vector<float> small(64 * 2), large(512 * 2);
    audio::output_callback<FakeAudioPlugin>(small.data(), small.size(), 2, *fx.state);
    // Both lengths, 64 and 512 frames, stay within the fixture's bound of 1024.
    audio::output_callback<FakeAudioPlugin>(large.data(), large.size(), 2, *fx.state);
    const plarn::testing::AllocationScope scope;
    for (int i = 0; i < 10; ++i) {
        audio::output_callback<FakeAudioPlugin>(small.data(), small.size(), 2, *fx.state);
        audio::output_callback<FakeAudioPlugin>(large.data(), large.size(), 2, *fx.state);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(OutputCallbackRealtime, BusyCallDoesNotAllocate) {
    CallbackFixture fx(2, 2, 2);
    std::vector<float> device(128 * 2, 1.0f);
    // With the plugin held by this same thread, a callback that waited for the lock would never
    // return, so it has to give up at once.
    auto held = fx.shares.plugin->lock();
    const plarn::testing::AllocationScope scope;
    audio::output_callback<FakeAudioPlugin>(device.data(), device.size(), 2, *fx.state);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace plarn::standalone::testing
