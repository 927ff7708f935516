// The wrapper core through its callbacks table: lifecycle, processing against the
// engine as the chunked driver runs it, the block's event conversions, state,
// output accessors, parameters, layouts, failures and null handles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plarn/utils/state.hpp"
#include "plarn/vst3/tests/vst3_core.hpp"
#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace plarn::vst3::testing {
namespace {

using Product = parvolent::Parvolent;
using Instance = Vst3Instance<Product>;

constexpr std::uint32_t kInputGainL = 0x2D31A9;
constexpr std::uint32_t kOversampling = 0x6F1CD6;
constexpr std::uint32_t kLookahead = 0x1D2113;
// Below the 1024 frames that reset prepares at the least, so a block of this size fits after any
// reset in these tests.
constexpr std::uint32_t kFrames = 512;

// The slots take the instance as an opaque handle, so one table serves all the Core objects. Tests
// that need the failing product build a table of their own.
const Vst3Callbacks kTable = make_callbacks<Product>();

// One instance made through slot 0 and freed through slot 1.
struct Core {
    Core() : handle(kTable.create()) {}
    ~Core() { kTable.destroy(handle); }
    // A copy would hold the same handle, and both destructors would then destroy it.
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    // The cast is valid because kTable was made for Product. A handle from the Throwing table
    // needs its own instance type.
    Instance& self() const { return *static_cast<Instance*>(handle); }
    // Runs one block, taking the channel counts from the buffers. Events, points and transport
    // default to absent, which the slot accepts as null pointers with zero counts.
    bool f32(const HostChannels<float>& in, HostChannels<float>& out, std::uint32_t frames,
             const Vst3MidiEvent* events = nullptr, std::uint32_t event_count = 0, const ParamPoint* points = nullptr,
             std::uint32_t point_count = 0, const Vst3Transport* transport = nullptr) const {
        return kTable.process_f32(handle, in.in(), out.out(), in.count(), out.count(), frames, events, event_count,
                                  transport, points, point_count, 0);
    }
    // The slot allocates the blob and the caller owns it, so the bytes are copied out and the
    // buffer goes back through free_state. If the slot hands out nothing, the result is an empty
    // vector.
    std::vector<std::uint8_t> save() const {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        kTable.save_state(handle, &data, &length);
        std::vector<std::uint8_t> bytes(data, data + length);
        kTable.free_state(data);
        return bytes;
    }
    bool load(const std::vector<std::uint8_t>& bytes) const {
        return kTable.load_state(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    void* handle;
};

// Compares exactly, so even a tiny residue counts as sound. Samples beyond `frames` are not looked
// at.
bool all_zero(const HostChannels<float>& out, std::size_t frames) {
    for (const auto& c : out.data) {
        for (std::size_t i = 0; i < frames; ++i) {
            if (c[i] != 0.0f) return false;
        }
    }
    return true;
}

// Builds a record without masking or checking, so tests can pass bytes above 127 or statuses that
// are not MIDI. A note id of -1 stands for no id.
Vst3MidiEvent midi(std::int32_t offset, std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                   std::int32_t note_id = -1, double value = 0.0, std::uint8_t bus = 0) {
    Vst3MidiEvent e{};
    e.sample_offset = offset;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.bus = bus;
    e.note_id = note_id;
    e.value = value;
    return e;
}

// ---- Lifecycle and audio -------------------------------------------------------

TEST(Vst3Instance, ProcessBeforeResetIsSilence) {
    const Core core;
    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    fill_tone(in, kFrames);
    // The outputs start at 1.0, so silence passes only if the instance really writes zeros. The
    // same trick recurs in the tests below.
    for (auto& c : out.data) std::fill(c.begin(), c.end(), 1.0f);
    // An instance that was never reset still answers true: silence is a valid block here, not a
    // failure.
    EXPECT_TRUE(core.f32(in, out, kFrames));
    EXPECT_TRUE(all_zero(out, kFrames));
}

// The prepared size is the larger of the request and 1024: 256 gives 1024, while 4096 stays. The
// second reset also changes rate and layout on the same instance.
TEST(Vst3Instance, ResetPreparesForAtLeast1024Frames) {
    const Core core;
    kTable.reset(core.handle, 256, 0, 48000.0);
    EXPECT_EQ(core.self().max_block(), 1024u);
    EXPECT_EQ(core.self().sample_rate(), 48000.0);
    kTable.reset(core.handle, 4096, 2, 96000.0);
    EXPECT_EQ(core.self().max_block(), 4096u);
    EXPECT_TRUE(core.self().prepared());
}

// Feeds one signal to the bare engine and to three instances: float, double, and double with
// shared input and output arrays. The results must match bit for bit, so the wrapper may add no
// processing of its own.
TEST(Vst3Instance, BothSampleSizesGiveWhatTheEngineGivesThroughTheChunkedDriver) {
    parvolent::testing::EngineHost engine;
    // The instances get a null transport, so the engine must run with a default one for the
    // comparison to be fair.
    engine.transport() = TransportInfo{};
    // The engine is prepared for 1024 frames because a reset asking for 512 ends up with that
    // size. Both sides must be prepared alike.
    engine.prepare_layout(48000.0, 0, 1024);
    const Core c32;
    const Core c64;
    // Each path has its own instance, because processing state carries over from block to block.
    const Core in_place;
    for (const Core* c : {&c32, &c64, &in_place}) kTable.reset(c->handle, kFrames, 0, 48000.0);

    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    HostChannels<double> in64(4, kFrames);
    HostChannels<double> out64(2, kFrames);
    HostChannels<double> shared(4, kFrames);
    // Six blocks with a running start sample give an unbroken tone of 3072 samples, so a state
    // lost between blocks would show as a mismatch.
    for (std::uint64_t block = 0; block < 6; ++block) {
        fill_tone(in, kFrames, block * kFrames);
        for (std::size_t ch = 0; ch < 4; ++ch) {
            engine.inputs()[ch] = in.data[ch];
            // The shared array has to be refilled for each block, since the previous one left
            // output in its first two channels. Widening float to double is exact, so all paths
            // see the same input.
            for (std::size_t i = 0; i < kFrames; ++i) in64.data[ch][i] = shared.data[ch][i] = in.data[ch][i];
        }
        engine.run(kFrames);
        ASSERT_TRUE(c32.f32(in, out, kFrames));
        ASSERT_TRUE(kTable.process_f64(c64.handle, in64.in(), out64.out(), 4, 2, kFrames, nullptr, 0, nullptr,
                                       nullptr, 0, 0));
        // The host hands the same arrays in and out for the main pair.
        ASSERT_TRUE(kTable.process_f64(in_place.handle, shared.in(), shared.out(), 4, 2, kFrames, nullptr, 0,
                                       nullptr, nullptr, 0, 0));
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < kFrames; ++i) {
                ASSERT_EQ(out.data[ch][i], engine.outputs()[ch][i]) << block << " " << ch << " " << i;
                ASSERT_EQ(static_cast<float>(out64.data[ch][i]), engine.outputs()[ch][i]) << block << " " << i;
                // Compared as doubles, which is stricter than the check above: working in place
                // may not change even the bits that a float would lose.
                ASSERT_EQ(shared.data[ch][i], out64.data[ch][i]) << block << " " << i;
            }
        }
    }
    // Guards against a hollow pass in which all the outputs agree because they are silent. The
    // tone peaks at 0.01, so 0.001 leaves room for the product's own gain changes.
    float peak = 0.0f;
    for (const float s : out.data[0]) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.001f);
}

// Covers null entries inside the pointer arrays, a null input array with a count of 0, and more
// outputs than a layout has. The block must succeed in each case.
TEST(Vst3Instance, NullOutputsAndMissingInputsAreHandled) {
    const Core core;
    kTable.reset(core.handle, kFrames, 0, 48000.0);
    HostChannels<float> in(4, kFrames);
    fill_tone(in, kFrames);
    HostChannels<float> out(2, kFrames);
    const float* inputs[4] = {in.data[0].data(), nullptr, nullptr, nullptr};
    // The left output is null and the right one is not, so a missing channel must be skipped
    // without giving up the block.
    float* outputs[2] = {nullptr, out.data[1].data()};
    EXPECT_TRUE(kTable.process_f32(core.handle, inputs, outputs, 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    double* outputs64[2] = {nullptr, nullptr};
    EXPECT_TRUE(kTable.process_f64(core.handle, nullptr, outputs64, 0, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    // More host channels than any layout declares: the extra ones are silent.
    HostChannels<float> wide(8, kFrames);
    for (auto& c : wide.data) std::fill(c.begin(), c.end(), 1.0f);
    EXPECT_TRUE(kTable.process_f32(core.handle, in.in(), wide.out(), 4, 8, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    // Channels 0 and 1 carry the product's output. From channel 2 on, the initial 1.0 must have
    // been overwritten with zero.
    for (std::size_t ch = 2; ch < 8; ++ch) EXPECT_EQ(wide.data[ch][7], 0.0f) << ch;
}

// A block above the prepared size cannot be run, yet it still counts as a block for a state load
// that is waiting. Otherwise the load would stay pending for as long as the host kept sending such
// blocks.
TEST(Vst3Instance, ABlockLongerThanPreparedIsSilenceAfterTheWaitingStateIsApplied) {
    const Core core;
    kTable.reset(core.handle, kFrames, 0, 48000.0);  // prepared for 1024
    // While the instance is active, a load leaves its custom part for the next block. Without this
    // call nothing would be waiting below.
    kTable.set_active(core.handle, true);
    kTable.set_param(core.handle, kInputGainL, 5.0);
    const std::vector<std::uint8_t> saved = core.save();
    // Moves the value away from the saved 5.0, so that the load has something to restore.
    kTable.set_param(core.handle, kInputGainL, -3.0);
    Throwing::loaded.clear();
    ASSERT_TRUE(core.load(saved));
    EXPECT_TRUE(core.self().state_waiting());

    HostChannels<float> in(4, 2048);
    HostChannels<float> out(2, 2048);
    fill_tone(in, 2048);
    for (auto& c : out.data) std::fill(c.begin(), c.end(), 1.0f);
    HostChannels<double> in64(4, 2048);
    HostChannels<double> out64(2, 2048);
    // This point would set the gain to 9.0. The 5.0 read back after the block shows that the
    // points of an over-long block are not applied.
    const ParamPoint point{kInputGainL, 0, 9.0};
    EXPECT_TRUE(core.f32(in, out, 2048, nullptr, 0, &point, 1));
    EXPECT_TRUE(all_zero(out, 2048));
    EXPECT_FALSE(core.self().state_waiting());
    EXPECT_EQ(kTable.get_param(core.handle, kInputGainL), 5.0);
    for (auto& c : out64.data) std::fill(c.begin(), c.end(), 1.0);
    EXPECT_TRUE(kTable.process_f64(core.handle, in64.in(), out64.out(), 4, 2, 2048, nullptr, 0, nullptr, nullptr, 0, 0));
    // The last frame lies past the prepared 1024, so clearing just that many frames would fail
    // here.
    EXPECT_EQ(out64.data[0][2047], 0.0);
    // A block of the prepared size runs again.
    EXPECT_TRUE(core.f32(in, out, 1024));
}

// The lookahead changes through a point inside the block, and the new latency can be read once the
// call returns: 20 ms at 48000 Hz is 0.020 * 48000 = 960 samples.
TEST(Vst3Instance, ALatencyChangeIsReportedAfterTheBlock) {
    const Core core;
    kTable.reset(core.handle, kFrames, 0, 48000.0);
    EXPECT_EQ(kTable.latency(core.handle), 0u);
    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    const ParamPoint lookahead{kLookahead, 0, 6.0};  // 20 ms
    EXPECT_TRUE(core.f32(in, out, kFrames, nullptr, 0, &lookahead, 1));
    EXPECT_EQ(kTable.latency(core.handle), 960u);
    EXPECT_EQ(kTable.tail(core.handle), 0u);
}

// ---- The block's events ----------------------------------------------------------

struct ProcessedBlock {
    // A prepared instance with silent input, for tests that look at how the block's records and
    // points arrive in the instance's event list.
    Core core;
    HostChannels<float> in{4, kFrames};
    HostChannels<float> out{2, kFrames};
    ProcessedBlock() { kTable.reset(core.handle, kFrames, 0, 48000.0); }
    // Returns a reference to the instance's own list, which the next run fills anew. Check the
    // events of one block before starting another.
    const EventList& run(const std::vector<Vst3MidiEvent>& events, const std::vector<ParamPoint>& points = {},
                         const Vst3Transport* transport = nullptr) {
        EXPECT_TRUE(core.f32(in, out, kFrames, events.data(), static_cast<std::uint32_t>(events.size()),
                             points.data(), static_cast<std::uint32_t>(points.size()), transport));
        return core.self().input_events();
    }
};

// Six records give five events, since a first byte below 0x80 is no status. The low four bits of
// the status are the channel, and the record's bus becomes the event's port.
TEST(Vst3InstanceEvents, MidiRecordsBecomeFrameworkEvents) {
    ProcessedBlock b;
    const EventList& list = b.run({
        midi(10, 0x91, 60, 0),          // note-on with velocity 0: a note-off
        midi(20, 0x92, 0xBC, 0xFF),     // data bytes masked to 7 bits
        midi(30, 0xE3, 0x01, 0x02),     // pitch bend (2 << 7) | 1
        midi(40, 0x7F, 1, 2),           // not a status: dropped
        midi(50, 0xC4, 5, 0),           // program change
        midi(60, 0xB5, 7, 100, -1, 0.0, 3),  // control change on bus 3
    });
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].kind(), EventKind::NoteOff);
    EXPECT_EQ(list[0].note(), (NoteData{0, 1, 60, 0}));
    EXPECT_EQ(list[1].kind(), EventKind::NoteOn);
    // 0xBC & 0x7F is 0x3C and 0xFF & 0x7F is 0x7F. Without the mask the note number would leave
    // the MIDI range.
    EXPECT_EQ(list[1].note(), (NoteData{0, 2, 0x3C, 0x7F}));
    EXPECT_EQ(list[2].kind(), EventKind::PitchBend);
    // The first data byte holds the low seven bits: (2 << 7) | 1 = 257.
    EXPECT_EQ(list[2].pitch_bend_data(), (PitchBendData{257, 0, 3}));
    EXPECT_EQ(list[3].kind(), EventKind::ProgramChange);
    EXPECT_EQ(list[4].kind(), EventKind::ControlChange);
    EXPECT_EQ(list[4].port(), 3);
    EXPECT_EQ(list[4].sample_offset(), 60u);
}

// A note expression names its note by id and bus alone, so the instance remembers channel and key
// from the note-on. Expressions whose note was never stored under that pair are dropped, which
// leaves five events of nine.
TEST(Vst3InstanceEvents, NoteExpressionsFindTheirNotesById) {
    ProcessedBlock b;
    const EventList& list = b.run({
        midi(0, 0x92, 64, 100, 77),              // note id 77 -> channel 2, key 64
        midi(5, 0xF0, 2, 0, 77, 0.75),           // tuning +60 st, clamped at +48
        midi(6, 0xF0, 0, 0, 77, 0.5),            // volume: controller 7
        midi(7, 0xF0, 5, 0, 77, 1.0),            // brightness: controller 74
        midi(8, 0xF0, 2, 0, 78, 0.5),            // unknown note id: dropped
        midi(9, 0xF0, 6, 0, 77, 0.5),            // type 6: dropped
        midi(10, 0xF0, 2, 0, 77, 0.5, 1),        // the note is on bus 0 only: dropped
        midi(11, 0x92, 65, 0x80, 90),            // velocity 0 once masked: a note-off, no note id
        midi(12, 0xF0, 0, 0, 90, 0.5),           // so this finds nothing
    });
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4].kind(), EventKind::NoteOff);
    EXPECT_EQ(list[1].kind(), EventKind::PerNotePitchBend);
    // Tuning 0.75 means (0.75 - 0.5) * 240 = +60 semitones, clamped to +48, which is full scale.
    // Channel 2 and key 64 come from the stored note-on, as the expression record carries neither.
    EXPECT_EQ(list[1].per_note_value(), (PerNoteValueData{4294967295u, 0, 2, 64}));
    EXPECT_EQ(list[2].kind(), EventKind::PerNoteController);
    const PerNoteControllerData volume = list[2].per_note_controller_data();
    EXPECT_EQ(volume.index, 7);
    EXPECT_TRUE(volume.registered);
    // Half of the 32-bit range: 0.5 * 2^32 = 2147483648.
    EXPECT_EQ(volume.value, 2147483648u);
    EXPECT_EQ(volume.note, 64);
    EXPECT_EQ(list[3].per_note_controller_data().index, 74);
    EXPECT_EQ(list[3].per_note_controller_data().value, 4294967295u);
}

// Points for the product's own parameters become parameter changes, and points for proxy ids turn
// back into MIDI. A proxy id is the base plus 2080 per port, 130 per channel and the controller,
// where 2080 is 16 * 130. The points arrive as 100, 50, 60, 70 and the list comes out sorted by
// offset.
TEST(Vst3InstanceEvents, PointsBecomeParameterChangesAndProxiesMidi) {
    ProcessedBlock b;
    const EventList& list = b.run({}, {
        {kInputGainL, 100, 4.0},
        {0x2000000 + 129, 50, 1.0},                      // channel 1 pitch bend
        {0x2000000 + 2080 + 2 * 130 + 7, 60, 0.5},       // port 1, channel 3, CC 7
        {0x2000000 + 128, 70, -2.0},                     // pressure, clamped to 0
    });
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].kind(), EventKind::PitchBend);
    // Controller number 129 is pitch bend, and 1.0 maps to the top of its 14-bit range.
    EXPECT_EQ(list[0].pitch_bend_data(), (PitchBendData{16383, 0, 0}));
    EXPECT_EQ(list[1].kind(), EventKind::ControlChange);
    // Port 1, channel index 2, controller 7. The value rounds here: 0.5 * 127 = 63.5 gives 64,
    // unlike the truncated velocities of the host event conversion.
    EXPECT_EQ(list[1].control_change_data(), (ControlChangeData{0, 2, 7, 64}));
    EXPECT_EQ(list[1].port(), 1);
    EXPECT_EQ(list[2].kind(), EventKind::ChannelPressure);
    EXPECT_EQ(list[2].channel_pressure_data().pressure, 0);
    EXPECT_EQ(list[3].kind(), EventKind::ParamChange);
    EXPECT_EQ(list[3].param_change_data(), (ParamChangeData{4.0, kInputGainL}));
    EXPECT_EQ(list[3].sample_offset(), 100u);
    // The change is not just listed: by the end of the block the parameter itself holds the value.
    EXPECT_EQ(kTable.get_param(b.core.handle, kInputGainL), 4.0);
}

// Offsets are clamped to 0..511 for a block of 512, so 512 and 600 land on 511 and -1 lands on 0.
// The NaN and the infinite point vanish, which leaves four events of six.
TEST(Vst3InstanceEvents, OffsetsOutsideTheBlockLandOnItsEdgesAndNonFinitePointsAreDropped) {
    ProcessedBlock b;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const EventList& list = b.run({midi(-1, 0xB0, 1, 2), midi(600, 0xB0, 1, 3)},
                                  {{kInputGainL, 512, 2.5}, {kInputGainL, -1, 1.5}, {kInputGainL, 300, nan},
                                   {kInputGainL, 301, std::numeric_limits<double>::infinity()}});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].sample_offset(), 0u);
    EXPECT_EQ(list[1].sample_offset(), 0u);
    // Two events share offset 0 here, and the MIDI record stands ahead of the parameter point.
    EXPECT_EQ(list[1].param_change_data().value, 1.5);
    EXPECT_EQ(list[2].sample_offset(), 511u);
    EXPECT_EQ(list[3].sample_offset(), 511u);
    // The change at the block's end is not lost, and no NaN reached the set.
    EXPECT_EQ(kTable.get_param(b.core.handle, kInputGainL), 2.5);
    for (const auto& c : b.out.data) {
        for (const float s : c) ASSERT_TRUE(std::isfinite(s));
    }
}

// SysEx comes through its own slot before the process call and is merged with the block's records.
// Offsets are clamped once the block runs: 900 becomes 511 and -5 becomes 0, so the second message
// ends up first.
TEST(Vst3InstanceEvents, SysExFromSlot19IsKeptForTheBlock) {
    ProcessedBlock b;
    const std::uint8_t first[] = {0x7D, 1, 2};
    const std::uint8_t second[] = {0x7D, 3};
    kTable.sysex_input(b.core.handle, 900, 2, first, sizeof first);
    kTable.sysex_input(b.core.handle, -5, 0, second, sizeof second);
    // A null pointer with a length of 4 is ignored, so the list below holds two SysEx events and
    // the note.
    kTable.sysex_input(b.core.handle, 0, 0, nullptr, 4);
    const EventList& list = b.run({midi(3, 0x90, 60, 100)});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind(), EventKind::SysEx);
    EXPECT_EQ(list[0].sample_offset(), 0u);
    EXPECT_EQ(list[1].kind(), EventKind::NoteOn);
    EXPECT_EQ(list[2].kind(), EventKind::SysEx);
    EXPECT_EQ(list[2].sample_offset(), 511u);
    EXPECT_EQ(list[2].port(), 2);
    // The event refers to bytes that the list keeps, so the payload is asked from the list and has
    // to be read before the next run.
    const auto payload = list.sysex_payload(list[2]);
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::vector<std::uint8_t>(payload->begin(), payload->end()),
              (std::vector<std::uint8_t>{0x7D, 1, 2}));
    // The next block starts from an empty list again.
    EXPECT_EQ(b.run({}).size(), 0u);
}

// Follows one transport record into the cell that the instance publishes, then checks the
// conversion of extreme positions directly.
TEST(Vst3InstanceEvents, TransportRecordBecomesTheBlocksTransport) {
    ProcessedBlock b;
    Vst3Transport t{};
    t.playing = 1;
    t.recording = 0;
    t.tempo = 96.0;
    // 0x107 & 0xFF is 7, the numerator expected below.
    t.numerator = 0x107;  // low 8 bits
    t.denominator = 8;
    t.project_samples = 96000.0;
    t.project_quarters = 4.0;
    t.bar_position = 4.0;
    t.cycle_start = 2.0;
    t.cycle_end = 6.0;
    t.cycle_active = 1;
    (void)b.run({}, {}, &t);
    const TransportInfo info = b.core.self().transport_cell()->read();
    EXPECT_EQ(info.tempo(), 96.0);
    EXPECT_EQ(info.position_samples(), 96000);
    // Seconds are derived from the sample position and the rate of the last reset: 96000 / 48000 =
    // 2.
    EXPECT_EQ(info.position_seconds(), 2.0);
    EXPECT_EQ(info.position_beats(), 4.0);
    EXPECT_EQ(info.loop_start_beats(), 2.0);
    EXPECT_EQ(info.loop_end_beats(), 6.0);
    EXPECT_EQ(info.time_sig_numerator(), 7);
    EXPECT_EQ(info.time_sig_denominator(), 8);
    EXPECT_TRUE(info.playing());
    EXPECT_FALSE(info.recording());
    EXPECT_TRUE(info.loop_active());
    (void)b.run({});
    // A block without a transport record replaces the old transport instead of keeping it, so the
    // tempo of 96 is gone.
    EXPECT_EQ(b.core.self().transport_cell()->read().tempo(), 0.0);

    t.project_samples = std::numeric_limits<double>::quiet_NaN();
    // A double outside the 64-bit range must not be cast directly, as that is undefined in C++.
    // NaN gives 0, a huge value gives the largest integer, and a rate of 0 gives 0 seconds instead
    // of a division by zero.
    EXPECT_EQ(transport_from_vst3(&t, 48000.0).position_samples(), 0);
    t.project_samples = 1e300;
    EXPECT_EQ(transport_from_vst3(&t, 48000.0).position_samples(), std::numeric_limits<std::int64_t>::max());
    t.project_samples = 480.0;
    EXPECT_EQ(transport_from_vst3(&t, 0.0).position_seconds(), 0.0);
}

// The table is a ring of 128 entries looked up by bus and note id. A new pair takes the entry at
// the ring index, while a known pair is updated where it stands.
TEST(Vst3InstanceEvents, NoteIdTableKeepsTheLast128Notes) {
    NoteIdTable table;
    // An id of -1 means that the note has none, so it is never stored and never found.
    table.insert(0, -1, 1, 60);
    EXPECT_FALSE(table.find(0, -1));
    for (std::int32_t id = 0; id < 128; ++id) table.insert(0, id, 0, static_cast<std::uint8_t>(id));
    // The 128 inserts have wrapped the index to 0. An update must not advance it, or the next new
    // note would push out the wrong entry.
    table.insert(0, 5, 3, 99);  // the same note id and bus: reused in place
    EXPECT_EQ(table.find(0, 5)->channel, 3);
    EXPECT_EQ(table.ring_index(), 0);
    table.insert(0, 1000, 1, 10);  // the 129th distinct note overwrites entry 0
    EXPECT_FALSE(table.find(0, 0));
    EXPECT_EQ(table.find(0, 1000)->key, 10);
    table.insert(1, 1001, 1, 11);  // then entry 1
    EXPECT_FALSE(table.find(0, 1));
    EXPECT_TRUE(table.find(0, 2));
    // Id 1001 was stored for bus 1, so a lookup on bus 0 must miss. Ids are not unique across
    // buses.
    EXPECT_FALSE(table.find(0, 1001));
    EXPECT_TRUE(table.find(1, 1001));
    table.clear();
    EXPECT_FALSE(table.find(0, 2));
    EXPECT_EQ(table.ring_index(), 0);
}

// ---- Conversions -------------------------------------------------------------------

TEST(Vst3Conversions, ValuesToMidi2Words) {
    EXPECT_EQ(normalized_to_u32(0.0), 0u);
    EXPECT_EQ(normalized_to_u32(0.5), 2147483648u);
    EXPECT_EQ(normalized_to_u32(1.0), 4294967295u);
    EXPECT_EQ(normalized_to_u32(7.0), 4294967295u);
    EXPECT_EQ(normalized_to_u32(-1.0), 0u);
    EXPECT_EQ(normalized_to_u32(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(tuning_to_pitch(0.5), 2147483648u);
    EXPECT_EQ(tuning_to_pitch(0.75), 4294967295u);
    EXPECT_EQ(tuning_to_pitch(0.0), 0u);
    // Tuning is recentred on the 48-semitone range: (0.625 - 0.5) * 240 = 30, 30 / 48 = 0.625, and
    // 0.5 + 0.625 / 2 = 0.8125, which times 2^32 is 3489660928.
    EXPECT_EQ(tuning_to_pitch(0.625), 3489660928u);  // +30 st of the 48-st range
}

// Checks both ways from a parameter value to a MIDI event: proxies already hold 0..1, while a
// bound parameter is first normalized through its own range.
TEST(Vst3Conversions, ProxyAndBindingEvents) {
    EXPECT_EQ(midi_proxy_to_event(1, 129, 0.0, 0, 0).pitch_bend_data().value, 0);
    // 0.5 has to land on 8192, the centre of a pitch bend. 0.5 * 16383 is 8191.5, so rounding down
    // would leave a slight detune.
    EXPECT_EQ(midi_proxy_to_event(1, 129, 0.5, 0, 0).pitch_bend_data().value, 8192);
    EXPECT_EQ(midi_proxy_to_event(1, 129, 1.0, 0, 0).pitch_bend_data().value, 16383);
    EXPECT_EQ(midi_proxy_to_event(2, 128, 0.5, 0, 0).channel_pressure_data(), (ChannelPressureData{0, 2, 64}));
    EXPECT_EQ(midi_proxy_to_event(3, 74, 1.0, 9, 4).control_change_data(), (ControlChangeData{0, 3, 74, 127}));
    EXPECT_EQ(midi_proxy_to_event(3, 74, 1.0, 9, 4).port(), 4);

    MidiBindingEntry entry;
    // With the range -10..10, the plain value 10 normalizes to 1, 0 to 0.5 and -10 to 0. That
    // explains 127, 8192 and 0 below.
    entry.range = ParamRange(ParamRange::Linear{-10.0, 10.0});
    entry.channel = 5;
    entry.controller = 11;
    EXPECT_EQ(midi_binding_to_event(entry, 10.0, 3).control_change_data(), (ControlChangeData{0, 5, 11, 127}));
    // The entry is reused with another kind each time. As made above it gives a control change, 1
    // gives pitch bend, 2 channel pressure and 3 program change.
    entry.kind = 1;
    EXPECT_EQ(midi_binding_to_event(entry, 0.0, 3).pitch_bend_data(), (PitchBendData{8192, 0, 5}));
    entry.kind = 2;
    EXPECT_EQ(midi_binding_to_event(entry, -10.0, 3).channel_pressure_data(), (ChannelPressureData{0, 5, 0}));
    entry.kind = 3;
    EXPECT_EQ(midi_binding_to_event(entry, 0.0, 3).program_change_data(), (ProgramChangeData{0, 5, 64}));
}

// ---- Output accessors ----------------------------------------------------------------

TEST(Vst3InstanceOutputs, TheLastBlocksEventsAsTheInterfaceLayerReadsThem) {
    const Core core;
    EventList& outputs = core.self().output_events_for_test();
    PerNoteControllerData brightness;
    brightness.value = 2147483648u;
    brightness.channel = 3;
    brightness.note = 60;
    brightness.index = 74;
    brightness.registered = true;
    outputs.push(plarn::Event::per_note_controller(brightness, 12, 1));
    outputs.push(plarn::Event::control_change(ControlChangeData{0, 3, 74, 99}, 13));
    outputs.push(plarn::Event::note_on(NoteData{0, 2, 60, 100}, 14));
    outputs.push(plarn::Event::per_note_pitch_bend(PerNoteValueData{0xFFFFFFFFu, 0, 1, 10}, 15));
    // Stored as a very large unsigned offset, which reads as -3 when signed. The accessor must
    // report 0 instead, as checked below.
    outputs.push(plarn::Event::param_change(ParamChangeData{6.0, kOversampling}, static_cast<std::uint32_t>(-3)));
    // This id belongs to no parameter, so there is no range to normalize with and the value passes
    // through as it is.
    outputs.push(plarn::Event::param_change(ParamChangeData{0.25, 0x7777777}, 20));
    const std::uint8_t bytes[] = {0x7D, 9, 8};
    outputs.push_sysex(16, bytes, 2);

    ASSERT_EQ(kTable.note_expression_output_count(core.handle), 2u);
    // The variables start at values that differ from the expected results wherever a slot that
    // writes nothing could otherwise go unnoticed.
    std::uint32_t type = 99;
    std::int32_t note_id = 0;
    std::int32_t offset = 0;
    double value = 0.0;
    std::uint8_t bus = 0;
    kTable.note_expression_output_get(core.handle, 0, &type, &note_id, &offset, &value, &bus);
    EXPECT_EQ(type, 5u);
    // The event carries no host note id, so one is built from channel and key: (3 << 7) | 60 =
    // 444.
    EXPECT_EQ(note_id, (3 << 7) | 60);
    EXPECT_EQ(offset, 12);
    EXPECT_NEAR(value, 0.5, 1e-9);
    EXPECT_EQ(bus, 1);
    kTable.note_expression_output_get(core.handle, 1, &type, &note_id, &offset, &value, &bus);
    EXPECT_EQ(type, 2u);
    // Full scale is +48 semitones, and the interface spreads 240 semitones over 0..1, so the
    // result is 0.7.
    EXPECT_NEAR(value, 48.0 / 240.0 + 0.5, 1e-9);

    ASSERT_EQ(kTable.midi_output_count(core.handle), 2u);
    Vst3MidiEvent m{};
    kTable.midi_output_get(core.handle, 0, &m);
    EXPECT_EQ(m.status, 0xB3);
    EXPECT_EQ(m.data1, 74);
    EXPECT_EQ(m.data2, 99);
    EXPECT_EQ(m.note_id, -1);
    kTable.midi_output_get(core.handle, 1, &m);
    EXPECT_EQ(m.status, 0x92);
    EXPECT_EQ(m.data1, 60);
    EXPECT_EQ(m.sample_offset, 14);
    Vst3MidiEvent untouched{};
    untouched.status = 0x55;
    // Index 2 is one past the end. The slot must leave the caller's record alone, so the marker
    // status survives.
    kTable.midi_output_get(core.handle, 2, &untouched);
    EXPECT_EQ(untouched.status, 0x55);

    ASSERT_EQ(kTable.param_output_count(core.handle), 2u);
    std::uint32_t id = 0;
    kTable.param_output_get(core.handle, 0, &id, &offset, &value);
    EXPECT_EQ(id, kOversampling);
    EXPECT_EQ(offset, 0);
    // The event holds the plain value 6.0, the top of the range, and the slot hands out the
    // normalized one.
    EXPECT_EQ(value, 1.0);
    kTable.param_output_get(core.handle, 1, &id, &offset, &value);
    EXPECT_EQ(value, 0.25);

    ASSERT_EQ(kTable.sysex_output_count(core.handle), 1u);
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    kTable.sysex_output_get(core.handle, 0, &offset, &bus, &data, &length);
    EXPECT_EQ(offset, 16);
    EXPECT_EQ(bus, 2);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
}

// ---- State ----------------------------------------------------------------------------

TEST(Vst3InstanceState, LoadsApplyValuesAtOnceAndTheCustomPartByActivity) {
    const Vst3Callbacks t = make_callbacks<Throwing>();
    void* handle = t.create();
    auto& self = *static_cast<Vst3Instance<Throwing>*>(handle);
    t.reset(handle, kFrames, 0, 48000.0);
    const std::uint64_t id = parvolent::identity().plugin_id();
    const std::uint32_t ids[] = {kInputGainL};
    const double first_values[] = {3.0};
    const double second_values[] = {-2.0};
    // The two blobs differ in their single custom byte, so the record in Throwing shows which of
    // them was delivered.
    const std::uint8_t first_custom[] = {1};
    const std::uint8_t second_custom[] = {2};
    const std::vector<std::uint8_t> first = state::serialize_state(id, ids, first_values, first_custom, {});
    const std::vector<std::uint8_t> second = state::serialize_state(id, ids, second_values, second_custom, {});
    // The record is static and shared by all instances of Throwing, so the counts below need it
    // empty.
    Throwing::loaded.clear();

    // Inactive: both at once.
    ASSERT_TRUE(t.load_state(handle, first.data(), static_cast<std::uint32_t>(first.size())));
    EXPECT_EQ(t.get_param(handle, kInputGainL), 3.0);
    ASSERT_EQ(Throwing::loaded.size(), 1u);
    // The save right after returns the loaded values.
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    t.save_state(handle, &data, &length);
    ASSERT_NE(data, nullptr);
    // Parsing the blob with the same plugin id checks the saved value itself, not just that some
    // bytes came back.
    const auto parsed = wrapper::read_state_envelope(std::span<const std::uint8_t>(data, length), id);
    t.free_state(data);
    ASSERT_TRUE(parsed);
    bool found = false;
    for (const auto& [pid, value] : parsed->values) {
        if (pid == kInputGainL) found = value == 3.0;
    }
    EXPECT_TRUE(found);

    // Active: values at once, the custom part at the next block, the newest only.
    t.set_active(handle, true);
    ASSERT_TRUE(t.load_state(handle, first.data(), static_cast<std::uint32_t>(first.size())));
    // The second load replaces the custom part that is still waiting, while its values take effect
    // straight away.
    ASSERT_TRUE(t.load_state(handle, second.data(), static_cast<std::uint32_t>(second.size())));
    EXPECT_EQ(t.get_param(handle, kInputGainL), -2.0);
    EXPECT_EQ(Throwing::loaded.size(), 1u);
    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    EXPECT_TRUE(t.process_f32(handle, in.in(), out.out(), 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    // One new entry, not two: the first blob's custom part was superseded and must not be
    // delivered late.
    ASSERT_EQ(Throwing::loaded.size(), 2u);
    EXPECT_EQ(Throwing::loaded[1], (std::vector<std::uint8_t>{2}));

    // Deactivation applies a state still waiting.
    ASSERT_TRUE(t.load_state(handle, first.data(), static_cast<std::uint32_t>(first.size())));
    EXPECT_TRUE(self.state_waiting());
    // No further block may come after deactivation, so this is the last chance to hand over the
    // waiting part.
    t.set_active(handle, false);
    EXPECT_FALSE(self.state_waiting());
    EXPECT_EQ(Throwing::loaded.size(), 3u);
    t.destroy(handle);
}

// Feeds damaged blobs to an instance whose gain was moved after the save. The gain must stay at
// -4.0, so a blob has to be judged before any of it is applied.
TEST(Vst3InstanceState, RejectedBlobsChangeNothing) {
    const Core core;
    kTable.set_param(core.handle, kInputGainL, 3.0);
    const std::vector<std::uint8_t> saved = core.save();
    // Makes sure that the patched bytes exist and that the cut to 100 bytes really shortens the
    // blob.
    ASSERT_GT(saved.size(), 1000u);
    // Returns a copy with one byte replaced, so the saved blob stays intact for the final load.
    const auto patched = [&saved](std::size_t index, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = saved;
        bytes.at(index) = value;
        return bytes;
    };
    struct Rejected {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* line;
    };
    // The four cases differ in what they print. A blob with byte 8 altered and bytes that form no
    // envelope are refused without a word. Another version in byte 4 and a cut-off envelope each
    // give one line.
    const Rejected cases[] = {
        {"foreign", patched(8, static_cast<std::uint8_t>(saved.at(8) ^ 1)), ""},
        {"version 2", patched(4, 2),
         "plarn: state blob carries envelope version 2; this build reads version 1 - load failed\n"},
        {"truncated", std::vector<std::uint8_t>(saved.begin(), saved.begin() + 100),
         "plarn: state blob is a corrupt plarn envelope - load failed\n"},
        {"not an envelope", {0, 1, 2, 3}, ""},
    };
    kTable.set_param(core.handle, kInputGainL, -4.0);
    for (const Rejected& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(core.load(c.bytes)) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(kTable.get_param(core.handle, kInputGainL), -4.0) << c.what;
    }
    EXPECT_FALSE(kTable.load_state(core.handle, nullptr, 100));
    EXPECT_FALSE(kTable.load_state(core.handle, saved.data(), 0));
    // The untouched blob still loads, so the refusals above were due to the damage and left the
    // instance usable.
    EXPECT_TRUE(core.load(saved));
    EXPECT_EQ(kTable.get_param(core.handle, kInputGainL), 3.0);
}

// ---- Parameters and layouts ---------------------------------------------------------------

TEST(Vst3InstanceParams, ValuesConversionsAndTexts) {
    const Core core;
    EXPECT_EQ(kTable.param_count(core.handle), 2212u);
    // Proxies keep their own values: pitch bend centred, clamped to 0..1.
    EXPECT_EQ(kTable.get_param(core.handle, 0x2000000 + 129), 0.5);
    EXPECT_EQ(kTable.get_param(core.handle, 0x2000000 + 7), 0.0);
    // Proxy values are clamped when they are set, so 1.7 is stored as 1.0. NaN has no place in the
    // range and is stored as 0.
    kTable.set_param(core.handle, 0x2000000 + 7, 1.7);
    EXPECT_EQ(kTable.get_param(core.handle, 0x2000000 + 7), 1.0);
    kTable.set_param(core.handle, 0x2000000 + 7, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(kTable.get_param(core.handle, 0x2000000 + 7), 0.0);
    // An unknown id reads as 0.0, without an error.
    EXPECT_EQ(kTable.get_param(core.handle, 0x7654321), 0.0);

    // The oversampling options run from 0 to 6, so the plain value 3 normalizes to 3 / 6 = 0.5.
    EXPECT_EQ(kTable.plain_to_normalized(core.handle, kOversampling, 3.0), 0.5);
    EXPECT_EQ(kTable.normalized_to_plain(core.handle, kOversampling, 1.0), 6.0);
    EXPECT_EQ(kTable.plain_to_normalized(core.handle, kInputGainL, 0.0), 0.5);
    // A proxy's plain and normalized values are the same. For an unknown id the value is returned
    // unchanged too.
    EXPECT_EQ(kTable.plain_to_normalized(core.handle, 0x2000000 + 3, 0.3), 0.3);
    EXPECT_EQ(kTable.normalized_to_plain(core.handle, 0x7654321, 0.3), 0.3);

    // A change to a product parameter splits the block, so that it can take effect at its own
    // offset. Proxies do not, because they arrive as MIDI events with an offset of their own.
    EXPECT_TRUE(kTable.param_splits_block(core.handle, kInputGainL));
    EXPECT_FALSE(kTable.param_splits_block(core.handle, 0x2000000));

    char buffer[64];
    const std::uint32_t n = kTable.format_value(core.handle, kOversampling, buffer, sizeof buffer, 2.0);
    EXPECT_EQ(std::string(buffer, n), "4x");
    // The size includes the terminating zero: two bytes hold "4" and the terminator, and the
    // returned length leaves the terminator out.
    EXPECT_EQ(kTable.format_value(core.handle, kOversampling, buffer, 2, 2.0), 1u);
    EXPECT_STREQ(buffer, "4");
    EXPECT_EQ(kTable.format_value(core.handle, kOversampling, buffer, 0, 2.0), 0u);
    EXPECT_EQ(kTable.format_value(core.handle, kOversampling, nullptr, 64, 2.0), 0u);
    EXPECT_EQ(kTable.format_value(core.handle, 0x2000000, buffer, sizeof buffer, 0.5), 0u);
    double plain = -1.0;
    // A refused text must leave the output variable alone, which the -1.0 below confirms.
    EXPECT_FALSE(kTable.parse_value(core.handle, kInputGainL, "3 dB", &plain));
    EXPECT_FALSE(kTable.parse_value(core.handle, kInputGainL, nullptr, &plain));
    EXPECT_EQ(plain, -1.0);
}

struct MappingRow {
    std::int32_t bus;
    std::int16_t channel;
    std::int16_t controller;
    bool found;
    std::uint32_t id;
};

// The id is the base plus 130 per channel plus the controller, so channel 3 with controller 7
// gives 3 * 130 + 7 = 397. Controllers 0 to 129 exist, and 130 and above are refused. Channels -1
// and 300 fall back to channel 0, while 16 is refused.
TEST(Vst3InstanceParams, MidiControllersMapToTheProxies) {
    const MappingRow rows[] = {
        {0, 3, 7, true, 0x2000000 + 3 * 130 + 7}, {1, 3, 7, false, 0},  {0, 3, 130, false, 0},
        {0, -1, 7, true, 0x2000000 + 7},          {0, 15, 129, true, 0x2000000 + 15 * 130 + 129},
        {0, 16, 7, false, 0},                     {0, 0, 131, false, 0}, {0, 300, 1, true, 0x2000000 + 1},
    };
    for (const MappingRow& row : rows) {
        std::uint32_t id = 0;
        // The handle is null on purpose: the mapping depends on the numbers alone and needs no
        // instance.
        EXPECT_EQ(kTable.midi_cc_mapping(nullptr, row.bus, row.channel, row.controller, &id), row.found)
            << row.bus << " " << row.channel << " " << row.controller;
        if (row.found) {
            EXPECT_EQ(id, row.id);
        }
    }
    EXPECT_FALSE(kTable.midi_cc_mapping(nullptr, 0, 0, 0, nullptr));
}

// Layouts are found in two ways: by total channel counts, and by the channels of each bus. Layouts
// 1 and 2 have a mono main input and a stereo sidechain, so both total 3 inputs, and the output
// width tells them apart.
TEST(Vst3InstanceParams, LayoutSlots) {
    EXPECT_EQ(kTable.find_layout(4, 2), 0);
    EXPECT_EQ(kTable.find_layout(3, 2), 1);
    EXPECT_EQ(kTable.find_layout(3, 1), 2);
    EXPECT_EQ(kTable.find_layout(2, 2), -1);
    EXPECT_EQ(kTable.bus_channel_count(0, false, 1), 2u);
    EXPECT_EQ(kTable.bus_channel_count(1, false, 0), 1u);
    EXPECT_EQ(kTable.bus_channel_count(2, true, 0), 1u);
    // Asking for a bus or a layout that does not exist gives 0 channels, a negative layout index
    // included.
    EXPECT_EQ(kTable.bus_channel_count(2, true, 1), 0u);
    EXPECT_EQ(kTable.bus_channel_count(3, false, 0), 0u);
    EXPECT_EQ(kTable.bus_channel_count(-1, false, 0), 0u);
    const std::int32_t mono_side[] = {1, 2};
    const std::int32_t stereo_side[] = {2, 2};
    const std::int32_t mono[] = {1};
    const std::int32_t stereo[] = {2};
    EXPECT_EQ(kTable.negotiate_layout(mono_side, 2, mono, 1), 2);
    EXPECT_EQ(kTable.negotiate_layout(mono_side, 2, stereo, 1), 1);
    EXPECT_EQ(kTable.negotiate_layout(stereo_side, 2, stereo, 1), 0);
    // The match is exact. A stereo input with a mono output is offered by no layout, so the answer
    // is -1 and not the nearest one.
    EXPECT_EQ(kTable.negotiate_layout(stereo_side, 2, mono, 1), -1);
    // The array holds two entries but the count says one. The number of buses must match as well
    // as their widths.
    EXPECT_EQ(kTable.negotiate_layout(stereo_side, 1, stereo, 1), -1);
    EXPECT_EQ(kTable.negotiate_layout(nullptr, 2, stereo, 1), -1);
}

// ---- Failures and null handles ----------------------------------------------------------

TEST(Vst3InstanceFailures, ThrowingBodiesPrintTheirLineAndAnswerNeutrally) {
    const Vst3Callbacks t = make_callbacks<Throwing>();
    void* handle = t.create();
    ASSERT_NE(handle, nullptr);

    // The switches are static and affect every Throwing instance, so each is turned off again as
    // soon as its failure has been seen.
    Throwing::fail_reset = true;
    ::testing::internal::CaptureStderr();
    t.reset(handle, kFrames, 0, 48000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[plarn vst3] panic in reset for tests::Throwing: boom\n");
    Throwing::fail_reset = false;
    // A second reset without the failure prepares the instance for the process calls that follow.
    t.reset(handle, kFrames, 0, 48000.0);

    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    fill_tone(in, kFrames);
    HostChannels<double> in64(4, kFrames);
    HostChannels<double> out64(2, kFrames);
    for (auto& c : out.data) std::fill(c.begin(), c.end(), 1.0f);
    for (auto& c : out64.data) std::fill(c.begin(), c.end(), 1.0);
    Throwing::fail_process = true;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(t.process_f32(handle, in.in(), out.out(), 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(t.process_f64(handle, in64.in(), out64.out(), 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plarn VST3] panic in process() for tests::Throwing: boom\n"
              "[plarn VST3] panic in process() for tests::Throwing: boom\n");
    // A failed block must hand the host silence, not the 1.0 from before the call.
    EXPECT_TRUE(all_zero(out, kFrames));
    EXPECT_EQ(out64.data[1][kFrames - 1], 0.0);
    auto& self = *static_cast<Vst3Instance<Throwing>*>(handle);
    // Both markers are raised during a block and must be lowered on the throwing path too, or the
    // instance would look busy from then on.
    EXPECT_FALSE(self.process_marker().busy.load());
    EXPECT_FALSE(self.cell().marker.busy.load());
    Throwing::fail_process = false;
    EXPECT_TRUE(t.process_f32(handle, in.in(), out.out(), 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));

    const std::uint32_t ids[] = {kInputGainL};
    const double values[] = {2.0};
    const std::uint8_t custom[] = {5};
    const std::vector<std::uint8_t> blob =
        state::serialize_state(parvolent::identity().plugin_id(), ids, values, custom, {});
    Throwing::fail_load = true;
    ::testing::internal::CaptureStderr();
    // The instance was never activated, so the custom part is loaded inside this call and its
    // failure can be returned as false.
    EXPECT_FALSE(t.load_state(handle, blob.data(), static_cast<std::uint32_t>(blob.size())));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plarn vst3] panic in load_state for tests::Throwing: boom\n");
    Throwing::fail_load = false;
    EXPECT_TRUE(t.load_state(handle, blob.data(), static_cast<std::uint32_t>(blob.size())));
    // Audio still runs after the failed and the repeated load.
    EXPECT_TRUE(t.process_f32(handle, in.in(), out.out(), 4, 2, kFrames, nullptr, 0, nullptr, nullptr, 0, 0));
    t.destroy(handle);
}

// Calls the slots with a null handle, then a live instance with null out-pointers and indexes past
// the end. The answers are 0, false or the input value, and none of the calls may touch memory
// through a null pointer.
TEST(Vst3InstanceFailures, NullHandlesGiveNeutralAnswers) {
    const Vst3Callbacks& t = kTable;
    HostChannels<float> out(2, 16);
    for (auto& c : out.data) std::fill(c.begin(), c.end(), 1.0f);
    // There is no instance, so the block fails, but the host's output buffers are still cleared
    // because they were passed in.
    EXPECT_FALSE(t.process_f32(nullptr, nullptr, out.out(), 0, 2, 16, nullptr, 0, nullptr, nullptr, 0, 0));
    EXPECT_TRUE(all_zero(out, 16));
    EXPECT_FALSE(t.process_f64(nullptr, nullptr, nullptr, 0, 2, 16, nullptr, 0, nullptr, nullptr, 0, 0));
    t.destroy(nullptr);
    t.reset(nullptr, 512, 0, 48000.0);
    t.set_active(nullptr, true);
    EXPECT_EQ(t.param_count(nullptr), 0u);
    EXPECT_EQ(t.get_param(nullptr, kInputGainL), 0.0);
    t.set_param(nullptr, kInputGainL, 1.0);
    // Without an instance there is no range to convert with, so the value comes back unchanged.
    EXPECT_EQ(t.plain_to_normalized(nullptr, kInputGainL, 0.7), 0.7);
    EXPECT_EQ(t.normalized_to_plain(nullptr, kInputGainL, 0.7), 0.7);
    char buffer[8];
    EXPECT_EQ(t.format_value(nullptr, kInputGainL, buffer, 8, 0.0), 0u);
    double plain = 0.0;
    EXPECT_FALSE(t.parse_value(nullptr, kInputGainL, "1", &plain));
    // The pointer and the length start out non-empty, so the slot has to overwrite both. A host
    // that frees whatever it finds there would otherwise free memory that it was never given.
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(buffer);
    std::uint32_t length = 7;
    t.save_state(nullptr, &data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    t.save_state(nullptr, nullptr, nullptr);
    EXPECT_FALSE(t.load_state(nullptr, reinterpret_cast<const std::uint8_t*>(buffer), 8));
    t.free_state(nullptr);
    EXPECT_EQ(t.latency(nullptr), 0u);
    EXPECT_EQ(t.tail(nullptr), 0u);
    EXPECT_EQ(t.midi_output_count(nullptr), 0u);
    t.midi_output_get(nullptr, 0, nullptr);
    t.sysex_input(nullptr, 0, 0, data, 1);
    EXPECT_EQ(t.sysex_output_count(nullptr), 0u);
    t.sysex_output_get(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(t.note_expression_output_count(nullptr), 0u);
    t.note_expression_output_get(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(t.param_output_count(nullptr), 0u);
    t.param_output_get(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(t.param_splits_block(nullptr, kInputGainL));

    // And a live instance with null out-pointers and indexes past the end.
    const Core core;
    kTable.midi_output_get(core.handle, 0xFFFFFFFFu, nullptr);
    kTable.sysex_output_get(core.handle, 0, nullptr, nullptr, nullptr, nullptr);
    kTable.note_expression_output_get(core.handle, 3, nullptr, nullptr, nullptr, nullptr, nullptr);
    kTable.param_output_get(core.handle, 9, nullptr, nullptr, nullptr);
    // With nowhere to put the pointer the blob could never be freed by the caller, so the length
    // is reported as 0.
    kTable.save_state(core.handle, nullptr, &length);
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace plarn::vst3::testing
