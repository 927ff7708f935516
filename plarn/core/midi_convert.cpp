/*
 * Turns incoming MIDI bytes and Universal MIDI Packets into events, and turns events back into
 * either form for output. Inbound packets are split by message type: channel-voice words are
 * decoded directly, while SysEx words pass through an assembler until a message is complete. On
 * the way out an event is first brought to the wanted protocol with to_midi1 or to_midi2, then its
 * bytes or words are packed. Nothing here keeps state between calls; partial SysEx lives in the
 * assembler the caller passes. Failure shows as an empty optional, false or a count of zero.
 */
#include "plarn/core/midi_convert.hpp"

#include "plarn/core/ump.hpp"

namespace plarn {

namespace {

// Min-centre-max scaling: values up to the centre are shifted up, values above it
// have their bits below the top bit repeated into the new low bits, so that the
// maximum maps to the maximum.
std::uint32_t scale_up(std::uint32_t value, unsigned src_bits, unsigned dst_bits) noexcept {
    // The value must fit in src_bits, and dst_bits must be the larger width, at most 32; otherwise
    // the shifts below go out of range.
    const unsigned scale_bits = dst_bits - src_bits;
    std::uint32_t shifted = value << scale_bits;
    const std::uint32_t centre = 1u << (src_bits - 1);
    // Values up to the centre get zeros in the new bits, so 64 of 127 lands exactly on 0x8000 and
    // a centred pitch bend stays centred.
    if (value <= centre) return shifted;
    const unsigned repeat_bits = src_bits - 1;
    std::uint32_t repeat = value & ((1u << repeat_bits) - 1);
    // Lines the repeated bits up directly below the shifted value, whichever of the two widths is
    // larger.
    if (scale_bits > repeat_bits) {
        repeat <<= scale_bits - repeat_bits;
    } else {
        repeat >>= repeat_bits - scale_bits;
    }
    // Each pass fills the next repeat_bits positions down, until the copy is shifted out. For 100
    // from 7 to 16 bits, 0xC800 gains 36 << 3 = 0x120, then 0x120 >> 6 = 4, giving 0xC924; 127
    // ends at 0xFFFF.
    while (repeat != 0) {
        shifted |= repeat;
        repeat >>= repeat_bits;
    }
    return shifted;
}

// The mask in these wrappers keeps a stray top bit from pushing the value outside the range
// scale_up expects.
std::uint16_t scale7_to16(std::uint8_t v) noexcept {
    return static_cast<std::uint16_t>(scale_up(v & 0x7Fu, 7, 16));
}
std::uint32_t scale7_to32(std::uint8_t v) noexcept { return scale_up(v & 0x7Fu, 7, 32); }
std::uint32_t scale14_to32(std::uint16_t v) noexcept { return scale_up(v & 0x3FFFu, 14, 32); }

// Undoes scale7_to32 exactly, because upscaling leaves the original seven bits at the top and only
// fills in below them.
std::uint8_t top7_of32(std::uint32_t v) noexcept { return static_cast<std::uint8_t>(v >> 25); }

// Carries fields as the event held them. Nothing is masked on the way in, so whoever packs these
// bytes has to limit channel, group and data to their widths.
struct Midi1Bytes {
    std::uint8_t status;  // without the channel
    std::uint8_t channel;
    std::uint8_t group;
    std::uint8_t data1;
    std::uint8_t data2;
};

// The status and data of a MIDI 1.0 kind (after any 2.0 -> 1.0 conversion).
std::optional<Midi1Bytes> midi1_bytes(const Event& e) noexcept {
    switch (e.kind()) {
        case EventKind::NoteOn:
        case EventKind::NoteOff:
        case EventKind::PolyPressure: {
            const NoteData d = e.note();
            const std::uint8_t status = e.kind() == EventKind::NoteOn    ? 0x90
                                        : e.kind() == EventKind::NoteOff ? 0x80
                                                                         : 0xA0;
            return Midi1Bytes{status, d.channel, d.group, d.note, d.velocity};
        }
        case EventKind::ControlChange: {
            const ControlChangeData d = e.control_change_data();
            return Midi1Bytes{0xB0, d.channel, d.group, d.controller, d.value};
        }
        case EventKind::ProgramChange: {
            const ProgramChangeData d = e.program_change_data();
            // Program change and channel pressure have a single data byte, so data2 is fixed at 0.
            return Midi1Bytes{0xC0, d.channel, d.group, d.program, 0};
        }
        case EventKind::ChannelPressure: {
            const ChannelPressureData d = e.channel_pressure_data();
            return Midi1Bytes{0xD0, d.channel, d.group, d.pressure, 0};
        }
        case EventKind::PitchBend: {
            const PitchBendData d = e.pitch_bend_data();
            // The 14-bit bend is split low seven bits first, as on the wire: the centre 8192
            // becomes data1 0 and data2 64.
            return Midi1Bytes{0xE0, d.channel, d.group, static_cast<std::uint8_t>(d.value & 0x7F),
                              static_cast<std::uint8_t>((d.value >> 7) & 0x7F)};
        }
        default:
            return std::nullopt;
    }
}

// Must list the same kinds as midi1_bytes. The output functions use it to decide whether an event
// needs converting first, so a kind added to one switch belongs in the other too.
bool is_midi1_kind(EventKind k) noexcept {
    switch (k) {
        case EventKind::NoteOn:
        case EventKind::NoteOff:
        case EventKind::PolyPressure:
        case EventKind::ChannelPressure:
        case EventKind::ControlChange:
        case EventKind::PitchBend:
        case EventKind::ProgramChange:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Accepts only the MIDI 1.0 kinds; an event that is already of a MIDI 2.0 kind gives none, which
// is why event_to_ump checks the kind before calling. Sample offset and port carry over unchanged.
std::optional<Event> Event::to_midi2() const noexcept {
    const std::uint32_t off = sample_offset();
    const std::uint8_t p = port();
    switch (kind()) {
        case EventKind::NoteOn: {
            const NoteData d = note();
            // The test uses the same seven bits that scale7_to16 keeps, so a velocity of 0x80 also
            // counts as zero.
            if ((d.velocity & 0x7F) == 0) {
                // A zero-velocity note-on is a note-off; 0x8000 is the neutral release.
                return note_off2({0x8000, 0, d.group, d.channel, d.note, 0}, off, p);
            }
            return note_on2({scale7_to16(d.velocity), 0, d.group, d.channel, d.note, 0}, off, p);
        }
        case EventKind::NoteOff: {
            const NoteData d = note();
            return note_off2({scale7_to16(d.velocity), 0, d.group, d.channel, d.note, 0}, off, p);
        }
        case EventKind::PolyPressure: {
            const NoteData d = note();
            // Pressure and controller values widen to 32 bits, while note velocities widen to 16.
            return poly_pressure2({scale7_to32(d.velocity), d.group, d.channel, d.note}, off, p);
        }
        case EventKind::ControlChange: {
            const ControlChangeData d = control_change_data();
            return control_change2({scale7_to32(d.value), d.group, d.channel, d.controller}, off, p);
        }
        case EventKind::ChannelPressure: {
            const ChannelPressureData d = channel_pressure_data();
            return channel_pressure2({scale7_to32(d.pressure), d.group, d.channel}, off, p);
        }
        case EventKind::PitchBend: {
            const PitchBendData d = pitch_bend_data();
            return pitch_bend2({scale14_to32(d.value), d.group, d.channel}, off, p);
        }
        case EventKind::ProgramChange: {
            const ProgramChangeData d = program_change_data();
            // A MIDI 1.0 program change names no bank, so the bank is marked not valid and its two
            // bytes stay 0.
            return program_change2({false, 0, 0, d.group, d.channel, d.program}, off, p);
        }
        default:
            return std::nullopt;
    }
}

// Narrows by keeping the top bits of each value, so fine resolution is lost but a value that
// to_midi2 scaled up comes back unchanged. MIDI 1.0 kinds give none here, so callers pass those
// through without converting.
std::optional<Event> Event::to_midi1() const noexcept {
    const std::uint32_t off = sample_offset();
    const std::uint8_t p = port();
    switch (kind()) {
        case EventKind::NoteOn2: {
            const Note2Data d = note2();
            // Velocity 0 would turn the note-on into a note-off.
            std::uint8_t v = static_cast<std::uint8_t>(d.velocity >> 9);
            // Velocities below 512 shift down to 0: 511 >> 9 is 0 and is raised to 1, while 512
            // gives 1 by itself.
            if (v == 0) v = 1;
            return note_on({d.group, d.channel, d.note, v}, off, p);
        }
        case EventKind::NoteOff2: {
            const Note2Data d = note2();
            return note_off({d.group, d.channel, d.note, static_cast<std::uint8_t>(d.velocity >> 9)}, off, p);
        }
        case EventKind::PolyPressure2: {
            const PerNoteValueData d = per_note_value();
            return poly_pressure({d.group, d.channel, d.note, top7_of32(d.value)}, off, p);
        }
        case EventKind::PerNoteController: {
            const PerNoteControllerData d = per_note_controller_data();
            // A control change has a seven-bit number, so larger indexes have no counterpart;
            // assignable controllers are refused as well. The result addresses the whole channel,
            // as it has no place for the note.
            if (!d.registered || d.index >= 128) return std::nullopt;
            return control_change({d.group, d.channel, d.index, top7_of32(d.value)}, off, p);
        }
        case EventKind::ControlChange2: {
            const ControlChange2Data d = control_change2_data();
            if (d.index >= 128) return std::nullopt;
            return control_change({d.group, d.channel, d.index, top7_of32(d.value)}, off, p);
        }
        case EventKind::ChannelPressure2: {
            const ChannelValue2Data d = channel_value2();
            return channel_pressure({d.group, d.channel, top7_of32(d.value)}, off, p);
        }
        case EventKind::PitchBend2: {
            const ChannelValue2Data d = channel_value2();
            // Dropping 18 of 32 bits leaves the 14-bit bend, and the centre 0x80000000 becomes
            // 8192.
            return pitch_bend({static_cast<std::uint16_t>(d.value >> 18), d.group, d.channel}, off, p);
        }
        case EventKind::PerNotePitchBend: {
            const PerNoteValueData d = per_note_value();
            // The note number is left out, so the bend applies to every note on the channel.
            return pitch_bend({static_cast<std::uint16_t>(d.value >> 18), d.group, d.channel}, off, p);
        }
        case EventKind::ProgramChange2: {
            const ProgramChange2Data d = program_change2_data();
            // Only the program survives; one returned event has no room for the bank.
            return program_change({d.group, d.channel, d.program}, off, p);
        }
        default:
            return std::nullopt;
    }
}

std::optional<Event> event_from_midi1(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                      std::uint32_t sample_offset) noexcept {
    // Data bytes with the top bit set are masked, not refused, so only the status decides whether
    // the message converts.
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    const auto d1 = static_cast<std::uint8_t>(data1 & 0x7F);
    const auto d2 = static_cast<std::uint8_t>(data2 & 0x7F);
    switch (status & 0xF0) {
        case 0x80:
            return Event::note_off({0, channel, d1, d2}, sample_offset);
        case 0x90:
            if (d2 == 0) return Event::note_off({0, channel, d1, 0}, sample_offset);
            return Event::note_on({0, channel, d1, d2}, sample_offset);
        case 0xA0:
            return Event::poly_pressure({0, channel, d1, d2}, sample_offset);
        case 0xB0:
            return Event::control_change({0, channel, d1, d2}, sample_offset);
        case 0xC0:
            return Event::program_change({0, channel, d1}, sample_offset);
        case 0xD0:
            return Event::channel_pressure({0, channel, d1}, sample_offset);
        case 0xE0:
            // The first data byte holds the low seven bits, mirroring midi1_bytes: d1 = 0 and d2 =
            // 64 make 8192.
            return Event::pitch_bend({static_cast<std::uint16_t>(d2 << 7 | d1), 0, channel}, sample_offset);
        default:
            return std::nullopt;
    }
}

std::optional<Event> event_from_midi2_channel_voice(std::uint32_t w0, std::uint32_t w1,
                                                    std::uint32_t sample_offset) noexcept {
    // The top four bits of the first word are the message type, and 4 marks MIDI 2.0 channel
    // voice.
    if ((w0 >> 28) != 0x4) return std::nullopt;
    const auto group = static_cast<std::uint8_t>((w0 >> 24) & 0xF);
    const auto status = (w0 >> 20) & 0xF;
    const auto channel = static_cast<std::uint8_t>((w0 >> 16) & 0xF);
    const auto b1 = static_cast<std::uint8_t>(w0 >> 8);
    const auto b0 = static_cast<std::uint8_t>(w0);
    // Note numbers and banks are seven bits wide. The unmasked b0 is kept too, because per-note
    // controller indexes and note attribute types use all eight bits.
    const auto b1_7 = static_cast<std::uint8_t>(b1 & 0x7F);
    const auto b0_7 = static_cast<std::uint8_t>(b0 & 0x7F);
    switch (status) {
        case 0x0:
        case 0x1:
            // Status 0 is a registered per-note controller and 1 an assignable one; the last field
            // records which.
            return Event::per_note_controller({w1, group, channel, b1_7, b0, status == 0x0}, sample_offset);
        case 0x2:
            return Event::registered_controller({w1, group, channel, b1_7, b0_7}, sample_offset);
        case 0x3:
            return Event::assignable_controller({w1, group, channel, b1_7, b0_7}, sample_offset);
        case 0x6:
            return Event::per_note_pitch_bend({w1, group, channel, b1_7}, sample_offset);
        case 0x8:
        case 0x9: {
            // The upper half of w1 is the velocity and the lower half the attribute value. Unlike
            // in MIDI 1.0, a note-on with velocity 0 stays a note-on.
            const Note2Data d{static_cast<std::uint16_t>(w1 >> 16), static_cast<std::uint16_t>(w1 & 0xFFFF), group,
                              channel, b1_7, b0};
            return status == 0x9 ? Event::note_on2(d, sample_offset) : Event::note_off2(d, sample_offset);
        }
        case 0xA:
            return Event::poly_pressure2({w1, group, channel, b1_7}, sample_offset);
        case 0xB:
            return Event::control_change2({w1, group, channel, b1_7}, sample_offset);
        case 0xC: {
            const bool bank_valid = (w0 & 1) != 0;
            ProgramChange2Data d{bank_valid, 0, 0, group, channel, static_cast<std::uint8_t>((w1 >> 24) & 0x7F)};
            // Without the valid bit the bank bytes of w1 are ignored and stay 0 in the event.
            if (bank_valid) {
                d.bank_msb = static_cast<std::uint8_t>((w1 >> 8) & 0x7F);
                d.bank_lsb = static_cast<std::uint8_t>(w1 & 0x7F);
            }
            return Event::program_change2(d, sample_offset);
        }
        case 0xD:
            return Event::channel_pressure2({w1, group, channel}, sample_offset);
        case 0xE:
            return Event::pitch_bend2({w1, group, channel}, sample_offset);
        case 0xF:
            return Event::per_note_management({group, channel, b1_7, b0}, sample_offset);
        // Statuses 0x4, 0x5 and 0x7 end here.
        default:
            return std::nullopt;
    }
}

bool push_midi1_message(EventList& list, std::uint32_t sample_offset, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2) noexcept {
    const std::optional<Event> e = event_from_midi1(status, data1, data2, sample_offset);
    // The list is touched only after the status has converted.
    return e && list.push(*e);
}

bool push_ump_packet(EventList& list, SysExAssembler& assembler, std::uint32_t sample_offset,
                     std::span<const std::uint32_t> words) noexcept {
    // Has to come before words[0] is read; the lambda below covers only the later words of a short
    // packet.
    if (words.empty()) return false;
    const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : 0u; };
    const std::uint32_t w0 = words[0];
    SysExFeedResult r;
    switch (w0 >> 28) {
        case 0x3:
            r = assembler.push_sysex7(w0, word(1));
            break;
        case 0x5:
            r = assembler.push_sysex8(w0, word(1), word(2), word(3));
            break;
        case 0x4: {
            const std::optional<Event> e = event_from_midi2_channel_voice(w0, word(1), sample_offset);
            return e && list.push(*e);
        }
        default:
            return false;
    }
    // Pending and dropped SysEx both answer false. The message is a view into the assembler's
    // buffer, so it is handed on before another packet can overwrite it.
    return r.status == SysExStatus::Complete && list.push_sysex(sample_offset, r.message);
}

std::optional<Midi1Message> event_to_midi1_message(const Event& event) noexcept {
    // Declared outside the branch because e may point into it until the bytes have been read.
    std::optional<Event> converted;
    const Event* e = &event;
    if (!is_midi1_kind(event.kind())) {
        converted = event.to_midi1();
        if (!converted) return std::nullopt;
        e = &*converted;
    }
    const std::optional<Midi1Bytes> m = midi1_bytes(*e);
    if (!m) return std::nullopt;
    // Data bytes keep their top bit clear: a set bit would read as a status byte on
    // the wire and corrupt the rest of the stream.
    return Midi1Message{event.sample_offset(), static_cast<std::uint8_t>(m->status | (m->channel & 0x0F)),
                        static_cast<std::uint8_t>(m->data1 & 0x7F), static_cast<std::uint8_t>(m->data2 & 0x7F),
                        event.port()};
}

std::optional<UmpPacket> event_to_ump(const Event& event, MidiProtocol protocol) noexcept {
    UmpPacket packet;
    packet.sample_offset = event.sample_offset();
    packet.port = event.port();
    const bool midi1_kind = is_midi1_kind(event.kind());
    if (protocol == MidiProtocol::Midi1) {
        std::optional<Event> converted;
        const Event* e = &event;
        if (!midi1_kind) {
            converted = event.to_midi1();
            if (!converted) return std::nullopt;
            e = &*converted;
        }
        const std::optional<Midi1Bytes> m = midi1_bytes(*e);
        if (!m) return std::nullopt;
        // Note-on for note 60 at velocity 100, group 1, channel 2 packs as 0x21923C64: type 2,
        // group 1, status 0x92, then the two data bytes.
        packet.words[0] = 0x20000000u | (std::uint32_t{m->group} & 0xF) << 24 |
                          std::uint32_t{static_cast<std::uint8_t>(m->status | (m->channel & 0xF))} << 16 |
                          (std::uint32_t{m->data1} & 0x7F) << 8 | (std::uint32_t{m->data2} & 0x7F);
        packet.word_count = 1;
        return packet;
    }
    std::optional<Event> converted;
    const Event* e = &event;
    // MIDI 2.0 kinds skip the conversion, since to_midi2 would answer none for them; pack_midi2
    // then decides whether the kind has a packet.
    if (midi1_kind) {
        converted = event.to_midi2();
        if (!converted) return std::nullopt;
        e = &*converted;
    }
    const std::optional<ump::Words2> w = ump::pack_midi2(*e);
    if (!w) return std::nullopt;
    packet.words[0] = (*w)[0];
    packet.words[1] = (*w)[1];
    packet.word_count = 2;
    return packet;
}

std::size_t ump_packet_count(const Event& event, MidiProtocol protocol) noexcept {
    // SysEx is counted by length before the general path, whatever the protocol. For other kinds
    // the full conversion is run just to learn whether it succeeds.
    if (event.kind() == EventKind::SysEx) return ump::sysex7_packet_count(event.sysex_data().length);
    return event_to_ump(event, protocol) ? 1 : 0;
}

}  // namespace plarn
