/*
 * Drives the MIDI conversions with tables of inputs and expected results: raw MIDI 1.0 bytes and
 * MIDI 2.0 channel-voice words into Event, an Event between its 1.0 and 2.0 forms, and an Event
 * out to byte messages and UMP words. In these tables std::nullopt means that the input has no
 * counterpart on the other side. Round trips then check that both directions agree: 1.0 values
 * survive the way up and down, and 2.0 values keep the top bits that a 1.0 field can hold.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plarn/core/four_cc.hpp"
#include "plarn/core/midi_convert.hpp"
#include "plarn/core/ump.hpp"
#include "plarn/params/fatal.hpp"

namespace plarn {
namespace {

// ---------------------------------------------------------------- MIDI 1.0 input

TEST(MidiInput, Midi1MessagesBecomeEvents) {
    struct Case {
        std::uint8_t status, d1, d2;
        std::optional<Event> want;
    };
    const std::uint32_t off = 17;
    // The high nibble of the status picks the kind and the low nibble the channel, while the group
    // stays 0. A note on with velocity 0 becomes a note off, and that test comes after masking, so
    // 0x80 counts as 0 too. Bend data arrives low byte first: 0x00, 0x40 gives 0x40 << 7 = 8192.
    // Program change and channel pressure ignore the second data byte. A status below 0x80 or from
    // 0xF0 up gives no event.
    const Case cases[] = {
        {0x83, 60, 64, Event::note_off({0, 3, 60, 64}, off)},
        {0x95, 60, 100, Event::note_on({0, 5, 60, 100}, off)},
        {0x95, 60, 0, Event::note_off({0, 5, 60, 0}, off)},
        {0x95, 60, 0x80, Event::note_off({0, 5, 60, 0}, off)},  // only the low 7 bits count
        {0xA1, 0xFF, 0xFF, Event::poly_pressure({0, 1, 0x7F, 0x7F}, off)},
        {0xB2, 7, 99, Event::control_change({0, 2, 7, 99}, off)},
        {0xC3, 12, 55, Event::program_change({0, 3, 12}, off)},
        {0xD4, 77, 5, Event::channel_pressure({0, 4, 77}, off)},
        {0xE5, 0x00, 0x40, Event::pitch_bend({8192, 0, 5}, off)},
        {0xEF, 0x7F, 0x7F, Event::pitch_bend({16383, 0, 15}, off)},
        {0xE0, 0x01, 0x00, Event::pitch_bend({1, 0, 0}, off)},
        {0x7F, 1, 2, std::nullopt},
        {0xF0, 1, 2, std::nullopt},
        {0xF8, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // The braces turn the byte into an int. Streamed as it is, a uint8_t would print as a
        // character and not as a hex number.
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int{c.status});
        EXPECT_EQ(event_from_midi1(c.status, c.d1, c.d2, off), c.want);
    }
}

// -------------------------------------------------------- MIDI 2.0 channel voice

TEST(MidiInput, Midi2ChannelVoicePacketsBecomeEvents) {
    struct Case {
        std::uint32_t w0, w1;
        std::optional<Event> want;
    };
    const std::uint32_t off = 3;
    // The four bytes all differ, so a swapped or truncated value word makes the comparison fail.
    const std::uint32_t v = 0xDEADBEEF;
    // Word 0 reads, from the top, as type 4, group, status, channel, then two index bytes. Note
    // numbers and the indexes of registered and assignable controllers are cut to 7 bits (0x90
    // becomes 0x10), but a per-note controller index keeps all 8. Note words split word 1 into
    // velocity 0xABCD and attribute data 0x1234. In a program change the lowest bit of word 0 says
    // whether the bank counts. Without it both bank bytes must come out as 0, even though word 1
    // holds 0x8F and 0x81.
    const Case cases[] = {
        // group 3, channel 5, b1 0x85 (note 5 after masking), b0 0x90
        {0x43058590, v, Event::per_note_controller({v, 3, 5, 0x05, 0x90, true}, off)},
        {0x43158590, v, Event::per_note_controller({v, 3, 5, 0x05, 0x90, false}, off)},
        {0x43258590, v, Event::registered_controller({v, 3, 5, 0x05, 0x10}, off)},
        {0x43358590, v, Event::assignable_controller({v, 3, 5, 0x05, 0x10}, off)},
        {0x43658590, v, Event::per_note_pitch_bend({v, 3, 5, 0x05}, off)},
        {0x43853C03, 0xABCD1234, Event::note_off2({0xABCD, 0x1234, 3, 5, 60, 3}, off)},
        {0x43953C03, 0xABCD1234, Event::note_on2({0xABCD, 0x1234, 3, 5, 60, 3}, off)},
        {0x43A53C00, v, Event::poly_pressure2({v, 3, 5, 60}, off)},
        {0x43B58700, v, Event::control_change2({v, 3, 5, 7}, off)},
        {0x43C50001, 0xAA008F81, Event::program_change2({true, 0x0F, 0x01, 3, 5, 0x2A}, off)},
        {0x43C50000, 0xAA008F81, Event::program_change2({false, 0, 0, 3, 5, 0x2A}, off)},
        {0x43D50000, v, Event::channel_pressure2({v, 3, 5}, off)},
        {0x43E50000, v, Event::pitch_bend2({v, 3, 5}, off)},
        {0x43F53CFF, 0, Event::per_note_management({3, 5, 60, 0xFF}, off)},
        {0x43453C00, v, std::nullopt},
        {0x43553C00, v, std::nullopt},
        {0x43753C00, v, std::nullopt},
        {0x23953C64, 0, std::nullopt},  // a MIDI 1.0 packet is not a 2.0 channel-voice message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "w0 0x" << std::hex << c.w0);
        EXPECT_EQ(event_from_midi2_channel_voice(c.w0, c.w1, off), c.want);
    }
}

// ------------------------------------------------------------ MIDI 1.0 -> 2.0

TEST(MidiConvert, ToMidi2ScalesWithBitRepetition) {
    struct Case {
        const char* name;
        Event in;
        std::optional<Event> want;
    };
    // Values up to the centre are just shifted up: velocity 1 becomes 1 << 9 = 0x0200, and 64
    // becomes 0x8000. Above the centre, the bits below the top one are repeated to fill the gap,
    // so that the maximum reaches full scale. For velocity 100 the shift gives 0xC800, and its low
    // six bits, 36, add 36 << 3 and 36 >> 3, which makes 0xC924. Bend 8193 likewise gives
    // 0x80040000 plus 1 << 5. A note on with velocity 0 turns into a release at the centre,
    // 0x8000, whereas a real note off with velocity 0 keeps its 0.
    const Case cases[] = {
        {"note on 1", Event::note_on({1, 2, 60, 1}), Event::note_on2({0x0200, 0, 1, 2, 60, 0})},
        {"note on 64", Event::note_on({1, 2, 60, 64}), Event::note_on2({0x8000, 0, 1, 2, 60, 0})},
        {"note on 100", Event::note_on({1, 2, 60, 100}), Event::note_on2({0xC924, 0, 1, 2, 60, 0})},
        {"note on 127", Event::note_on({1, 2, 60, 127}), Event::note_on2({0xFFFF, 0, 1, 2, 60, 0})},
        {"note on 0 is a release", Event::note_on({1, 2, 60, 0}), Event::note_off2({0x8000, 0, 1, 2, 60, 0})},
        {"note off 0", Event::note_off({1, 2, 60, 0}), Event::note_off2({0, 0, 1, 2, 60, 0})},
        {"note off 127", Event::note_off({1, 2, 60, 127}), Event::note_off2({0xFFFF, 0, 1, 2, 60, 0})},
        {"poly pressure 65", Event::poly_pressure({1, 2, 60, 65}), Event::poly_pressure2({0x82082082, 1, 2, 60})},
        {"cc 0", Event::control_change({1, 2, 7, 0}), Event::control_change2({0, 1, 2, 7})},
        {"cc 64", Event::control_change({1, 2, 7, 64}), Event::control_change2({0x80000000, 1, 2, 7})},
        {"cc 127", Event::control_change({1, 2, 7, 127}), Event::control_change2({0xFFFFFFFF, 1, 2, 7})},
        {"pressure 127", Event::channel_pressure({1, 2, 127}), Event::channel_pressure2({0xFFFFFFFF, 1, 2})},
        {"bend 0", Event::pitch_bend({0, 1, 2}), Event::pitch_bend2({0, 1, 2})},
        {"bend 8192", Event::pitch_bend({8192, 1, 2}), Event::pitch_bend2({0x80000000, 1, 2})},
        {"bend 8193", Event::pitch_bend({8193, 1, 2}), Event::pitch_bend2({0x80040020, 1, 2})},
        {"bend 16383", Event::pitch_bend({16383, 1, 2}), Event::pitch_bend2({0xFFFFFFFF, 1, 2})},
        {"program", Event::program_change({1, 2, 42}), Event::program_change2({false, 0, 0, 1, 2, 42})},
        {"param change", Event::param_change({1.0, 5}), std::nullopt},
        {"sysex", Event::sysex({0, 4}), std::nullopt},
        {"already 2.0", Event::note_on2({1, 0, 0, 0, 60, 0}), std::nullopt},
        {"transport", Event::transport(TransportInfo{}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.to_midi2(), c.want);
    }
}

// ------------------------------------------------------------ MIDI 2.0 -> 1.0

TEST(MidiConvert, ToMidi1KeepsTheTopBits) {
    struct Case {
        const char* name;
        Event in;
        std::optional<Event> want;
    };
    // Values are shifted down without rounding: 16-bit velocities by 9, 32-bit values by 25, or by
    // 18 for a bend. A note-on velocity that would reach 0, such as 0x01FF >> 9, is raised to 1,
    // because a 1.0 note on with 0 means release. A note off needs no such floor. What 1.0 has no
    // room for is dropped, namely note attributes, the bank, and the note of a per-note bend or
    // registered controller. An index above 127 gives no event, since masking it would address
    // another controller.
    const Case cases[] = {
        {"note on 0x01FF never reaches 0", Event::note_on2({0x01FF, 9, 1, 2, 60, 3}), Event::note_on({1, 2, 60, 1})},
        {"note on 0", Event::note_on2({0, 0, 1, 2, 60, 0}), Event::note_on({1, 2, 60, 1})},
        {"note on 0x8000", Event::note_on2({0x8000, 0, 1, 2, 60, 0}), Event::note_on({1, 2, 60, 64})},
        {"note on 0xFFFF", Event::note_on2({0xFFFF, 0, 1, 2, 60, 0}), Event::note_on({1, 2, 60, 127})},
        {"note off 0x01FF", Event::note_off2({0x01FF, 0, 1, 2, 60, 0}), Event::note_off({1, 2, 60, 0})},
        {"poly pressure", Event::poly_pressure2({0xFFFFFFFF, 1, 2, 60}), Event::poly_pressure({1, 2, 60, 127})},
        {"per-note cc registered", Event::per_note_controller({0x80000000, 1, 2, 60, 7, true}),
         Event::control_change({1, 2, 7, 64})},
        {"per-note cc assignable", Event::per_note_controller({0x80000000, 1, 2, 60, 7, false}), std::nullopt},
        {"per-note cc index 128", Event::per_note_controller({0x80000000, 1, 2, 60, 128, true}), std::nullopt},
        {"cc index 127", Event::control_change2({0x02000000, 1, 2, 127}), Event::control_change({1, 2, 127, 1})},
        {"cc index 128", Event::control_change2({0x02000000, 1, 2, 128}), std::nullopt},
        {"pressure", Event::channel_pressure2({0x80000000, 1, 2}), Event::channel_pressure({1, 2, 64})},
        {"bend centre", Event::pitch_bend2({0x80000000, 1, 2}), Event::pitch_bend({8192, 1, 2})},
        {"bend max", Event::pitch_bend2({0xFFFFFFFF, 1, 2}), Event::pitch_bend({16383, 1, 2})},
        {"per-note bend drops the note", Event::per_note_pitch_bend({0x80000000, 1, 2, 60}),
         Event::pitch_bend({8192, 1, 2})},
        {"program drops the bank", Event::program_change2({true, 3, 4, 1, 2, 42}), Event::program_change({1, 2, 42})},
        {"management", Event::per_note_management({1, 2, 60, 3}), std::nullopt},
        {"registered controller", Event::registered_controller({1, 1, 2, 0, 0}), std::nullopt},
        {"assignable controller", Event::assignable_controller({1, 1, 2, 0, 0}), std::nullopt},
        {"already 1.0", Event::note_on({0, 0, 60, 1}), std::nullopt},
        {"param mod", Event::param_mod({0.0, 1, -1}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.to_midi1(), c.want);
    }
}

TEST(MidiConvert, ConversionsKeepOffsetAndPort) {
    // The optional is dereferenced unchecked, here and in the round trips below. That is fine only
    // for kinds which the tables above show to convert.
    const Event up = *Event::control_change({0, 1, 7, 3}, 1234, 5).to_midi2();
    EXPECT_EQ(up.sample_offset(), 1234u);
    EXPECT_EQ(up.port(), 5);
    const Event down = *up.to_midi1();
    EXPECT_EQ(down.sample_offset(), 1234u);
    EXPECT_EQ(down.port(), 5);
}

TEST(MidiConvert, Midi1ToMidi2AndBackIsLossless) {
    for (unsigned v = 0; v < 128; ++v) {
        SCOPED_TRACE(v);
        const auto b = static_cast<std::uint8_t>(v);
        const Event events[] = {
            Event::note_off({2, 3, 60, b}),
            Event::poly_pressure({2, 3, 60, b}),
            Event::control_change({2, 3, 11, b}),
            Event::channel_pressure({2, 3, b}),
            Event::program_change({2, 3, b}),
        };
        // The whole event is compared, so group, channel and note must survive the trip as well as
        // the value.
        for (const Event& e : events) EXPECT_EQ(e.to_midi2()->to_midi1(), e);
        // Velocity 0 is left out because it does not come back as a note on. It goes up as a
        // release with velocity 0x8000 and would come down as note off 64.
        if (v > 0) {
            const Event on = Event::note_on({2, 3, 60, b});
            EXPECT_EQ(on.to_midi2()->to_midi1(), on);
        }
    }
    for (unsigned v = 0; v < 16384; ++v) {
        const Event bend = Event::pitch_bend({static_cast<std::uint16_t>(v), 2, 3});
        // ASSERT stops at the first mismatch, so one scaling mistake does not print thousands of
        // failures.
        ASSERT_EQ(bend.to_midi2()->to_midi1(), bend) << v;
    }
}

TEST(MidiConvert, Midi2ToMidi1AndBackKeepsTheSignificantBits) {
    // Down then up again keeps the top 7 (or 14) bits and fills the rest by the
    // scaling rule; extremes and the centre come back exactly.
    for (std::uint64_t x = 0; x <= 0xFFFFFFFFu; x += 0x00F0F0F1u) {
        const auto v = static_cast<std::uint32_t>(x);
        SCOPED_TRACE(v);
        const Event cc = Event::control_change2({v, 1, 2, 7});
        const std::uint32_t cc_back = cc.to_midi1()->to_midi2()->control_change2_data().value;
        // Only the top 7 bits can be compared, since to_midi1 drops the lower 25 and to_midi2
        // refills them from the bits that were kept.
        EXPECT_EQ(cc_back >> 25, v >> 25);
        const Event bend = Event::pitch_bend2({v, 1, 2});
        const std::uint32_t bend_back = bend.to_midi1()->to_midi2()->channel_value2().value;
        // A bend keeps 14 bits in 1.0, so the lower 18 are the ones refilled.
        EXPECT_EQ(bend_back >> 18, v >> 18);
    }
    // These three come back exactly because the refill gives all zeros for 0 and for the centre,
    // and all ones for the maximum. For example, 0x80000000 goes down to 64 and up to 0x80000000
    // again.
    for (std::uint32_t v : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        const Event cc = Event::control_change2({v, 1, 2, 7});
        EXPECT_EQ(cc.to_midi1()->to_midi2(), cc);
        const Event bend = Event::pitch_bend2({v, 1, 2});
        EXPECT_EQ(bend.to_midi1()->to_midi2(), bend);
    }
    // Velocity 0 is missing here because the floor turns it into 1 on the way down, and that goes
    // up as 0x0200. The attribute fields must be 0 for the events to match, as a 1.0 note cannot
    // carry them.
    for (std::uint16_t vel : {std::uint16_t{0x8000}, std::uint16_t{0xFFFF}}) {
        const Event on = Event::note_on2({vel, 0, 1, 2, 60, 0});
        EXPECT_EQ(on.to_midi1()->to_midi2(), on);
    }
}

// ------------------------------------------------------------------ output

TEST(MidiOutput, EventsBecomeMidi1Messages) {
    struct Case {
        const char* name;
        Event in;
        std::optional<Midi1Message> want;
    };
    // The expected message lists sample offset, status, two data bytes and port. The group is
    // lost, and the channel is cut to 4 bits, so 0x15 gives status 0x95. Kinds with one data byte
    // leave the second at 0. A bend is split into 7-bit halves, low half first: 8192 gives 0x00,
    // 0x40. Events of a 2.0 kind are brought down to 1.0 first, so velocity 0xFFFF goes out as
    // 127.
    const Case cases[] = {
        {"note on", Event::note_on({3, 0x15, 60, 100}, 9, 2), Midi1Message{9, 0x95, 60, 100, 2}},
        {"note off", Event::note_off({0, 1, 60, 0}, 9), Midi1Message{9, 0x81, 60, 0, 0}},
        {"poly", Event::poly_pressure({0, 2, 61, 5}), Midi1Message{0, 0xA2, 61, 5, 0}},
        {"cc", Event::control_change({0, 15, 7, 127}), Midi1Message{0, 0xBF, 7, 127, 0}},
        {"program", Event::program_change({0, 3, 42}), Midi1Message{0, 0xC3, 42, 0, 0}},
        {"pressure", Event::channel_pressure({0, 4, 99}), Midi1Message{0, 0xD4, 99, 0, 0}},
        {"bend centre", Event::pitch_bend({8192, 0, 5}), Midi1Message{0, 0xE5, 0x00, 0x40, 0}},
        {"bend max", Event::pitch_bend({16383, 0, 5}), Midi1Message{0, 0xE5, 0x7F, 0x7F, 0}},
        {"2.0 note on", Event::note_on2({0xFFFF, 0, 1, 2, 64, 0}, 4, 1), Midi1Message{4, 0x92, 64, 127, 1}},
        {"2.0 bend", Event::pitch_bend2({0x80000000, 1, 2}), Midi1Message{0, 0xE2, 0x00, 0x40, 0}},
        {"2.0 management", Event::per_note_management({0, 0, 60, 1}), std::nullopt},
        {"param change", Event::param_change({1.0, 5}), std::nullopt},
        {"sysex", Event::sysex({0, 0}), std::nullopt},
        // A data byte with its top bit set would read as a status byte on the wire.
        {"out-of-range data", Event::note_on({0, 0, 200, 255}), Midi1Message{0, 0x90, 72, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(event_to_midi1_message(c.in), c.want);
    }
}

TEST(MidiOutput, PackMidi2CoversEveryMidi2Kind) {
    struct Case {
        const char* name;
        Event in;
        std::optional<ump::Words2> want;
    };
    // This is the reverse of the word layout read by event_from_midi2_channel_voice. Each field is
    // masked to its width so that it cannot spill into its neighbour: group 0x13 becomes 3,
    // channel 0x25 becomes 5, and note 0xBC becomes 0x3C. The per-note controller index is a full
    // byte, so 200 stays 0xC8. When the bank is marked absent, its bytes are written as 0 whatever
    // the event holds. A 1.0 event is not converted here and gives std::nullopt.
    const Case cases[] = {
        {"note off", Event::note_off2({0xABCD, 0x1234, 3, 5, 60, 7}), ump::Words2{0x43853C07, 0xABCD1234}},
        {"note on", Event::note_on2({0xABCD, 0x1234, 3, 5, 0xBC, 7}), ump::Words2{0x43953C07, 0xABCD1234}},
        {"poly", Event::poly_pressure2({9, 3, 5, 60}), ump::Words2{0x43A53C00, 9}},
        {"per-note cc registered", Event::per_note_controller({9, 3, 5, 60, 200, true}),
         ump::Words2{0x43053CC8, 9}},
        {"per-note cc assignable", Event::per_note_controller({9, 3, 5, 60, 200, false}),
         ump::Words2{0x43153CC8, 9}},
        {"per-note bend", Event::per_note_pitch_bend({9, 3, 5, 60}), ump::Words2{0x43653C00, 9}},
        {"management", Event::per_note_management({3, 5, 60, 3}), ump::Words2{0x43F53C03, 0}},
        {"cc", Event::control_change2({9, 3, 5, 7}), ump::Words2{0x43B50700, 9}},
        {"pressure", Event::channel_pressure2({9, 3, 5}), ump::Words2{0x43D50000, 9}},
        {"bend", Event::pitch_bend2({9, 3, 5}), ump::Words2{0x43E50000, 9}},
        {"program with bank", Event::program_change2({true, 0x8F, 0x01, 3, 5, 0xAA}), ump::Words2{0x43C50001, 0x2A000F01}},
        {"program without bank", Event::program_change2({false, 0x0F, 0x01, 3, 5, 0x2A}),
         ump::Words2{0x43C50000, 0x2A000000}},
        {"registered", Event::registered_controller({9, 3, 5, 2, 0x85}), ump::Words2{0x43250205, 9}},
        {"assignable", Event::assignable_controller({9, 3, 5, 2, 0x05}), ump::Words2{0x43350205, 9}},
        {"group and channel masked", Event::channel_pressure2({9, 0x13, 0x25}), ump::Words2{0x43D50000, 9}},
        {"1.0 kind", Event::note_on({0, 0, 60, 100}), std::nullopt},
        {"param change", Event::param_change({0.0, 1}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ump::pack_midi2(c.in), c.want);
    }
}

TEST(MidiOutput, EventToUmpFollowsTheProtocol) {
    struct Case {
        const char* name;
        Event in;
        MidiProtocol protocol;
        std::uint8_t words;  // 0 = no packet
        std::uint32_t w0, w1;
    };
    // The protocol decides the packet form, and events of the other generation are converted
    // first. For Midi1 the result is one type 2 word that keeps the group. For Midi2 it is two
    // type 4 words, so velocity 100 appears as 0xC924 in the upper half of word 1, and a note on
    // with velocity 0 leaves as a note off at 0x8000. SysEx yields no packet here, because its
    // payload may need several, which pack_sysex7 makes one at a time.
    const Case cases[] = {
        {"1.0 note on as type 2", Event::note_on({3, 5, 60, 100}, 8, 1), MidiProtocol::Midi1, 1, 0x23953C64, 0},
        {"2.0 note on as type 2", Event::note_on2({0xFFFF, 0, 2, 1, 64, 0}), MidiProtocol::Midi1, 1, 0x2291407F, 0},
        {"bend as type 2", Event::pitch_bend({16383, 0, 0}), MidiProtocol::Midi1, 1, 0x20E07F7F, 0},
        {"management has no 1.0 form", Event::per_note_management({0, 0, 60, 1}), MidiProtocol::Midi1, 0, 0, 0},
        {"1.0 note on as type 4", Event::note_on({3, 5, 60, 100}, 8, 1), MidiProtocol::Midi2, 2, 0x43953C00,
         0xC9240000},
        {"1.0 zero velocity as type 4 note off", Event::note_on({0, 0, 60, 0}), MidiProtocol::Midi2, 2, 0x40803C00,
         0x80000000},
        {"2.0 management as type 4", Event::per_note_management({0, 0, 60, 1}), MidiProtocol::Midi2, 2, 0x40F03C01,
         0},
        {"param change, 1.0", Event::param_change({0.5, 1}), MidiProtocol::Midi1, 0, 0, 0},
        {"param change, 2.0", Event::param_change({0.5, 1}), MidiProtocol::Midi2, 0, 0, 0},
        {"sysex, 2.0", Event::sysex({0, 3}), MidiProtocol::Midi2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UmpPacket> p = event_to_ump(c.in, c.protocol);
        // This has to be an ASSERT, because the lines below read the packet.
        ASSERT_EQ(p.has_value(), c.words != 0);
        // The assertion has passed, so a row without a packet has nothing more to compare.
        if (!p) continue;
        EXPECT_EQ(p->word_count, c.words);
        EXPECT_EQ(p->words[0], c.w0);
        // Rows with one word expect 0 here, so the unused second word must be cleared and not left
        // with old data.
        EXPECT_EQ(p->words[1], c.w1);
        EXPECT_EQ(p->sample_offset, c.in.sample_offset());
        EXPECT_EQ(p->port, c.in.port());
    }
}

TEST(MidiOutput, UmpPacketCount) {
    struct Case {
        const char* name;
        Event in;
        std::size_t midi1, midi2;
    };
    // A SysEx packet carries up to six bytes, so 13 bytes need 6 + 6 + 1 = three packets, and an
    // empty message still needs one. The count is the same under both protocols. For other events
    // it is 0 or 1, and 0 means that the event has no form in that protocol: per-note management
    // counts only for Midi2.
    const Case cases[] = {
        {"empty sysex", Event::sysex({0, 0}), 1, 1},
        {"sysex 6", Event::sysex({0, 6}), 1, 1},
        {"sysex 7", Event::sysex({0, 7}), 2, 2},
        {"sysex 13", Event::sysex({0, 13}), 3, 3},
        {"note on", Event::note_on({0, 0, 60, 1}), 1, 1},
        {"management", Event::per_note_management({0, 0, 60, 1}), 0, 1},
        {"registered controller", Event::registered_controller({0, 0, 0, 0, 0}), 0, 1},
        {"param change", Event::param_change({0.5, 1}), 0, 0},
        {"transport", Event::transport(TransportInfo{}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ump_packet_count(c.in, MidiProtocol::Midi1), c.midi1);
        EXPECT_EQ(ump_packet_count(c.in, MidiProtocol::Midi2), c.midi2);
    }
}

TEST(MidiOutput, PackSysEx7SplitsIntoStartContinueEnd) {
    std::vector<std::uint8_t> msg(13);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i + 1);
    msg[12] = 0xFF;  // masked to 7 bits on the wire
    // Word 0 holds type 3, the group cut to 4 bits (0x12 gives 2), a status, the byte count and
    // the first two bytes. Status 1 starts a message, 2 continues it and 3 ends it. Unused bytes
    // of the last packet are 0, and an index past the last packet gives std::nullopt, so a caller
    // can loop until then.
    EXPECT_EQ(ump::pack_sysex7(0x12, msg, 0), (ump::Words2{0x32160102, 0x03040506}));
    EXPECT_EQ(ump::pack_sysex7(0x12, msg, 1), (ump::Words2{0x32260708, 0x090A0B0C}));
    EXPECT_EQ(ump::pack_sysex7(0x12, msg, 2), (ump::Words2{0x32317F00, 0x00000000}));
    EXPECT_EQ(ump::pack_sysex7(0x12, msg, 3), std::nullopt);
}

TEST(MidiOutput, PackSysEx7OfShortMessages) {
    const std::vector<std::uint8_t> empty;
    // Status 0 marks a message that fits into one packet. An empty message is sent this way too,
    // with a count of 0, so the receiver still learns of it.
    EXPECT_EQ(ump::pack_sysex7(0, empty, 0), (ump::Words2{0x30000000, 0}));
    EXPECT_EQ(ump::pack_sysex7(0, empty, 1), std::nullopt);
    const std::vector<std::uint8_t> six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ump::pack_sysex7(1, six, 0), (ump::Words2{0x31060102, 0x03040506}));
    EXPECT_EQ(ump::pack_sysex7(1, six, 1), std::nullopt);
    const std::vector<std::uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes are the shortest message that needs two packets: a start with six and an end
    // with one, and no continue between them.
    EXPECT_EQ(ump::pack_sysex7(0, seven, 0), (ump::Words2{0x30160102, 0x03040506}));
    EXPECT_EQ(ump::pack_sysex7(0, seven, 1), (ump::Words2{0x30310700, 0}));
}

// ------------------------------------------------------------------ four_cc

TEST(FourCc, ReadsFourBytesLittleEndian) {
    // The first character lands in the lowest byte: 'a' is 0x61 and ends the number.
    EXPECT_EQ(four_cc("aumf"), 0x666D7561u);
    // The length is given because the text contains zero bytes. Without it the view would stop
    // after the first character.
    EXPECT_EQ(four_cc(std::string_view("\x01\x00\x00\xFF", 4)), 0xFF000001u);
    for (const char* bad : {"", "abc", "abcde"}) {
        SCOPED_TRACE(bad);
        try {
            (void)four_cc(bad);
            // Reached only when four_cc returns for a text of the wrong length. Without this line,
            // a missing exception would pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const Fatal& f) {
            EXPECT_STREQ(f.what(), "FourCC must be exactly 4 bytes");
        }
    }
}

}  // namespace
}  // namespace plarn
