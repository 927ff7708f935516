// Pins the byte layout of Event and TransportInfo: separately built components read
// these records at fixed offsets, so every field's position is part of the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plarn/core/event.hpp"
#include "plarn/core/transport_info.hpp"

namespace plarn {
namespace {

// The sizes are written as plain numbers, so changing a constant in the header cannot quietly move
// the expected layout along with it.
TEST(EventLayout, SizesAndFixedOffsets) {
    EXPECT_EQ(sizeof(Event), 72u);
    EXPECT_EQ(sizeof(TransportInfo), 64u);
    EXPECT_EQ(alignof(Event), 8u);

    // The sample offset has four different bytes, so their order is visible: 0xA1B2C3D4 is stored
    // lowest byte first at 64 to 67. The port follows at 68, and the remaining three bytes must be
    // zero.
    const Event e = Event::note_on({1, 2, 3, 4}, 0xA1B2C3D4u, 7);
    const auto& b = e.bytes();
    EXPECT_EQ(b[60], 2);  // tag
    EXPECT_EQ(b[64], 0xD4);
    EXPECT_EQ(b[65], 0xC3);
    EXPECT_EQ(b[66], 0xB2);
    EXPECT_EQ(b[67], 0xA1);
    EXPECT_EQ(b[68], 7);
    EXPECT_EQ(b[69], 0);
    EXPECT_EQ(b[70], 0);
    EXPECT_EQ(b[71], 0);

    // The raw record reads back through from_bytes, as from another component.
    const Event copy = Event::from_bytes(b.data());
    EXPECT_EQ(copy, e);
    EXPECT_EQ(copy.sample_offset(), 0xA1B2C3D4u);
    EXPECT_EQ(copy.port(), 7);
}

// One row for each event kind checked. Body bytes past the end of body_prefix are expected to be
// zero, apart from the tag, so a row lists just the bytes its payload occupies.
struct BodyCase {
    std::string name;
    Event event;
    std::uint8_t tag;
    std::vector<std::uint8_t> body_prefix;  // the bytes from offset 0
};

// The field values within a row mostly differ, so two swapped fields change the bytes. Wider
// integers are stored lowest byte first: 0x1234 becomes 0x34, 0x12, and the signed -2 in ParamMod
// becomes 0xFE, 0xFF, 0xFF, 0xFF. No row has tag 23, which has no kind of its own.
std::vector<BodyCase> body_cases() {
    return {
        {"NoteOn", Event::note_on({1, 2, 3, 4}), 2, {1, 2, 3, 4}},
        {"NoteOff", Event::note_off({1, 2, 3, 4}), 3, {1, 2, 3, 4}},
        {"PolyPressure", Event::poly_pressure({1, 2, 3, 4}), 4, {1, 2, 3, 4}},
        {"ChannelPressure", Event::channel_pressure({1, 2, 3}), 5, {1, 2, 3}},
        {"ControlChange", Event::control_change({1, 2, 3, 4}), 6, {1, 2, 3, 4}},
        {"PitchBend", Event::pitch_bend({0x1234, 5, 6}), 7, {0x34, 0x12, 5, 6}},
        {"ProgramChange", Event::program_change({1, 2, 3}), 8, {1, 2, 3}},
        {"NoteOn2", Event::note_on2({0x1234, 0x5678, 1, 2, 3, 4}), 9, {0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4}},
        {"NoteOff2", Event::note_off2({0x1234, 0x5678, 1, 2, 3, 4}), 10, {0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4}},
        {"PolyPressure2", Event::poly_pressure2({0x11223344, 1, 2, 3}), 11, {0x44, 0x33, 0x22, 0x11, 1, 2, 3}},
        {"PerNoteController", Event::per_note_controller({0x11223344, 1, 2, 3, 4, true}), 12,
         {0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4, 1}},
        {"PerNotePitchBend", Event::per_note_pitch_bend({0x11223344, 1, 2, 3}), 13,
         {0x44, 0x33, 0x22, 0x11, 1, 2, 3}},
        {"PerNoteManagement", Event::per_note_management({1, 2, 3, 4}), 14, {1, 2, 3, 4}},
        {"ControlChange2", Event::control_change2({0x11223344, 1, 2, 3}), 15, {0x44, 0x33, 0x22, 0x11, 1, 2, 3}},
        {"ChannelPressure2", Event::channel_pressure2({0x11223344, 1, 2}), 16, {0x44, 0x33, 0x22, 0x11, 1, 2}},
        {"PitchBend2", Event::pitch_bend2({0x80000000u, 1, 2}), 17, {0, 0, 0, 0x80, 1, 2}},
        {"ProgramChange2", Event::program_change2({true, 1, 2, 3, 4, 5}), 18, {1, 1, 2, 3, 4, 5}},
        {"RegisteredController", Event::registered_controller({0x11223344, 1, 2, 3, 4}), 19,
         {0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4}},
        {"AssignableController", Event::assignable_controller({0x11223344, 1, 2, 3, 4}), 20,
         {0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4}},
        // 1.5 is 0x3FF8000000000000.
        {"ParamChange", Event::param_change({1.5, 0x01020304}), 21, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 4, 3, 2, 1}},
        {"ParamMod", Event::param_mod({1.5, 0x01020304, -2}), 22,
         {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"SysEx", Event::sysex({0x01020304, 0x0A0B0C0D}), 24, {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}},
    };
}

TEST(EventLayout, EveryKindWritesItsPayloadAtItsOffsets) {
    for (const BodyCase& c : body_cases()) {
        SCOPED_TRACE(c.name);
        const auto& b = c.event.bytes();
        EXPECT_EQ(b[Event::kTagOffset], c.tag);
        // The enum value and the stored tag are the same number, so renumbering EventKind would
        // change the byte layout as well.
        EXPECT_EQ(static_cast<std::uint8_t>(c.event.kind()), c.tag);
        for (std::size_t i = 0; i < Event::kBodySize; ++i) {
            // The tag sits inside the body range and was compared above. Without this skip the
            // loop would expect zero there.
            if (i == Event::kTagOffset) continue;
            const std::uint8_t want = i < c.body_prefix.size() ? c.body_prefix[i] : 0;
            EXPECT_EQ(b[i], want) << "body byte " << i;
        }
    }
}

// Builders and readers are checked as pairs, including top values such as 16383, the largest
// 14-bit number, and 0xFFFF. Some readers serve several kinds and are named after the payload they
// return: note2 reads a NoteOff2 here, and controller2 an AssignableController.
TEST(EventLayout, ReadersDecodeWhatBuildersWrote) {
    EXPECT_EQ(Event::note_on({1, 2, 3, 4}).note(), (NoteData{1, 2, 3, 4}));
    EXPECT_EQ(Event::channel_pressure({1, 2, 3}).channel_pressure_data(), (ChannelPressureData{1, 2, 3}));
    EXPECT_EQ(Event::control_change({1, 2, 3, 4}).control_change_data(), (ControlChangeData{1, 2, 3, 4}));
    EXPECT_EQ(Event::pitch_bend({16383, 5, 6}).pitch_bend_data(), (PitchBendData{16383, 5, 6}));
    EXPECT_EQ(Event::program_change({1, 2, 3}).program_change_data(), (ProgramChangeData{1, 2, 3}));
    EXPECT_EQ(Event::note_off2({0xFFFF, 7, 1, 2, 3, 4}).note2(), (Note2Data{0xFFFF, 7, 1, 2, 3, 4}));
    EXPECT_EQ(Event::per_note_pitch_bend({9, 1, 2, 3}).per_note_value(), (PerNoteValueData{9, 1, 2, 3}));
    EXPECT_EQ(Event::per_note_controller({9, 1, 2, 3, 4, false}).per_note_controller_data(),
              (PerNoteControllerData{9, 1, 2, 3, 4, false}));
    EXPECT_EQ(Event::per_note_management({1, 2, 3, 4}).per_note_management_data(),
              (PerNoteManagementData{1, 2, 3, 4}));
    EXPECT_EQ(Event::control_change2({9, 1, 2, 3}).control_change2_data(), (ControlChange2Data{9, 1, 2, 3}));
    EXPECT_EQ(Event::pitch_bend2({9, 1, 2}).channel_value2(), (ChannelValue2Data{9, 1, 2}));
    EXPECT_EQ(Event::program_change2({false, 0, 0, 3, 4, 5}).program_change2_data(),
              (ProgramChange2Data{false, 0, 0, 3, 4, 5}));
    EXPECT_EQ(Event::assignable_controller({9, 1, 2, 3, 4}).controller2(), (Controller2Data{9, 1, 2, 3, 4}));
    EXPECT_EQ(Event::param_change({-0.25, 77}).param_change_data(), (ParamChangeData{-0.25, 77}));
    // Writing -1 and comparing with kAllNotes fixes the value of that constant, which is part of
    // the stored format.
    EXPECT_EQ(Event::param_mod({0.5, 77, -1}).param_mod_data(), (ParamModData{0.5, 77, ParamModData::kAllNotes}));
    EXPECT_EQ(Event::sysex({10, 20}).sysex_data(), (SysExData{10, 20}));
}

TEST(EventLayout, TransportInfoFieldOffsets) {
    // The chosen doubles are exact in binary and have different bit patterns, so two exchanged
    // fields would alter the bytes, and the comparisons need no tolerance.
    TransportInfo t;
    t.set_tempo(1.5);
    t.set_position_samples(-2);
    t.set_position_seconds(2.0);       // 0x4000000000000000
    t.set_position_beats(-2.0);        // 0xC000000000000000
    t.set_bar_start_beats(0.5);        // 0x3FE0000000000000
    t.set_loop_start_beats(4.0);       // 0x4010000000000000
    t.set_loop_end_beats(8.0);         // 0x4020000000000000
    t.set_time_sig_numerator(7);
    t.set_time_sig_denominator(8);
    t.set_playing(true);
    t.set_recording(true);
    t.set_loop_active(true);

    // The seven 8-byte fields fill bytes 0 to 55, the signature takes 56 and 57, and the flags 58
    // to 60. The loop flag therefore lands on byte 60, exactly where Event keeps its tag.
    const std::uint8_t want[64] = {
        0, 0, 0, 0, 0, 0, 0xF8, 0x3F,              // tempo
        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // position_samples
        0, 0, 0, 0, 0, 0, 0x00, 0x40,              // position_seconds
        0, 0, 0, 0, 0, 0, 0x00, 0xC0,              // position_beats
        0, 0, 0, 0, 0, 0, 0xE0, 0x3F,              // bar_start_beats
        0, 0, 0, 0, 0, 0, 0x10, 0x40,              // loop_start_beats
        0, 0, 0, 0, 0, 0, 0x20, 0x40,              // loop_end_beats
        7, 8, 1, 1, 1, 0, 0, 0,                    // signature, flags, padding
    };
    // All 64 bytes are compared, so the three padding bytes must be zero too.
    EXPECT_EQ(std::memcmp(t.bytes().data(), want, 64), 0);

    // Reading starts from the literal bytes and not from t, so a setter and getter that share the
    // same wrong offset cannot hide each other.
    const TransportInfo back = TransportInfo::from_bytes(want);
    EXPECT_EQ(back.tempo(), 1.5);
    EXPECT_EQ(back.position_samples(), -2);
    EXPECT_EQ(back.position_seconds(), 2.0);
    EXPECT_EQ(back.position_beats(), -2.0);
    EXPECT_EQ(back.bar_start_beats(), 0.5);
    EXPECT_EQ(back.loop_start_beats(), 4.0);
    EXPECT_EQ(back.loop_end_beats(), 8.0);
    EXPECT_EQ(back.time_sig_numerator(), 7);
    EXPECT_EQ(back.time_sig_denominator(), 8);
    EXPECT_TRUE(back.playing());
    EXPECT_TRUE(back.recording());
    EXPECT_TRUE(back.loop_active());
}

TEST(EventLayout, TransportEventCarriesTheRecordAsItsBody) {
    // Both flag values are needed because the flag doubles as the tag: false gives tag 0 and true
    // gives tag 1.
    for (bool looping : {false, true}) {
        SCOPED_TRACE(looping);
        TransportInfo t;
        t.set_tempo(120.0);
        t.set_position_samples(48000);
        t.set_playing(true);
        t.set_loop_active(looping);
        const Event e = Event::transport(t, 200, 3);
        // The loop flag is the tag byte, and both values read as a transport.
        EXPECT_EQ(e.tag(), looping ? 1 : 0);
        EXPECT_EQ(e.kind(), EventKind::Transport);
        // The record is carried unchanged over the full 64 bytes. Sample offset and port lie
        // behind it, so setting them to 200 and 3 does not disturb it.
        EXPECT_EQ(std::memcmp(e.bytes().data(), t.bytes().data(), 64), 0);
        EXPECT_EQ(e.transport_info(), t);
        EXPECT_EQ(e.sample_offset(), 200u);
        EXPECT_EQ(e.port(), 3);
    }
}

TEST(EventLayout, TransportEventTagStaysZeroOrOneForAForeignFlagByte) {
    // A record from another component may hold any byte in the flag; as a tag,
    // 2 would read as NoteOn.
    std::uint8_t raw[64] = {};
    raw[TransportInfo::kLoopActiveOffset] = 2;
    const TransportInfo t = TransportInfo::from_bytes(raw);
    // A nonzero flag byte reads as true, so 2 still means an active loop. Event::transport then
    // has to store it as 1 to keep the tag within the transport values.
    EXPECT_TRUE(t.loop_active());
    const Event e = Event::transport(t);
    EXPECT_EQ(e.tag(), 1);
    EXPECT_EQ(e.kind(), EventKind::Transport);
}

TEST(EventLayout, TagsWithoutAKindDecodeAsTransport) {
    struct Case {
        std::uint8_t tag;
        EventKind kind;
    };
    // The rows probe both sides of each boundary: 1 and 2 at the start of the named kinds, 23 as
    // the gap between ParamMod and SysEx, and 25 and 255 beyond the last one.
    const Case cases[] = {
        {0, EventKind::Transport},  {1, EventKind::Transport},   {2, EventKind::NoteOn},
        {22, EventKind::ParamMod},  {23, EventKind::Transport},  {24, EventKind::SysEx},
        {25, EventKind::Transport}, {255, EventKind::Transport},
    };
    for (const Case& c : cases) {
        // The rest of the record is zero, so the result depends on the tag alone.
        std::uint8_t raw[72] = {};
        raw[Event::kTagOffset] = c.tag;
        // Without the conversion to int, the stream would print the tag as a character.
        EXPECT_EQ(Event::from_bytes(raw).kind(), c.kind) << "tag " << int{c.tag};
    }
}

// MIDI 1.0 treats a note-on with velocity 0 as a note-off. The builder does not translate it, so
// code that reads events must handle that case itself.
TEST(EventLayout, NoteOnWithVelocityZeroStaysANoteOn) {
    const Event e = Event::note_on({0, 0, 60, 0});
    EXPECT_EQ(e.kind(), EventKind::NoteOn);
    EXPECT_EQ(e.note().velocity, 0);
}

// Tag 0 is a transport, so a default event is a readable record and not a separate empty state.
// Code that switches on kind() will take it for transport data.
TEST(EventLayout, DefaultEventIsAnAllZeroTransport) {
    const Event e;
    EXPECT_EQ(e.kind(), EventKind::Transport);
    EXPECT_EQ(e.transport_info(), TransportInfo{});
    EXPECT_EQ(e.sample_offset(), 0u);
}

}  // namespace
}  // namespace plarn
