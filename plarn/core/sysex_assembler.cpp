/*
 * Rebuilds SysEx messages from packets that may arrive interleaved from several streams. The two
 * push methods unpack words into bytes and pass them to feed, which appends them to the slot
 * matching the group and stream. A completed message is returned as a view into its slot, so it
 * must be used before later packets reuse that slot.
 */
#include "plarn/core/sysex_assembler.hpp"

#include <cstring>

namespace plarn {

// Allocating here keeps feed free of allocation. The bytes start uninitialised; length marks how
// many are valid.
SysExAssembler::SysExAssembler() {
    for (Slot& s : slots_) s.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kSlotCapacity);
}

SysExFeedResult SysExAssembler::push_sysex7(std::uint32_t w0, std::uint32_t w1) noexcept {
    if ((w0 >> 28) != 0x3) return {};
    const std::size_t count = (w0 >> 16) & 0xF;
    // A bad count is refused before feed, so it leaves a message in progress untouched.
    if (count > 6) return {};
    const std::uint8_t data[6] = {
        static_cast<std::uint8_t>(w0 >> 8), static_cast<std::uint8_t>(w0),
        static_cast<std::uint8_t>(w1 >> 24), static_cast<std::uint8_t>(w1 >> 16),
        static_cast<std::uint8_t>(w1 >> 8), static_cast<std::uint8_t>(w1),
    };
    return feed(static_cast<std::uint8_t>((w0 >> 24) & 0xF), 0, static_cast<std::uint8_t>((w0 >> 20) & 0xF),
                std::span<const std::uint8_t>(data, count));
}

SysExFeedResult SysExAssembler::push_sysex8(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                                            std::uint32_t w3) noexcept {
    if ((w0 >> 28) != 0x5) return {};
    // The count includes the stream id byte, so a packet carries at most 13 data bytes.
    const std::size_t count = (w0 >> 16) & 0xF;
    if (count < 1 || count > 14) return {};
    std::uint8_t data[13];
    data[0] = static_cast<std::uint8_t>(w0);
    const std::uint32_t words[3] = {w1, w2, w3};
    for (std::size_t w = 0; w < 3; ++w) {
        for (std::size_t b = 0; b < 4; ++b) {
            data[1 + 4 * w + b] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * b));
        }
    }
    // The stream id is passed separately, so a count of 14 means 13 data bytes.
    return feed(static_cast<std::uint8_t>((w0 >> 24) & 0xF), static_cast<std::uint8_t>(w0 >> 8),
                static_cast<std::uint8_t>((w0 >> 20) & 0xF), std::span<const std::uint8_t>(data, count - 1));
}

SysExFeedResult SysExAssembler::feed(std::uint8_t group, std::uint8_t stream, std::uint8_t packet_status,
                                     std::span<const std::uint8_t> bytes) noexcept {
    ++counter_;
    Slot* keyed = nullptr;
    for (Slot& s : slots_) {
        if (s.in_use && s.group == group && s.stream == stream) {
            keyed = &s;
            break;
        }
    }

    Slot* slot = nullptr;
    // Status 0 is a whole message in one packet, 1 a start, 2 a continuation and 3 an end.
    switch (packet_status) {
        case 0:
        case 1: {
            // A new start on a known stream reuses its slot and discards whatever was unfinished
            // there.
            slot = keyed;
            if (slot == nullptr) {
                for (Slot& s : slots_) {
                    if (!s.in_use) {
                        slot = &s;
                        break;
                    }
                }
            }
            if (slot == nullptr) {
                // All four busy: the stream fed least recently loses its message.
                slot = &slots_[0];
                for (Slot& s : slots_) {
                    if (s.last_used < slot->last_used) slot = &s;
                }
            }
            slot->group = group;
            slot->stream = stream;
            slot->in_use = true;
            slot->in_progress = false;
            slot->length = 0;
            break;
        }
        case 2:
        case 3:
            // A continuation or end without a start is ignored.
            if (keyed == nullptr || !keyed->in_progress) return {};
            slot = keyed;
            break;
        default:
            return {};
    }

    slot->last_used = counter_;
    // Comparing with the room left avoids overflow, as length never exceeds the capacity. The
    // whole message is dropped, and its remaining packets are ignored until a new start.
    if (bytes.size() > kSlotCapacity - slot->length) {
        slot->length = 0;
        slot->in_progress = false;
        slot->in_use = false;
        return {SysExStatus::Dropped, {}};
    }
    if (!bytes.empty()) std::memcpy(slot->buffer.get() + slot->length, bytes.data(), bytes.size());
    slot->length += bytes.size();

    if (packet_status == 1 || packet_status == 2) {
        slot->in_progress = true;
        return {SysExStatus::Pending, {}};
    }
    slot->in_progress = false;
    // The slot stays in use, which keeps the returned bytes in place until a new message claims
    // it.
    return {SysExStatus::Complete, std::span<const std::uint8_t>(slot->buffer.get(), slot->length)};
}

// Forgets all messages but keeps the buffers for reuse.
void SysExAssembler::reset() noexcept {
    for (Slot& s : slots_) {
        s.length = 0;
        s.last_used = 0;
        s.in_progress = false;
        s.in_use = false;
    }
    counter_ = 0;
}

}  // namespace plarn
