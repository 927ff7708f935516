/*
 * Pins down how the chunked driver cuts a block into sub-blocks and what each one sees. Events go
 * into a list, run_chunked walks it, and the recording step keeps the offsets, frames, parameter
 * values, transport and rebased events of each call. The tests then compare those records with
 * hand-computed ones, and check that output events and the transport come back in block terms. The
 * last tests call rebase_events_into directly for its range and SysEx limits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "plarn/core/chunked_process.hpp"
#include "plarn/core/tests/chunked_fakes.hpp"

namespace plarn {
namespace {

using testing::FakeParams;
using testing::kAccurateId;
using testing::kPlainId;
using testing::RecordingStep;

Event change(std::uint32_t id, double value, std::uint32_t offset) {
    return Event::param_change(ParamChangeData{value, id}, offset);
}

// Seconds follow from samples at 48 kHz, so 48000 gives 1.0, while beats always start at 8.0. The
// tests work out expected positions from these starting values.
TransportInfo playing_transport(double tempo, std::int64_t samples, bool playing = true) {
    TransportInfo t;
    t.set_tempo(tempo);
    t.set_position_samples(samples);
    t.set_position_seconds(static_cast<double>(samples) / 48000.0);
    t.set_position_beats(8.0);
    t.set_playing(playing);
    return t;
}

// Member order matters: infos and step are initialized from params, so params has to be declared
// before them.
class ChunkedProcess : public ::testing::Test {
protected:
    ProcessStatus run(std::uint64_t frames, std::uint32_t min_sub_block = 0,
                      TransportInfo transport = TransportInfo{}) {
        // The block has a length but no channels; the recording step looks only at offset and
        // frame count.
        AudioBuffer block;
        block.num_frames = frames;
        ProcessContext context{events, scratch, transport, outputs, infos, 48000.0, nullptr, nullptr,
                               min_sub_block, ProcessMode::Offline};
        const ProcessStatus status = chunked_process::run_chunked(step, params, block, context);
        // The context ends with this function, so its transport is saved for tests that check what
        // the driver left in it.
        final_transport = context.transport;
        return status;
    }

    FakeParams params;
    std::vector<ParamInfo> infos = params.param_infos();
    EventList events{64};
    EventList scratch{64};
    EventList outputs{64};
    RecordingStep step{params};
    TransportInfo final_transport;
};

TEST_F(ChunkedProcess, BlockWithoutEventsIsOneCall) {
    // The recording step returns its call number, so 1 means the status came from the first and
    // only call.
    EXPECT_EQ(run(512), 1);
    ASSERT_EQ(step.calls.size(), 1u);
    EXPECT_EQ(step.calls[0].offset, 0u);
    EXPECT_EQ(step.calls[0].frames, 512u);
    EXPECT_EQ(step.calls[0].context_frames, 512u);
    EXPECT_EQ(step.calls[0].mode, ProcessMode::Offline);
}

TEST_F(ChunkedProcess, EmptyBlockCallsNothingAndAppliesNothing) {
    events.push(change(kAccurateId, 5.0, 0));
    // With no frames the step never runs and the status stays 0. Even the change at offset 0 is
    // left unapplied, because it does not lie inside an empty block.
    EXPECT_EQ(run(0), 0);
    EXPECT_TRUE(step.calls.empty());
    EXPECT_EQ(params.set_plain_calls, 0);
}

// One expected call: where it starts, how long it is, and the parameter values already in force
// when the step runs.
struct Expected {
    std::uint64_t offset;
    std::uint64_t frames;
    double accurate;
    double plain;
};

struct SplitCase {
    const char* name;
    std::uint32_t min_sub_block;
    std::vector<Event> events;
    std::vector<Expected> calls;
};

// A change cuts the block only if its parameter is sample-accurate and it lies at least
// min_sub_block frames after the current start. With a minimum of 128, the change at 100 is too
// near and is applied at frame 0, so all 512 frames see it, while the one at 300 still cuts. Plain
// changes take effect at the start of the sub-block containing them: one at 150 before a cut at
// 200 is already seen by frames 0 to 199.
TEST_F(ChunkedProcess, SplitsAtSampleAccurateChangesOnly) {
    const std::vector<SplitCase> cases = {
        {"accurate change splits exactly", 0, {change(kAccurateId, 7, 100)}, {{0, 100, 0, 0}, {100, 412, 7, 0}}},
        {"min_sub_block 1 behaves as 0", 1, {change(kAccurateId, 7, 100)}, {{0, 100, 0, 0}, {100, 412, 7, 0}}},
        {"near change applied early", 128, {change(kAccurateId, 7, 100)}, {{0, 512, 7, 0}}},
        {"change at 0 never splits", 0, {change(kAccurateId, 7, 0)}, {{0, 512, 7, 0}}},
        {"plain change applied at sub-block start", 0, {change(kPlainId, 3, 300)}, {{0, 512, 0, 3}}},
        {"equal offsets split once, list order", 0,
         {change(kAccurateId, 1, 100), change(kAccurateId, 2, 100)}, {{0, 100, 0, 0}, {100, 412, 2, 0}}},
        {"early change then exact split", 128,
         {change(kAccurateId, 1, 100), change(kAccurateId, 2, 300)}, {{0, 300, 1, 0}, {300, 212, 2, 0}}},
        {"plain change rides along with the split", 0,
         {change(kPlainId, 4, 150), change(kAccurateId, 2, 200)}, {{0, 200, 0, 4}, {200, 312, 2, 4}}},
        {"accurate and plain changes in turn split at the accurate ones", 0,
         {change(kAccurateId, 1, 100), change(kPlainId, 2, 200), change(kAccurateId, 3, 300), change(kPlainId, 4, 400),
          change(99, 5, 450)},
         {{0, 100, 0, 0}, {100, 200, 1, 2}, {300, 212, 3, 4}}},
        {"unknown id never splits", 0, {change(99, 1, 100)}, {{0, 512, 0, 0}}},
        {"change beyond the block is never applied", 0, {change(kAccurateId, 9, 512)}, {{0, 512, 0, 0}}},
        {"all-notes modulation splits, is not applied", 0,
         {Event::param_mod(ParamModData{5.0, kAccurateId, ParamModData::kAllNotes}, 64)},
         {{0, 64, 0, 0}, {64, 448, 0, 0}}},
        {"per-note modulation never splits", 0,
         {Event::param_mod(ParamModData{5.0, kAccurateId, 3}, 64)}, {{0, 512, 0, 0}}},
        {"modulation of a plain parameter never splits", 0,
         {Event::param_mod(ParamModData{5.0, kPlainId, ParamModData::kAllNotes}, 64)}, {{0, 512, 0, 0}}},
        {"a note never splits", 0, {Event::note_on(NoteData{0, 0, 60, 1}, 64)}, {{0, 512, 0, 0}}},
        // Out of order: the walk stops at the first event at or past the end, so
        // the earlier-offset change lands one sub-block late.
        {"out-of-order change applied late", 0,
         {change(kAccurateId, 1, 300), change(kPlainId, 4, 100)}, {{0, 300, 0, 0}, {300, 212, 1, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Values and recorded calls build up, so each case gets its own parameters, recorder and
        // event list. The fixture's scratch can be shared because the driver empties it for each
        // sub-block.
        FakeParams fresh;
        RecordingStep recorder{fresh};
        EventList list{16};
        for (const auto& e : c.events) list.push(e);
        AudioBuffer block;
        block.num_frames = 512;
        ProcessContext context{list, scratch, TransportInfo{}, outputs, infos, 48000.0, nullptr, nullptr,
                               c.min_sub_block, ProcessMode::Realtime};
        // The status is that of the last call, which for this recorder equals the number of calls.
        EXPECT_EQ(chunked_process::run_chunked(recorder, fresh, block, context),
                  static_cast<ProcessStatus>(c.calls.size()));
        // Stops the test on a wrong count, as the loop below would index past the recorded calls.
        ASSERT_EQ(recorder.calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(recorder.calls[i].offset, c.calls[i].offset);
            EXPECT_EQ(recorder.calls[i].frames, c.calls[i].frames);
            EXPECT_EQ(recorder.calls[i].accurate_value, c.calls[i].accurate);
            EXPECT_EQ(recorder.calls[i].plain_value, c.calls[i].plain);
        }
    }
}

// Offsets become relative to the sub-block: 100 turns into 0 and 130 into 30, with ports kept. The
// change is written to the parameter and also still delivered to the step as an event, yet
// set_plain runs only once for it.
TEST_F(ChunkedProcess, SubBlockEventsAreRebasedAndAppliedOnce) {
    events.push(Event::note_on(NoteData{0, 1, 60, 90}, 20, 3));
    events.push(change(kAccurateId, 7, 100));
    events.push(Event::note_on(NoteData{0, 1, 62, 90}, 130, 2));
    run(512);
    ASSERT_EQ(step.calls.size(), 2u);
    ASSERT_EQ(step.calls[0].events.size(), 1u);
    EXPECT_EQ(step.calls[0].events[0].sample_offset(), 20u);
    EXPECT_EQ(step.calls[0].events[0].port(), 3u);
    ASSERT_EQ(step.calls[1].events.size(), 2u);
    EXPECT_EQ(step.calls[1].events[0].kind(), EventKind::ParamChange);
    EXPECT_EQ(step.calls[1].events[0].sample_offset(), 0u);
    EXPECT_EQ(step.calls[1].events[1].sample_offset(), 30u);
    EXPECT_EQ(step.calls[1].events[1].note().note, 62);
    EXPECT_EQ(step.calls[1].events[1].port(), 2u);
    EXPECT_EQ(params.set_plain_calls, 1);
}

// The event cuts the block at 200, and the new transport reaches the step exactly as sent, without
// being advanced. It also replaces the transport in the context, which the caller sees after the
// run.
TEST_F(ChunkedProcess, TransportEventTakesOverUnchangedAtItsSample) {
    const TransportInfo start = playing_transport(120.0, 48000);
    const TransportInfo jump = playing_transport(90.0, 96000);
    events.push(Event::transport(jump, 200));
    run(512, 0, start);
    ASSERT_EQ(step.calls.size(), 2u);
    EXPECT_EQ(step.calls[0].frames, 200u);
    EXPECT_EQ(step.calls[0].transport, start);
    EXPECT_EQ(step.calls[1].transport, jump);
    EXPECT_EQ(final_transport, jump);
}

// While playing, the cut at 100 moves samples from 1000 to 1100 and beats by 100 / 48000 * 120 /
// 60, about 0.0042. While stopped, nothing moves.
TEST_F(ChunkedProcess, TransportAdvancesBySubBlockDistanceOnlyWhilePlaying) {
    struct Case {
        const char* name;
        bool playing;
    };
    for (const Case c : {Case{"playing", true}, Case{"stopped", false}}) {
        SCOPED_TRACE(c.name);
        FakeParams fresh;
        RecordingStep recorder{fresh};
        EventList list{16};
        list.push(change(kAccurateId, 1, 100));
        const TransportInfo start = playing_transport(120.0, 1000, c.playing);
        AudioBuffer block;
        block.num_frames = 512;
        ProcessContext context{list, scratch, start, outputs, infos, 48000.0, nullptr, nullptr, 0,
                               ProcessMode::Realtime};
        chunked_process::run_chunked(recorder, fresh, block, context);
        ASSERT_EQ(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls[0].transport, start);
        const TransportInfo& moved = recorder.calls[1].transport;
        if (c.playing) {
            EXPECT_EQ(moved.position_samples(), 1100);
            EXPECT_EQ(moved.position_seconds(), start.position_seconds() + 100.0 / 48000.0);
            // Compared for exact equality, so the order of operations matters: a regrouped formula
            // could differ in the last bit.
            EXPECT_EQ(moved.position_beats(), 8.0 + (100.0 / 48000.0) * 120.0 / 60.0);
            EXPECT_EQ(moved.tempo(), 120.0);
        } else {
            EXPECT_EQ(moved, start);
        }
        // The block's own transport stays where the host put it.
        EXPECT_EQ(context.transport, start);
    }
}

// Cuts at 200 and 300 make three calls. The third is 100 frames after the jump, so its position is
// 5000 + 100 and its beats advance at the jump's 60 bpm, not at the 120 the block began with.
TEST_F(ChunkedProcess, TransportIsExtrapolatedFromWhereItWasApplied) {
    const TransportInfo jump = playing_transport(60.0, 5000);
    events.push(Event::transport(jump, 200));
    events.push(change(kAccurateId, 1, 300));
    run(512, 0, playing_transport(120.0, 0));
    ASSERT_EQ(step.calls.size(), 3u);
    EXPECT_EQ(step.calls[1].transport, jump);
    EXPECT_EQ(step.calls[2].transport.position_samples(), 5100);
    EXPECT_EQ(step.calls[2].transport.position_beats(), 8.0 + (100.0 / 48000.0) * 60.0 / 60.0);
}

// Turning frames into seconds divides by the sample rate, so with a rate of 0 the position is left
// alone. The cut at 100 still happens.
TEST_F(ChunkedProcess, TransportIsNotExtrapolatedWithoutASampleRate) {
    events.push(change(kAccurateId, 1, 100));
    AudioBuffer block;
    block.num_frames = 512;
    const TransportInfo start = playing_transport(120.0, 1000);
    ProcessContext context{events, scratch, start, outputs, infos, 0.0, nullptr, nullptr, 0,
                           ProcessMode::Realtime};
    chunked_process::run_chunked(step, params, block, context);
    ASSERT_EQ(step.calls.size(), 2u);
    EXPECT_EQ(step.calls[1].transport, start);
}

// The second sub-block starts at 100, so its offset 5 becomes 105. kMax - 50 plus 100 would wrap
// round to a small offset and is held at kMax instead; kMax - 100 plus 100 reaches kMax exactly,
// the largest sum that still fits.
TEST_F(ChunkedProcess, OutputEventsAreRebasedToTheBlockAndSaturate) {
    events.push(change(kAccurateId, 1, 100));
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    step.pushes = {{3}, {5, kMax - 50, kMax - 100}};
    run(512);
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0].sample_offset(), 3u);
    EXPECT_EQ(outputs[1].sample_offset(), 105u);
    EXPECT_EQ(outputs[2].sample_offset(), kMax);
    EXPECT_EQ(outputs[3].sample_offset(), kMax);
}

TEST_F(ChunkedProcess, SysExIsCopiedIntoTheSubBlockArena) {
    const std::vector<std::uint8_t> first{0x7E, 0x01, 0x02};
    const std::vector<std::uint8_t> second{0x43, 0x10, 0x4C, 0x00};
    ASSERT_TRUE(events.push_sysex(10, first));
    events.push(change(kAccurateId, 1, 100));
    ASSERT_TRUE(events.push_sysex(150, second, 1));
    run(512);
    ASSERT_EQ(step.calls.size(), 2u);
    ASSERT_EQ(step.calls[0].sysex.size(), 1u);
    EXPECT_EQ(step.calls[0].sysex[0], first);
    ASSERT_EQ(step.calls[1].sysex.size(), 1u);
    EXPECT_EQ(step.calls[1].sysex[0], second);
    // Index 1, because the change at 100 opens the second sub-block as event 0. The message at 150
    // lands at 150 - 100 = 50.
    const Event& copied = step.calls[1].events[1];
    EXPECT_EQ(copied.sample_offset(), 50u);
    EXPECT_EQ(copied.port(), 1u);
    // Each sub-block's arena starts empty, so the copy sits at its start.
    EXPECT_EQ(copied.sysex_data().start, 0u);
    // Only the last sub-block's four bytes remain; the three of the first message were cleared
    // before it was filled.
    EXPECT_EQ(scratch.sysex_used(), second.size());
}

// The range includes its start and excludes its end: of the six notes only those at 50 and 99 are
// kept, at offsets 0 and 49.
TEST(RebaseEventsInto, CutsTheRangeAndEmptiesTheTargetFirst) {
    EventList source{16};
    EventList target{16};
    // Leaves 100 bytes in the target, so the final check of 0 used bytes shows that the arena is
    // emptied along with the events.
    ASSERT_TRUE(target.push_sysex(0, std::vector<std::uint8_t>(100, 1)));
    for (std::uint32_t offset : {0u, 49u, 50u, 99u, 100u, 120u}) {
        // The note number repeats the source offset, so a kept event can be traced back after
        // rebasing; 120, the largest, fits in the byte.
        source.push(Event::note_on(NoteData{0, 0, static_cast<std::uint8_t>(offset), 1}, offset));
    }
    chunked_process::rebase_events_into(source, target, 50, 100);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[0].sample_offset(), 0u);
    EXPECT_EQ(target[0].note().note, 50);
    EXPECT_EQ(target[1].sample_offset(), 49u);
    EXPECT_EQ(target.sysex_used(), 0u);
}

// The largest message an empty arena can take: its length equals the remaining space, which must
// count as fitting.
TEST(RebaseEventsInto, SysExThatFillsTheArenaExactlyIsCopied) {
    EventList source{4};
    EventList target{4};
    const std::vector<std::uint8_t> big(EventList::kSysExArenaCapacity, 0x55);
    ASSERT_TRUE(source.push_sysex(7, big));
    chunked_process::rebase_events_into(source, target, 0, 10);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target.sysex_remaining(), 0u);
    EXPECT_EQ(target.sysex_payload(target[0])->size(), big.size());
}

// One bad event must not stop the walk: the real SysEx before it and the note after it both
// arrive, leaving two of three events.
TEST(RebaseEventsInto, SysExThatDoesNotFitOrPointsOutsideItsArenaIsDropped) {
    EventList source{4};
    ASSERT_TRUE(source.push_sysex(0, std::vector<std::uint8_t>{1, 2}));
    // A SysEx record built against another list: its range lies beyond this arena.
    source.push(Event::sysex(SysExData{0, 4096}, 1));
    source.push(Event::note_on(NoteData{0, 0, 60, 1}, 2));
    EventList target{4};
    chunked_process::rebase_events_into(source, target, 0, 10);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[0].kind(), EventKind::SysEx);
    EXPECT_EQ(target[1].kind(), EventKind::NoteOn);

    // A list with no room at all: the message is dropped, never partly stored.
    EventList gone{4};
    // Moving from the list takes its storage away, which gives a target without capacity. The
    // expected size of 0 covers the note as well, since there is no room for plain events either.
    EventList taker = std::move(gone);
    chunked_process::rebase_events_into(source, gone, 0, 10);
    EXPECT_EQ(gone.size(), 0u);
    EXPECT_EQ(gone.sysex_used(), 0u);
}

}  // namespace
}  // namespace plarn
