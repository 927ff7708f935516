// The interface layer's conversions of host events and contexts into the process
// slots' records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plarn/vst3/tests/vst3_test_host.hpp"
#include "plarn/vst3/vst3_component_object.hpp"

namespace plarn::vst3::testing {
namespace {

// One call of the SysEx slot, with its own copy of the bytes so that the checks do not depend on
// the event's storage.
struct SysExSeen {
    std::int32_t offset;
    std::uint8_t bus;
    std::vector<std::uint8_t> bytes;
};
// This is a global because the slot takes a plain function pointer, which cannot capture a local.
// A test that counts entries has to clear it first.
std::vector<SysExSeen> g_sysex;

void record_sysex(void*, std::int32_t offset, std::uint8_t bus, const std::uint8_t* data, std::uint32_t length) {
    g_sysex.push_back({offset, bus, std::vector<std::uint8_t>(data, data + length)});
}

// Takes the event by value and returns the changed copy, so calls can be nested inside a table
// row.
Event on_bus(Event e, int32 bus) {
    e.busIndex = bus;
    return e;
}

Event poly(int32 offset, int16 channel, int16 pitch, float pressure) {
    Event e;
    // Event holds a union, so the whole struct is zeroed before the header fields and the one
    // active member are set.
    std::memset(&e, 0, sizeof e);
    e.sampleOffset = offset;
    e.type = Event::kPolyPressureEvent;
    e.polyPressure = PolyPressureEvent{channel, pitch, pressure, -1};
    return e;
}

// Runs each host event through host_event_to_record and compares the whole record. A row that
// gives no record stops after the return value, since the contents of the record then mean
// nothing.
TEST(Vst3HostEvents, EventsBecomeRecords) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Event event;
        bool gives;
        std::uint8_t status = 0, data1 = 0, data2 = 0, bus = 0;
        std::int32_t note_id = -1;
        double value = 0.0;
    };
    // Velocities scale by 127 and truncate: 0.5 gives 63.5, so 63, and 0.25 gives 31. A note-on
    // above 0 never falls below 1, because velocity 0 would read as an off: 0.001 gives 0.127 and
    // is raised to 1. Channels keep 4 bits and pitches 7, so 18 becomes 2 and 200 becomes 72. Note
    // expressions travel under status 0xF0 with the type in data1 and the value clamped to 0..1. A
    // NaN velocity becomes 0, but a NaN expression is refused. A negative bus becomes 0.
    const Case cases[] = {
        {"note-on", note_on(5, 2, 60, 0.5f, 77), true, 0x92, 60, 63, 0, 77},
        {"note-on, channel and pitch masked", note_on(0, 18, 200, 1.0f, 1), true, 0x92, 72, 127, 0, 1},
        {"note-on just above 0 stays on", note_on(0, 0, 60, 0.001f, 3), true, 0x90, 60, 1, 0, 3},
        {"note-on 0 is an off", note_on(0, 0, 60, 0.0f, 3), true, 0x90, 60, 0, 0, 3},
        {"note-on NaN", note_on(0, 0, 60, kNaN, 3), true, 0x90, 60, 0, 0, 3},
        {"note-on above 1", note_on(0, 0, 60, 3.0f, 3), true, 0x90, 60, 127, 0, 3},
        {"note-on below 0", note_on(0, 0, 60, -1.0f, 3), true, 0x90, 60, 0, 0, 3},
        {"note-off", note_off(9, 15, 61, 0.25f, 4), true, 0x8F, 61, 31, 0, 4},
        {"note-off NaN", note_off(9, 1, 61, kNaN, 4), true, 0x81, 61, 0, 0, 4},
        {"poly pressure", poly(1, 3, 62, 2.0f), true, 0xA3, 62, 127, 0, -1},
        {"poly pressure NaN", poly(1, 3, 62, kNaN), true, 0xA3, 62, 0, 0, -1},
        {"tuning", note_expression(2, 2, 9, 0.75), true, 0xF0, 2, 0, 0, 9, 0.75},
        {"brightness above 1", note_expression(2, 5, 9, 1.5), true, 0xF0, 5, 0, 0, 9, 1.0},
        {"volume below 0", note_expression(2, 0, 9, -0.5), true, 0xF0, 0, 0, 0, 9, 0.0},
        {"expression NaN", note_expression(2, 4, 9, std::nan("")), false},
        {"text type", note_expression(2, 6, 9, 0.5), false},
        {"CC", legacy_cc(3, 74, 1, 100), true, 0xB1, 74, 100, 0},
        {"CC value masked", legacy_cc(3, 7, 1, -1), true, 0xB1, 7, 127, 0},
        {"aftertouch", legacy_cc(3, 128, 2, 90), true, 0xD2, 90, 0, 0},
        {"pitch bend", legacy_cc(3, 129, 0, 10, 64), true, 0xE0, 10, 64, 0},
        {"program", legacy_cc(3, 130, 4, 5), true, 0xC4, 5, 0, 0},
        {"poly pressure number", legacy_cc(3, 131, 4, 5), false},
        {"negative bus", on_bus(note_on(0, 0, 60, 0.5f), -3), true, 0x90, 60, 63, 0},
        {"bus 1", on_bus(note_on(0, 0, 60, 0.5f), 1), true, 0x90, 60, 63, 1},
    };
    const Vst3Callbacks table{};
    for (const Case& k : cases) {
        Vst3MidiEvent m;
        // The filler pattern exposes a field that the conversion forgets to write, the reserved
        // one included.
        std::memset(&m, 0xAB, sizeof m);
        EXPECT_EQ(host_event_to_record(k.event, m, table, nullptr), k.gives) << k.what;
        if (!k.gives) continue;
        EXPECT_EQ(m.sample_offset, k.event.sampleOffset) << k.what;
        EXPECT_EQ(m.status, k.status) << k.what;
        EXPECT_EQ(m.data1, k.data1) << k.what;
        EXPECT_EQ(m.data2, k.data2) << k.what;
        EXPECT_EQ(m.bus, k.bus) << k.what;
        EXPECT_EQ(m.note_id, k.note_id) << k.what;
        EXPECT_EQ(m.reserved, 0u) << k.what;
        EXPECT_EQ(m.value, k.value) << k.what;
    }
}

// SysEx has no fixed-size record, so the conversion hands the bytes to the slot and returns false
// even on success. The return value therefore cannot tell delivery from refusal, and the recorded
// calls are what count.
TEST(Vst3HostEvents, SysExGoesToTheSlotAtOnce) {
    Vst3Callbacks table{};
    table.sysex_input = &record_sysex;
    g_sysex.clear();
    const std::vector<std::uint8_t> bytes{0xF0, 0x7D, 0x01, 0xF7};
    Vst3MidiEvent m{};
    EXPECT_FALSE(host_event_to_record(on_bus(sysex(-7, bytes), 2), m, table, nullptr));
    // Three events that must not reach the slot: one of size 0, one with null bytes and one whose
    // data type is not 0.
    Event empty = sysex(0, bytes);
    empty.data.size = 0;
    EXPECT_FALSE(host_event_to_record(empty, m, table, nullptr));
    Event null_bytes = sysex(0, bytes);
    null_bytes.data.bytes = nullptr;
    EXPECT_FALSE(host_event_to_record(null_bytes, m, table, nullptr));
    Event other = sysex(0, bytes);
    other.data.type = 1;
    EXPECT_FALSE(host_event_to_record(other, m, table, nullptr));
    ASSERT_EQ(g_sysex.size(), 1u);
    // The offset passes through as the host gave it, negative or not. Clamping to the block
    // happens later, in the instance.
    EXPECT_EQ(g_sysex[0].offset, -7);
    EXPECT_EQ(g_sysex[0].bus, 2);
    EXPECT_EQ(g_sysex[0].bytes, bytes);
}

// Converts the same context twice, first with no state bits and then with all the relevant ones.
// The fields hold non-default values from the start, so the first pass proves that the bits are
// consulted and not the numbers.
TEST(Vst3HostEvents, ContextBecomesTransport) {
    ProcessContext c;
    std::memset(&c, 0, sizeof c);
    c.tempo = 90.0;
    c.timeSigNumerator = 7;
    c.timeSigDenominator = 8;
    c.projectTimeSamples = 4800;
    c.projectTimeMusic = 3.5;
    c.barPositionMusic = 2.0;
    c.cycleStartMusic = 1.0;
    c.cycleEndMusic = 9.0;
    Vst3Transport t;
    std::memset(&t, 0xAB, sizeof t);
    host_context_to_transport(c, t);  // no valid bits: the defaults
    EXPECT_EQ(t.playing, 0);
    EXPECT_EQ(t.recording, 0);
    EXPECT_EQ(t.tempo, 120.0);
    EXPECT_EQ(t.numerator, 4);
    EXPECT_EQ(t.denominator, 4);
    // The sample position is the exception: it is taken over without a valid bit.
    EXPECT_EQ(t.project_samples, 4800.0);
    EXPECT_EQ(t.project_quarters, 0.0);
    EXPECT_EQ(t.bar_position, 0.0);
    EXPECT_EQ(t.cycle_start, 0.0);
    EXPECT_EQ(t.cycle_end, 0.0);
    EXPECT_EQ(t.cycle_active, 0);
    EXPECT_EQ(t.reserved, 0u);
    // Now the fields are declared valid, and the same numbers must come through unchanged.
    c.state = ProcessContext::kPlaying | ProcessContext::kRecording | ProcessContext::kCycleActive |
              ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid |
              ProcessContext::kBarPositionValid | ProcessContext::kCycleValid;
    host_context_to_transport(c, t);
    EXPECT_EQ(t.playing, 1);
    EXPECT_EQ(t.recording, 1);
    EXPECT_EQ(t.tempo, 90.0);
    EXPECT_EQ(t.numerator, 7);
    EXPECT_EQ(t.denominator, 8);
    EXPECT_EQ(t.project_quarters, 3.5);
    EXPECT_EQ(t.bar_position, 2.0);
    EXPECT_EQ(t.cycle_start, 1.0);
    EXPECT_EQ(t.cycle_end, 9.0);
    EXPECT_EQ(t.cycle_active, 1);
}

}  // namespace
}  // namespace plarn::vst3::testing
