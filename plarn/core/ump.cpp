/*
 * Builds the two 32-bit words of a 64-bit Universal MIDI Packet from one framework event or one
 * slice of a SysEx message. pack_midi2 picks the payload accessor that matches the event kind and
 * lets word0 lay out the first word, while the second carries the value. For SysEx, a caller walks
 * k from 0 up to sysex7_packet_count and calls pack_sysex7 for each packet. No state is kept
 * between calls.
 */
#include "plarn/core/ump.hpp"

#include <algorithm>

namespace plarn::ump {

namespace {

// Message type 4 fills the top nibble; group, status, channel and two data bytes follow downward.
// status is not masked, so it must fit in 4 bits, and b0 keeps all 8 bits for attribute types,
// per-note controller indexes and flags. Group 1, status 9, channel 2, note 60 and b0 0 give
// 0x41923C00.
constexpr std::uint32_t word0(std::uint8_t group, std::uint32_t status, std::uint8_t channel, std::uint8_t b1,
                              std::uint8_t b0) noexcept {
    return 0x40000000u | (std::uint32_t{group} & 0xF) << 24 | status << 20 | (std::uint32_t{channel} & 0xF) << 16 |
           (std::uint32_t{b1} & 0x7F) << 8 | std::uint32_t{b0};
}

}  // namespace

std::optional<Words2> pack_midi2(const Event& e) noexcept {
    switch (e.kind()) {
        case EventKind::NoteOff2:
        case EventKind::NoteOn2: {
            const Note2Data d = e.note2();
            const std::uint32_t status = e.kind() == EventKind::NoteOn2 ? 0x9 : 0x8;
            return Words2{word0(d.group, status, d.channel, d.note, d.attribute_type),
                          std::uint32_t{d.velocity} << 16 | d.attribute_data};
        }
        case EventKind::PolyPressure2: {
            const PerNoteValueData d = e.per_note_value();
            return Words2{word0(d.group, 0xA, d.channel, d.note, 0), d.value};
        }
        case EventKind::PerNoteController: {
            const PerNoteControllerData d = e.per_note_controller_data();
            return Words2{word0(d.group, d.registered ? 0x0 : 0x1, d.channel, d.note, d.index), d.value};
        }
        case EventKind::PerNotePitchBend: {
            const PerNoteValueData d = e.per_note_value();
            return Words2{word0(d.group, 0x6, d.channel, d.note, 0), d.value};
        }
        case EventKind::PerNoteManagement: {
            const PerNoteManagementData d = e.per_note_management_data();
            return Words2{word0(d.group, 0xF, d.channel, d.note, d.option_flags), 0};
        }
        case EventKind::ControlChange2: {
            const ControlChange2Data d = e.control_change2_data();
            return Words2{word0(d.group, 0xB, d.channel, d.index, 0), d.value};
        }
        case EventKind::ChannelPressure2: {
            const ChannelValue2Data d = e.channel_value2();
            return Words2{word0(d.group, 0xD, d.channel, 0, 0), d.value};
        }
        case EventKind::PitchBend2: {
            const ChannelValue2Data d = e.channel_value2();
            return Words2{word0(d.group, 0xE, d.channel, 0, 0), d.value};
        }
        case EventKind::ProgramChange2: {
            const ProgramChange2Data d = e.program_change2_data();
            std::uint32_t data = (std::uint32_t{d.program} & 0x7F) << 24;
            // The bank bytes stay zero unless valid, and b0 then carries 1 to say so. Program 5
            // with bank 1/2 gives 0x05000102.
            if (d.bank_valid) data |= (std::uint32_t{d.bank_msb} & 0x7F) << 8 | (std::uint32_t{d.bank_lsb} & 0x7F);
            return Words2{word0(d.group, 0xC, d.channel, 0, d.bank_valid ? 1 : 0), data};
        }
        case EventKind::RegisteredController:
        case EventKind::AssignableController: {
            const Controller2Data d = e.controller2();
            const std::uint32_t status = e.kind() == EventKind::RegisteredController ? 0x2 : 0x3;
            // word0 leaves b0 unmasked, so the index is cut to 7 bits here.
            return Words2{word0(d.group, status, d.channel, d.bank, static_cast<std::uint8_t>(d.index & 0x7F)),
                          d.value};
        }
        default:
            return std::nullopt;
    }
}

std::size_t sysex7_packet_count(std::size_t length) noexcept {
    // Rounds up: 6 bytes give 11 / 6 = 1 packet, 7 bytes give 12 / 6 = 2.
    return length == 0 ? 1 : (length + 5) / 6;
}

std::optional<Words2> pack_sysex7(std::uint8_t group, std::span<const std::uint8_t> bytes, std::size_t k) noexcept {
    const std::size_t packets = sysex7_packet_count(bytes.size());
    if (k >= packets) return std::nullopt;
    std::uint32_t status = 0;
    // 0 marks a complete message, 1 a start, 2 a continuation and 3 an end.
    if (packets > 1) status = k == 0 ? 1 : (k == packets - 1 ? 3 : 2);
    const std::size_t first = 6 * k;
    // The check on k keeps first within bytes, so the subtraction cannot wrap. For 14 bytes and k
    // = 2, first is 12, count is 2 and status is 3.
    const std::size_t count = std::min(bytes.size(), first + 6) - first;
    std::uint32_t b[6] = {};
    for (std::size_t i = 0; i < count; ++i) b[i] = bytes[first + i] & 0x7Fu;
    return Words2{0x30000000u | (std::uint32_t{group} & 0xF) << 24 | status << 20 |
                      static_cast<std::uint32_t>(count) << 16 | b[0] << 8 | b[1],
                  b[2] << 24 | b[3] << 16 | b[4] << 8 | b[5]};
}

}  // namespace plarn::ump
