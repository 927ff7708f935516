#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio_callback_fixture.hpp"

namespace plarn::standalone::testing {
namespace {

// The callback against everything that touches its shares from other threads
// at once: MIDI and microphone producers, the editor's states, the window
// toggling playback, and a worker re-preparing the plug-in under the mutex.
// Every block is either processed or, while the plug-in is held, silent.
TEST(OutputCallbackConcurrency, ProducersAndAReprepareNeverTearABlock) {
    CallbackFixture fx(2, 2, 2);
    fx.shares.input_enabled->store(true);
    std::atomic<bool> stop{false};

    std::thread producers([&] {
        const auto note = MidiEvent::from_event(Event::note_on(NoteData{0, 0, 60, 100}), 0);
        std::uint8_t n = 0;
        while (!stop.load()) {
            (void)fx.shares.midi->force_push(note);
            (void)fx.shares.pending_state->force_push({n++});
            InputFrame f;
            f.lanes[0] = 0.5f;
            f.lanes[1] = 0.5f;
            for (int i = 0; i < 64; ++i) (void)fx.shares.input_frames->force_push(f);
            fx.shares.transport->playing.store(!fx.shares.transport->playing.load());
            std::this_thread::yield();
        }
    });
    // A worker that took the mutex back the moment it let go could starve the
    // callback's try-lock for the whole run (as it did under ThreadSanitizer); the
    // real worker re-prepares on a request, so this one pauses between holds.
    std::thread worker([&] {
        while (!stop.load()) {
            {
                auto guard = fx.shares.plugin->lock();
                guard->reset(ResetInfo{48000.0, 1024, ProcessMode::Realtime});
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    constexpr int kBlocks = 3000;
    for (int block = 0; block < kBlocks; ++block) {
        for (float s : fx.run(64)) ASSERT_TRUE(s == 0.0f || s == 0.5f) << s;
    }
    stop.store(true);
    producers.join();
    worker.join();

    const auto& plugin = fx.plugin();
    EXPECT_GT(plugin.blocks, 0);
    EXPECT_LE(plugin.blocks, kBlocks);
    // At most one state per processed block, each followed by state_changed.
    EXPECT_LE(plugin.states, plugin.blocks);
    EXPECT_EQ(plugin.states, plugin.state_changes);
}

}  // namespace
}  // namespace plarn::standalone::testing
