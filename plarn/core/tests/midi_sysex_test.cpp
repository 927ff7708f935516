/*
 * Checks how SysExAssembler joins SysEx7 and SysEx8 packets into whole messages, and how
 * push_ump_packet and push_midi1_message put the results into an EventList. An unfinished message
 * belongs to its group, and for SysEx8 also to its stream id. It is Pending until an end packet
 * makes it Complete, while packets that fit nowhere are Ignored. Later tests fill the fixed
 * limits, which are four open messages, the bytes of one slot, the list's arena and its event
 * count.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "plarn/core/midi_convert.hpp"
#include "plarn/core/sysex_assembler.hpp"
#include "plarn/core/ump.hpp"

namespace plarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies into a vector because std::span has no == for the comparisons below.
Bytes to_vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

Bytes message_of(std::size_t n, std::uint8_t seed = 1) {
    Bytes v(n);
    // SysEx7 carries 7-bit data, so the bytes are masked here. Otherwise a long message would come
    // back altered by the packer and fail the comparison.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    return v;
}

// SysEx7 packet word 0 for a group, status and byte count, with two data bytes.
constexpr std::uint32_t sx7(std::uint32_t group, std::uint32_t status, std::uint32_t count, std::uint32_t b0 = 0,
                            std::uint32_t b1 = 0) {
    // Nothing is masked, which lets the tests build bad packets such as count 7 or status 15. As
    // an example, sx7(1, 3, 1, 9) gives 0x31310900.
    return 0x30000000u | group << 24 | status << 20 | count << 16 | b0 << 8 | b1;
}

// Feeds every packet of a message through the assembler; answers the last result.
SysExFeedResult feed_all(SysExAssembler& a, std::uint8_t group, const Bytes& msg) {
    SysExFeedResult r;
    // Even an empty message has one packet, so the result returned always comes from a real push.
    for (std::size_t k = 0; k < ump::sysex7_packet_count(msg.size()); ++k) {
        const ump::Words2 w = *ump::pack_sysex7(group, msg, k);
        r = a.push_sysex7(w[0], w[1]);
        // The last packet is left out because its status is for the caller to check.
        if (k + 1 < ump::sysex7_packet_count(msg.size())) {
            EXPECT_EQ(r.status, SysExStatus::Pending) << k;
        }
    }
    return r;
}

TEST(MidiSysEx, PackedSysEx7ReassemblesToTheSameMessage) {
    // One assembler takes all the lengths in turn, so bytes left over from a finished message
    // would show up in the next one. The lengths lie on and just past the six-byte packet borders.
    SysExAssembler a;
    for (std::size_t n : {0u, 1u, 6u, 7u, 12u, 13u, 100u, 1000u}) {
        SCOPED_TRACE(n);
        const Bytes msg = message_of(n);
        const SysExFeedResult r = feed_all(a, 2, msg);
        ASSERT_EQ(r.status, SysExStatus::Complete);
        EXPECT_EQ(to_vec(r.message), msg);
    }
}

TEST(MidiSysEx, SysEx8CarriesThirteenBytesAPacketPerStream) {
    SysExAssembler a;
    // Stream 0x42 starts, stream 0x43 (same group) completes in one packet, then 0x42 ends.
    EXPECT_EQ(a.push_sysex8(0x531E42AA, 0x01020304, 0x05060708, 0x090A0B0C).status, SysExStatus::Pending);
    // The SysEx8 count includes the stream id: count 3 means the id 0x43 and the two data bytes
    // 0x99 and 0x88. The 0xFF bytes behind them lie past the count and must not appear. The first
    // packet has count 14, which leaves 13 data bytes.
    const SysExFeedResult other = a.push_sysex8(0x53034399, 0x88FFFFFF, 0, 0);
    ASSERT_EQ(other.status, SysExStatus::Complete);
    EXPECT_EQ(to_vec(other.message), (Bytes{0x99, 0x88}));
    const SysExFeedResult done = a.push_sysex8(0x533342F0, 0xF1000000, 0, 0);
    ASSERT_EQ(done.status, SysExStatus::Complete);
    EXPECT_EQ(to_vec(done.message),
              (Bytes{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xF0, 0xF1}));
}

TEST(MidiSysEx, MalformedAndOrphanPacketsAreIgnored) {
    struct Case {
        const char* name;
        bool sysex8;
        std::array<std::uint32_t, 4> w;
    };
    const Case cases[] = {
        {"sysex7 count 7", false, {sx7(0, 0, 7), 0, 0, 0}},
        {"sysex7 wrong type", false, {0x20000000 | (sx7(0, 0, 2) & 0x0FFFFFFF), 0, 0, 0}},
        {"sysex7 continue without start", false, {sx7(0, 2, 2), 0, 0, 0}},
        {"sysex7 end without start", false, {sx7(0, 3, 2), 0, 0, 0}},
        {"sysex7 status 4", false, {sx7(0, 4, 2), 0, 0, 0}},
        {"sysex7 status 15", false, {sx7(0, 15, 2), 0, 0, 0}},
        {"sysex8 count 0", true, {0x50000000, 0, 0, 0}},
        {"sysex8 count 15", true, {0x500F0000, 0, 0, 0}},
        {"sysex8 below the type", true, {0x4FFF0000, 0, 0, 0}},
        {"sysex8 above the type", true, {0x60010000, 0, 0, 0}},
        {"sysex8 end without start", true, {0x50310000, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh assembler, so a continue or end packet really has no start before
        // it.
        SysExAssembler a;
        const SysExFeedResult r =
            c.sysex8 ? a.push_sysex8(c.w[0], c.w[1], c.w[2], c.w[3]) : a.push_sysex7(c.w[0], c.w[1]);
        EXPECT_EQ(r.status, SysExStatus::Ignored);
    }
}

TEST(MidiSysEx, ContinueAfterACompleteMessageIsIgnored) {
    SysExAssembler a;
    ASSERT_EQ(a.push_sysex7(sx7(0, 0, 2, 1, 2), 0).status, SysExStatus::Complete);
    EXPECT_EQ(a.push_sysex7(sx7(0, 2, 2, 3, 4), 0).status, SysExStatus::Ignored);
    EXPECT_EQ(a.push_sysex7(sx7(0, 3, 2, 3, 4), 0).status, SysExStatus::Ignored);
}

TEST(MidiSysEx, ANewStartDiscardsTheUnfinishedMessageOfItsKey) {
    SysExAssembler a;
    ASSERT_EQ(a.push_sysex7(sx7(1, 1, 2, 1, 2), 0).status, SysExStatus::Pending);
    // The second start for group 1 throws away bytes 1 and 2, so the end packet completes 7, 8, 9
    // and not all five.
    ASSERT_EQ(a.push_sysex7(sx7(1, 1, 2, 7, 8), 0).status, SysExStatus::Pending);
    const SysExFeedResult r = a.push_sysex7(sx7(1, 3, 1, 9), 0);
    ASSERT_EQ(r.status, SysExStatus::Complete);
    EXPECT_EQ(to_vec(r.message), (Bytes{7, 8, 9}));
}

TEST(MidiSysEx, AFifthStreamTakesTheSlotFedLeastRecently) {
    SysExAssembler a;
    for (std::uint32_t g = 0; g < 4; ++g) {
        ASSERT_EQ(a.push_sysex7(sx7(g, 1, 1, 0x10 + g), 0).status, SysExStatus::Pending);
    }
    // Group 0 is fed again, so group 1 is now the stalest.
    ASSERT_EQ(a.push_sysex7(sx7(0, 2, 1, 0x20), 0).status, SysExStatus::Pending);
    // All four slots are taken, so this start pushes out the message of group 1.
    ASSERT_EQ(a.push_sysex7(sx7(4, 1, 1, 0x14), 0).status, SysExStatus::Pending);

    // This end packet must not claim a slot either, or one of the four messages checked below
    // would be lost.
    EXPECT_EQ(a.push_sysex7(sx7(1, 3, 1, 0x31), 0).status, SysExStatus::Ignored);  // lost
    // The entry for group 1 is only a filler that keeps the index equal to the group; the loop
    // skips it.
    const Bytes want[5] = {{0x10, 0x20, 0x30}, {}, {0x12, 0x32}, {0x13, 0x33}, {0x14, 0x34}};
    for (std::uint32_t g : {0u, 2u, 3u, 4u}) {
        SCOPED_TRACE(g);
        const SysExFeedResult r = a.push_sysex7(sx7(g, 3, 1, 0x30 + g), 0);
        ASSERT_EQ(r.status, SysExStatus::Complete);
        EXPECT_EQ(to_vec(r.message), want[g]);
    }
}

TEST(MidiSysEx, SlotTakesExactlyItsCapacityAndDropsAnOverflow) {
    for (bool overflow : {false, true}) {
        SCOPED_TRACE(overflow);
        SysExAssembler a;
        // 131072 = 21845 * 6 + 2: a start, continues and a two-byte end fill it exactly.
        ASSERT_EQ(a.push_sysex7(sx7(0, 1, 6, 1, 2), 0x03040506).status, SysExStatus::Pending);
        // Counting starts at 1 because the start packet has already stored the first six bytes.
        // After the loop the slot holds 21845 * 6 = 131070 bytes.
        for (int i = 1; i < 21845; ++i) {
            ASSERT_EQ(a.push_sysex7(sx7(0, 2, 6, 1, 2), 0x03040506).status, SysExStatus::Pending);
        }
        // Two more bytes give exactly 131072. With a count of 3 the byte 0x09 from word 1 is taken
        // as well, which is one too many.
        const SysExFeedResult r = a.push_sysex7(sx7(0, 3, overflow ? 3 : 2, 7, 8), 0x09000000);
        if (overflow) {
            EXPECT_EQ(r.status, SysExStatus::Dropped);
            // The slot is free again: its message is gone.
            EXPECT_EQ(a.push_sysex7(sx7(0, 3, 1, 1), 0).status, SysExStatus::Ignored);
        } else {
            ASSERT_EQ(r.status, SysExStatus::Complete);
            EXPECT_EQ(r.message.size(), SysExAssembler::kSlotCapacity);
            EXPECT_EQ(r.message.back(), 8);
        }
    }
}

TEST(MidiSysEx, ResetForgetsUnfinishedMessages) {
    SysExAssembler a;
    ASSERT_EQ(a.push_sysex7(sx7(0, 1, 2, 1, 2), 0).status, SysExStatus::Pending);
    a.reset();
    EXPECT_EQ(a.push_sysex7(sx7(0, 3, 1, 3), 0).status, SysExStatus::Ignored);
    // A message in a single packet still completes, so the assembler stays usable after reset.
    EXPECT_EQ(a.push_sysex7(sx7(0, 0, 1, 3), 0).status, SysExStatus::Complete);
}

TEST(MidiSysEx, PushUmpPacketAppendsEventsAndCompletedMessages) {
    EventList list(8);
    SysExAssembler a;
    const Bytes msg = message_of(13, 0x40);
    for (std::size_t k = 0; k < 3; ++k) {
        const ump::Words2 w = *ump::pack_sysex7(5, msg, k);
        const bool appended = push_ump_packet(list, a, static_cast<std::uint32_t>(10 + k), w);
        // Pending packets add nothing to the list. The result turns true with the third packet,
        // which completes the 13 bytes.
        EXPECT_EQ(appended, k == 2) << k;
    }
    const std::uint32_t note_on[2] = {0x40903C00, 0xFFFF0000};
    EXPECT_TRUE(push_ump_packet(list, a, 20, note_on));
    // Count 2 covers stream id 0 and the data byte 0x77, and status 0 makes it a whole message in
    // one packet.
    const std::uint32_t sx8[4] = {0x50020077, 0x01000000, 0, 0};
    EXPECT_TRUE(push_ump_packet(list, a, 21, sx8));
    const std::uint32_t ignored[][2] = {
        {0x20903C64, 0},  // MIDI 1.0 channel voice in UMP: not taken on this path
        {0x10F80000, 0},  // system
        {0x00000000, 0},  // utility
        {0x40453C00, 0},  // channel-voice status 4
    };
    for (const auto& w : ignored) EXPECT_FALSE(push_ump_packet(list, a, 22, w));
    // With no words there is no type to look at, so an empty span must be refused before word 0 is
    // read.
    EXPECT_FALSE(push_ump_packet(list, a, 22, std::span<const std::uint32_t>{}));

    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind(), EventKind::SysEx);
    EXPECT_EQ(list[0].sample_offset(), 12u);  // the completing packet's offset
    EXPECT_EQ(to_vec(*list.sysex_payload(list[0])), msg);
    EXPECT_EQ(list[1], Event::note_on2({0xFFFF, 0, 0, 0, 60, 0}, 20));
    EXPECT_EQ(to_vec(*list.sysex_payload(list[2])), (Bytes{0x77}));
}

TEST(MidiSysEx, CompletedMessageThatDoesNotFitTheArenaIsNotAdded) {
    EventList list(4);
    SysExAssembler a;
    // Leaves a single byte free in the arena.
    ASSERT_TRUE(list.push_sysex(0, Bytes(EventList::kSysExArenaCapacity - 1)));
    const std::uint32_t two_bytes[2] = {sx7(0, 0, 2, 1, 2), 0};
    EXPECT_FALSE(push_ump_packet(list, a, 0, two_bytes));
    EXPECT_EQ(list.size(), 1u);
    const std::uint32_t one_byte[2] = {sx7(0, 0, 1, 1), 0};
    // One byte still fits, which shows that the refused message used up no arena space and left
    // the list open for more.
    EXPECT_TRUE(push_ump_packet(list, a, 0, one_byte));
    EXPECT_EQ(list.sysex_used(), EventList::kSysExArenaCapacity);
}

TEST(MidiSysEx, PushMidi1MessageAppendsOnlyConvertedStatuses) {
    EventList list(2);
    EXPECT_TRUE(push_midi1_message(list, 4, 0x90, 60, 0));
    // A refused status takes no place in the list, so the control change that follows still fits
    // into the second and last one.
    EXPECT_FALSE(push_midi1_message(list, 4, 0xF8, 0, 0));
    EXPECT_TRUE(push_midi1_message(list, 5, 0xB0, 7, 1));
    EXPECT_FALSE(push_midi1_message(list, 6, 0x90, 60, 1));  // full
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], Event::note_off({0, 0, 60, 0}, 4));
}

}  // namespace
}  // namespace plarn
