#pragma once
// CoreMIDI's packet list, as the Audio Unit's MIDI output hands it to a host, with the
// platform's names and layout (packed to 4 bytes), and its two builder functions from
// the stand-in library. [any-thread]; nothing allocates.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/core_foundation.hpp"

extern "C" {

typedef UInt64 MIDITimeStamp;

#pragma pack(push, 4)
// One message or a run of them: `length` bytes of data, declared 256 long; a packet in
// a list is 10 + length bytes, and the next one starts right after it on x86-64
// (rounded up to 4 bytes on arm64).
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    UInt16 length;
    Byte data[256];
};
struct MIDIPacketList {
    UInt32 numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

static_assert(sizeof(MIDIPacket) == 268 && offsetof(MIDIPacket, timeStamp) == 0 &&
              offsetof(MIDIPacket, length) == 8 && offsetof(MIDIPacket, data) == 10);
static_assert(sizeof(MIDIPacketList) == 272 && offsetof(MIDIPacketList, numPackets) == 0 &&
              offsetof(MIDIPacketList, packet) == 4);

// Empties the list (count 0) and answers its first packet.
PLARN_PLATFORM_API MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
// Appends `n` bytes as a new packet after `current` (what Init or the last Add
// answered) and answers it, or null when it would not fit in `list_size` bytes counted
// from the list's start (a list holds at most 65536 bytes whatever the size given), when
// n is 0 or above 65535, or when `current` does not lie inside the list. Messages are
// never merged into an earlier packet.
PLARN_PLATFORM_API MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount list_size,
                                                 MIDIPacket* current, MIDITimeStamp time,
                                                 ByteCount n, const Byte* data);

}  // extern "C"

namespace platform {
// [any-thread] The packet after `packet` in a list, by the platform's stepping rule.
// Reading a list a component built: for i < numPackets, p = i ? next_packet(p) : first.
// Packets after the first lie at any byte position, so the length is read bytewise
// (a packet pointer may be misaligned for the record's declared alignment).
inline const MIDIPacket* next_packet(const MIDIPacket* packet) {
    const auto* bytes = reinterpret_cast<const Byte*>(packet);
    UInt16 length = 0;
    std::memcpy(&length, bytes + offsetof(MIDIPacket, length), sizeof length);
    auto at = reinterpret_cast<std::uintptr_t>(bytes) + offsetof(MIDIPacket, data) + length;
#if defined(__aarch64__)
    at = (at + 3) & ~std::uintptr_t{3};
#endif
    return reinterpret_cast<const MIDIPacket*>(at);
}
// The most bytes one packet list may span.
inline constexpr ByteCount kMaxPacketListBytes = 65536;
}  // namespace platform
