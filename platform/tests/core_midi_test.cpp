// Packet lists as the component's MIDI output builds them and a host reads them: packets
// follow each other with no padding on x86-64, a list refuses what would not fit in its
// size (and never spans more than 65536 bytes), and a flushed list starts again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/core_midi.hpp"

namespace {

struct Packet {
    MIDITimeStamp time;
    std::vector<Byte> bytes;
};

std::vector<Packet> read_list(const MIDIPacketList* list) {
    std::vector<Packet> out;
    const MIDIPacket* p = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i) {
        if (i > 0) p = platform::next_packet(p);
        Packet packet;
        std::memcpy(&packet.time, reinterpret_cast<const Byte*>(p), 8);
        UInt16 length = 0;
        std::memcpy(&length, reinterpret_cast<const Byte*>(p) + 8, 2);
        const Byte* data = reinterpret_cast<const Byte*>(p) + 10;
        packet.bytes.assign(data, data + length);
        out.push_back(packet);
    }
    return out;
}

TEST(MidiPacketList, PacketsFollowEachOtherWithoutPadding) {
    std::vector<Byte> storage(1024, 0xAA);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    MIDIPacket* p = MIDIPacketListInit(list);
    EXPECT_EQ(list->numPackets, 0u);
    ASSERT_EQ(p, &list->packet[0]);

    const Byte program[2] = {0xC5, 0x07};
    const Byte note[3] = {0x90, 0x3C, 0x64};
    const Byte sysex[4] = {0xF0, 0x01, 0x02, 0xF7};
    p = MIDIPacketListAdd(list, storage.size(), p, 255, 2, program);
    ASSERT_EQ(reinterpret_cast<Byte*>(p), storage.data() + 4);
    p = MIDIPacketListAdd(list, storage.size(), p, 0, 3, note);
    // 4 (count) + 10 + 2: no rounding to 4 bytes on x86-64.
    ASSERT_EQ(reinterpret_cast<Byte*>(p), storage.data() + 16);
    p = MIDIPacketListAdd(list, storage.size(), p, 7, 4, sysex);
    ASSERT_EQ(reinterpret_cast<Byte*>(p), storage.data() + 29);
    EXPECT_EQ(list->numPackets, 3u);

    // The raw bytes of the second packet: time stamp, length, data.
    const Byte* second = storage.data() + 16;
    MIDITimeStamp t = 1;
    std::memcpy(&t, second, 8);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(second[8], 3);
    EXPECT_EQ(second[9], 0);
    EXPECT_EQ(std::memcmp(second + 10, note, 3), 0);

    const auto packets = read_list(list);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].time, 255u);
    EXPECT_EQ(packets[0].bytes, std::vector<Byte>(program, program + 2));
    EXPECT_EQ(packets[2].time, 7u);
    EXPECT_EQ(packets[2].bytes, std::vector<Byte>(sysex, sysex + 4));

    // Init again empties the list; the next packet is the first again.
    p = MIDIPacketListInit(list);
    EXPECT_EQ(list->numPackets, 0u);
    p = MIDIPacketListAdd(list, storage.size(), p, 1, 3, note);
    EXPECT_EQ(reinterpret_cast<Byte*>(p), storage.data() + 4);
    EXPECT_EQ(list->numPackets, 1u);
}

TEST(MidiPacketList, AnAddThatWouldNotFitAnswersNullAndChangesNothing) {
    const Byte note[3] = {0x90, 0x3C, 0x64};
    std::vector<Byte> storage(512, 0);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    // Room for exactly two 3-byte packets: 4 + 2 x 13 = 30 bytes.
    MIDIPacket* p = MIDIPacketListInit(list);
    p = MIDIPacketListAdd(list, 30, p, 0, 3, note);
    ASSERT_NE(p, nullptr);
    MIDIPacket* last = MIDIPacketListAdd(list, 30, p, 0, 3, note);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(MIDIPacketListAdd(list, 30, last, 0, 1, note), nullptr);
    EXPECT_EQ(list->numPackets, 2u);
    // An empty list of 16 bytes cannot take 4 + 10 + 3; one of 17 can.
    p = MIDIPacketListInit(list);
    EXPECT_EQ(MIDIPacketListAdd(list, 16, p, 0, 3, note), nullptr);
    EXPECT_EQ(list->numPackets, 0u);
    EXPECT_EQ(MIDIPacketListAdd(list, 17, p, 0, 3, note), &list->packet[0]);
}

TEST(MidiPacketList, BadArgumentsAnswerNull) {
    const Byte note[3] = {0x90, 0x3C, 0x64};
    std::vector<Byte> storage(256, 0);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    MIDIPacket* p = MIDIPacketListInit(list);
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 0, note), nullptr);
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 3, nullptr), nullptr);
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), nullptr, 0, 3, note), nullptr);
    EXPECT_EQ(MIDIPacketListAdd(nullptr, storage.size(), p, 0, 3, note), nullptr);
    EXPECT_EQ(MIDIPacketListInit(nullptr), nullptr);
    p = MIDIPacketListAdd(list, storage.size(), p, 0, 3, note);
    ASSERT_NE(p, nullptr);
    // A "current" packet outside the list.
    MIDIPacket elsewhere{};
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), &elsewhere, 0, 3, note), nullptr);
    EXPECT_EQ(list->numPackets, 1u);
}

TEST(MidiPacketList, OneListNeverSpansMoreThan65536Bytes) {
    // The component's list buffer is larger than a list may be.
    std::vector<Byte> storage(135168, 0);
    std::vector<Byte> body(65536, 0x11);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    MIDIPacket* p = MIDIPacketListInit(list);
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 65536, body.data()), nullptr);
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 65535, body.data()), nullptr);
    // 4 + 10 + 65522 = 65536: the largest packet a list holds.
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 65523, body.data()), nullptr);
    p = MIDIPacketListAdd(list, storage.size(), p, 0, 65522, body.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_list(list)[0].bytes.size(), 65522u);
    const Byte one = 0xF8;
    EXPECT_EQ(MIDIPacketListAdd(list, storage.size(), p, 0, 1, &one), nullptr);
}

TEST(MidiPacketList, RecordsHaveThePlatformLayout) {
    EXPECT_EQ(sizeof(MIDIPacket), 268u);
    EXPECT_EQ(sizeof(MIDIPacketList), 272u);
    EXPECT_EQ(offsetof(MIDIPacket, length), 8u);
    EXPECT_EQ(offsetof(MIDIPacket, data), 10u);
    EXPECT_EQ(offsetof(MIDIPacketList, packet), 4u);
    EXPECT_EQ(alignof(MIDIPacketList), 4u);
    EXPECT_EQ(platform::kMaxPacketListBytes, 65536u);
}

}  // namespace
