/*
 * Drives the output callback one block at a time through CallbackFixture, with no second thread.
 * Each test first sets up the shared state (queues, atomic switches, the plug-in behind its
 * mutex), then calls run with a frame count. It then checks the interleaved samples returned, what
 * the plug-in recorded and what is left in the shares. The plug-in copies inputs to outputs, so
 * queued input frames can be recognised in the block.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio_callback_fixture.hpp"

namespace plarn::standalone::testing {
namespace {

TEST(OutputCallback, BusyPluginGivesSilenceAndKeepsQueuedWorkForTheNextBlock) {
    CallbackFixture fx(2, 2, 2);
    (void)fx.shares.pending_state->force_push({7});
    (void)fx.shares.midi->force_push(MidiEvent::from_event(Event::note_on(NoteData{0, 0, 60, 100}), 0));
    fx.shares.input_enabled->store(true);
    fx.queue_frame({0.5f, 0.25f});
    {
        // The lock lives only in this scope: the first block meets a held plug-in, the second a
        // free one.
        auto held = fx.shares.plugin->lock();
        const auto block = fx.run(8);
        for (float s : block) EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(held->logic.blocks, 0);
    }
    // The busy block must not consume input; the frame left here is what the next block plays as
    // 0.5 and 0.25.
    EXPECT_EQ(fx.shares.input_frames->size(), 1u);
    const auto block = fx.run(8);
    EXPECT_EQ(block[0], 0.5f);
    EXPECT_EQ(block[1], 0.25f);
    EXPECT_EQ(fx.plugin().states, 1);
    EXPECT_EQ(fx.plugin().state_changes, 1);
    EXPECT_EQ(fx.plugin().note_ons, 1);
    EXPECT_EQ(fx.plugin().last_note_offset, 0u);
}

TEST(OutputCallback, FailedPluginMutexIsTreatedAsBusy) {
    CallbackFixture fx(2, 2, 2);
    try {
        // The exception unwinds through this guard, and its release during unwinding is what marks
        // the mutex as poisoned.
        auto guard = fx.shares.plugin->lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(fx.shares.plugin->is_poisoned());
    for (float s : fx.run(16)) EXPECT_EQ(s, 0.0f);
}

TEST(OutputCallback, OnlyTheNewerOfTwoPendingStatesIsApplied) {
    CallbackFixture fx(2, 2, 2);
    (void)fx.shares.pending_state->force_push({1});
    (void)fx.shares.pending_state->force_push({2});
    // Two blocks are run because a first state still waiting in the queue would only show up in
    // the second one.
    fx.run(4);
    fx.run(4);
    EXPECT_EQ(fx.plugin().states, 1);
    EXPECT_EQ(fx.plugin().last_state_first_byte, 2);
}

TEST(OutputCallback, FewerQueuedFramesThanTheBlockLeaveTheRestSilent) {
    CallbackFixture fx(2, 2, 2);
    fx.shares.input_enabled->store(true);
    fx.queue_frame({0.1f, 0.2f});
    fx.queue_frame({0.3f, 0.4f});
    // Four frames of two channels are eight samples: the two queued frames fill the first four,
    // and the other four must be zero.
    const auto block = fx.run(4);
    const std::vector<float> expected{0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0};
    EXPECT_EQ(block, expected);
    EXPECT_TRUE(fx.shares.input_frames->empty());
}

TEST(OutputCallback, InputIgnoredWhileTheMicrophoneIsClosed) {
    CallbackFixture fx(2, 2, 2);
    fx.queue_frame({0.1f, 0.2f});
    for (float s : fx.run(2)) EXPECT_EQ(s, 0.0f);
    // With input disabled the frame is neither played nor drained from the queue.
    EXPECT_EQ(fx.shares.input_frames->size(), 1u);
}

// One input frame and the route it takes. Routes count channels from zero, so stereo(2) is what
// the text form calls 3-4.
struct InputRouteCase {
    const char* name;
    std::size_t channels;  // device stream
    std::size_t nin;
    std::uint64_t route;
    // May hold more values than the stream has channels. The surplus must not reach the plug-in:
    // with two channels, stereo(1) takes 0.2 from lane 1 but gives 0 for lane 2, although 0.3 is
    // stored there.
    std::vector<float> lanes;
    std::vector<float> expected_inputs;  // what the plug-in's inputs carry (one frame)
};

TEST(OutputCallback, InputRoutesFeedThePluginInputs) {
    const std::vector<InputRouteCase> cases = {
        {"direct", 2, 2, 0, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f}},
        {"stereo from 3-4", 4, 2, ChannelRoute::stereo(2).code(), {0.1f, 0.2f, 0.3f, 0.4f}, {0.3f, 0.4f}},
        {"stereo 3-4 on a one-channel stream", 1, 2, ChannelRoute::stereo(2).code(), {0.1f, 0.2f, 0.3f}, {0, 0}},
        {"stereo 2-3 with only lane 2 inside", 2, 2, ChannelRoute::stereo(1).code(), {0.1f, 0.2f, 0.3f}, {0.2f, 0}},
        {"mono on 2 feeds both", 2, 2, ChannelRoute::mono(1).code(), {0.1f, 0.2f}, {0.2f, 0.2f}},
        {"mono into a mono plug-in", 2, 1, ChannelRoute::mono(0).code(), {0.1f, 0.2f}, {0.1f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plug-in copies inputs to outputs; the output route is direct over
        // exactly nin device channels, so the device shows the inputs.
        CallbackFixture fx(c.channels, c.nin, c.nin);
        fx.shares.input_enabled->store(true);
        InputFrame f;
        for (std::size_t i = 0; i < c.lanes.size(); ++i) f.lanes[i] = c.lanes[i];
        (void)fx.shares.input_frames->force_push(f);
        // Stored as the route's integer code, before the block that is to use it.
        fx.shares.input_route->store(c.route);
        (void)fx.run(1);
        for (std::size_t k = 0; k < c.nin; ++k) {
            EXPECT_EQ(fx.state->inputs[k][0], c.expected_inputs[k]) << "input " << k;
        }
    }
}

// Positions are stored as integers, a million to the beat. At 48000 Hz, 480 frames last 10 ms,
// which at 120 BPM is 0.02 beats or 20000 units.
TEST(OutputCallback, TransportAdvancesInWholeMicroBeatsAndReportsThePositionBeforeEachBlock) {
    CallbackFixture fx(2, 2, 2, 48000.0);
    fx.shares.transport->playing.store(true);
    std::vector<double> reported;
    for (int i = 0; i < 10; ++i) {
        fx.run(480);
        reported.push_back(fx.plugin().last_transport.position_beats());
    }
    // Ten exact steps would give 200000. The second report shows that the first step was a full
    // 20000, so the missing unit is lost to whole-number rounding in a later block.
    EXPECT_EQ(fx.shares.transport->position.load(), 199999u);
    EXPECT_EQ(reported[0], 0.0);
    EXPECT_EQ(reported[1], 0.02);
    const TransportInfo& t = fx.plugin().last_transport;
    EXPECT_EQ(t.tempo(), 120.0);
    EXPECT_TRUE(t.playing());
    EXPECT_EQ(t.time_sig_numerator(), 4);
    EXPECT_EQ(t.time_sig_denominator(), 4);
}

// With no tempo, beats cannot be converted to time, so seconds and samples read 0 while the beat
// position is still reported. Playing is on, so only the zero tempo holds the position still.
TEST(OutputCallback, TempoZeroReportsNoTimeAndDoesNotAdvance) {
    CallbackFixture fx(2, 2, 2, 48000.0);
    fx.shares.transport->tempo.store(0);
    fx.shares.transport->position.store(2000000);
    fx.shares.transport->playing.store(true);
    fx.run(480);
    const TransportInfo& t = fx.plugin().last_transport;
    EXPECT_EQ(t.position_samples(), 0);
    EXPECT_EQ(t.position_seconds(), 0.0);
    EXPECT_EQ(t.position_beats(), 2.0);
    EXPECT_EQ(fx.shares.transport->position.load(), 2000000u);
}

TEST(OutputCallback, PositionInSecondsAndSamplesFollowsTheTempo) {
    CallbackFixture fx(2, 2, 2, 48000.0);
    fx.shares.transport->position.store(2000000);  // 2 beats at 120 BPM: 1 s
    fx.run(16);
    const TransportInfo& t = fx.plugin().last_transport;
    EXPECT_EQ(t.position_seconds(), 1.0);
    EXPECT_EQ(t.position_samples(), 48000);
    // Playback is off by default: time is still derived from the stored position, but the block
    // leaves that position unchanged.
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(fx.shares.transport->position.load(), 2000000u);
}

TEST(OutputCallback, MutedOutputStillProcesses) {
    CallbackFixture fx(2, 2, 2);
    fx.shares.output_enabled->store(false);
    fx.shares.input_enabled->store(true);
    fx.queue_frame({0.5f, 0.5f});
    for (float s : fx.run(4)) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(fx.plugin().blocks, 1);
    // The input is drained even though nothing is heard, so frames do not pile up while the output
    // is muted.
    EXPECT_TRUE(fx.shares.input_frames->empty());
}

}  // namespace
}  // namespace plarn::standalone::testing
