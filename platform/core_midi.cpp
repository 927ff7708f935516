// CoreMIDI's packet-list builders of the stand-in library.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/core_midi.hpp"

extern "C" {

MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
    if (list == nullptr) return nullptr;
    list->numPackets = 0;
    return &list->packet[0];
}

MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, ByteCount list_size, MIDIPacket* current,
                              MIDITimeStamp time, ByteCount n, const Byte* data) {
    constexpr std::size_t kHeader = offsetof(MIDIPacket, data);
    if (list == nullptr || current == nullptr || data == nullptr || n == 0 || n > 0xFFFF) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(list);
    // Both bounds are measured from the list's start, so the 4-byte count in front of the first
    // packet uses up part of the limit.
    const std::uintptr_t limit = std::min<ByteCount>(list_size, platform::kMaxPacketListBytes);
    const auto first = reinterpret_cast<std::uintptr_t>(&list->packet[0]);
    std::uintptr_t at = first;
    // In an empty list the packet goes to the first slot, whatever non-null `current` was passed.
    if (list->numPackets > 0) {
        const auto cur = reinterpret_cast<std::uintptr_t>(current);
        // `current` must be a packet inside the list whose header and data fit in it.
        if (cur < first || cur - start + kHeader > limit) return nullptr;
        UInt16 length = 0;
        std::memcpy(&length, reinterpret_cast<const Byte*>(cur) + offsetof(MIDIPacket, length),
                    sizeof length);
        // The header had to be inside the limit before its length could be read. Now the data must
        // be too, before next_packet steps over it.
        if (cur - start + kHeader + length > limit) return nullptr;
        at = reinterpret_cast<std::uintptr_t>(platform::next_packet(current));
    }
    // Example: a 3-byte packet at offset 4 ends at 17. A second one starts there on x86-64 and
    // needs a limit of 30; on arm64 it starts at 20 and needs 33.
    if (at - start + kHeader + n > limit) return nullptr;
    auto* bytes = reinterpret_cast<Byte*>(at);
    const auto length = static_cast<UInt16>(n);
    // Packets lie at any byte position: write the fields bytewise.
    std::memcpy(bytes + offsetof(MIDIPacket, timeStamp), &time, sizeof time);
    std::memcpy(bytes + offsetof(MIDIPacket, length), &length, sizeof length);
    std::memcpy(bytes + kHeader, data, n);
    list->numPackets += 1;
    return reinterpret_cast<MIDIPacket*>(bytes);
}

}  // extern "C"
