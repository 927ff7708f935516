/*
 * Packs every kind of event into one fixed-size byte record and unpacks it again. A builder starts
 * from with_tag, directly or through another builder, and then writes its fields at fixed offsets;
 * the matching reader takes them from the same offsets. The two sides must therefore change
 * together. Readers do not look at the tag, so the caller has to know the kind before choosing
 * one. Kinds with the same fields share a layout and a reader, and differ only in the tag.
 */
#include "plarn/core/event.hpp"

namespace plarn {

// Sets only the tag, offset and port. Body bytes that a builder does not write keep what the
// default constructor gave them.
Event Event::with_tag(EventKind kind, std::uint32_t sample_offset, std::uint8_t port) noexcept {
    Event e;
    e.bytes_[kTagOffset] = static_cast<std::uint8_t>(kind);
    e.set_sample_offset(sample_offset);
    e.set_port(port);
    return e;
}

// Copies the record as it stands, without checking the tag. `bytes` must point to at least kSize
// readable bytes.
Event Event::from_bytes(const std::uint8_t* bytes) noexcept {
    Event e;
    for (std::size_t i = 0; i < kSize; ++i) e.bytes_[i] = bytes[i];
    return e;
}

// --- builders -------------------------------------------------------------

namespace {

// The body shared by NoteOn, NoteOff and PolyPressure, read back by note(). For PolyPressure the
// amount travels in `velocity`.
void put_note(std::array<std::uint8_t, Event::kSize>& b, const NoteData& d) noexcept {
    b[0] = d.group;
    b[1] = d.channel;
    b[2] = d.note;
    b[3] = d.velocity;
}

}  // namespace

Event Event::note_on(const NoteData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::NoteOn, off, port);
    put_note(e.bytes_, d);
    return e;
}
Event Event::note_off(const NoteData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::NoteOff, off, port);
    put_note(e.bytes_, d);
    return e;
}
Event Event::poly_pressure(const NoteData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::PolyPressure, off, port);
    put_note(e.bytes_, d);
    return e;
}
Event Event::channel_pressure(const ChannelPressureData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ChannelPressure, off, port);
    e.bytes_[0] = d.group;
    e.bytes_[1] = d.channel;
    e.bytes_[2] = d.pressure;
    return e;
}
Event Event::control_change(const ControlChangeData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ControlChange, off, port);
    e.bytes_[0] = d.group;
    e.bytes_[1] = d.channel;
    e.bytes_[2] = d.controller;
    e.bytes_[3] = d.value;
    return e;
}
// The 16-bit value comes first, which moves group and channel to bytes 2 and 3. In the
// neighbouring channel pressure, control change and program change layouts they are bytes 0 and 1.
Event Event::pitch_bend(const PitchBendData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::PitchBend, off, port);
    e.put<std::uint16_t>(0, d.value);
    e.bytes_[2] = d.group;
    e.bytes_[3] = d.channel;
    return e;
}
Event Event::program_change(const ProgramChangeData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ProgramChange, off, port);
    e.bytes_[0] = d.group;
    e.bytes_[1] = d.channel;
    e.bytes_[2] = d.program;
    return e;
}

// The two 16-bit fields fill bytes 0 to 3, and the single-byte fields follow from byte 4.
Event Event::note_on2(const Note2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::NoteOn2, off, port);
    e.put<std::uint16_t>(0, d.velocity);
    e.put<std::uint16_t>(2, d.attribute_data);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    e.bytes_[6] = d.note;
    e.bytes_[7] = d.attribute_type;
    return e;
}
// Only the tag differs from NoteOn2, so the body, offset and port written by note_on2 stay. A
// change to that layout changes this kind too, and note2() reads both.
Event Event::note_off2(const Note2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = note_on2(d, off, port);
    e.bytes_[kTagOffset] = static_cast<std::uint8_t>(EventKind::NoteOff2);
    return e;
}
// The 32-bit value takes bytes 0 to 3, so group starts at byte 4, as in the other kinds that begin
// with a 32-bit value.
Event Event::poly_pressure2(const PerNoteValueData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::PolyPressure2, off, port);
    e.put<std::uint32_t>(0, d.value);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    e.bytes_[6] = d.note;
    return e;
}
// Has the layout of poly_pressure2 up to the note, then adds the index at byte 7 and the
// registered flag at byte 8.
Event Event::per_note_controller(const PerNoteControllerData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::PerNoteController, off, port);
    e.put<std::uint32_t>(0, d.value);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    e.bytes_[6] = d.note;
    e.bytes_[7] = d.index;
    e.bytes_[8] = d.registered ? 1 : 0;
    return e;
}
// Reuses the PolyPressure2 body and swaps the tag; per_note_value() serves both kinds.
Event Event::per_note_pitch_bend(const PerNoteValueData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = poly_pressure2(d, off, port);
    e.bytes_[kTagOffset] = static_cast<std::uint8_t>(EventKind::PerNotePitchBend);
    return e;
}
Event Event::per_note_management(const PerNoteManagementData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::PerNoteManagement, off, port);
    e.bytes_[0] = d.group;
    e.bytes_[1] = d.channel;
    e.bytes_[2] = d.note;
    e.bytes_[3] = d.option_flags;
    return e;
}
// Byte 6 holds the index here, but the bank in registered_controller, where the index is byte 7.
// Reading one kind with the other's reader would mix these up.
Event Event::control_change2(const ControlChange2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ControlChange2, off, port);
    e.put<std::uint32_t>(0, d.value);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    e.bytes_[6] = d.index;
    return e;
}
Event Event::channel_pressure2(const ChannelValue2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ChannelPressure2, off, port);
    e.put<std::uint32_t>(0, d.value);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    return e;
}
// Same body as ChannelPressure2 under another tag; channel_value2() reads both.
Event Event::pitch_bend2(const ChannelValue2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = channel_pressure2(d, off, port);
    e.bytes_[kTagOffset] = static_cast<std::uint8_t>(EventKind::PitchBend2);
    return e;
}
// Here the bank fields come first, so group, channel and program sit at bytes 3 to 5. The bank
// bytes are stored even when bank_valid is false, so a reader must test the flag before using
// them.
Event Event::program_change2(const ProgramChange2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ProgramChange2, off, port);
    e.bytes_[0] = d.bank_valid ? 1 : 0;
    e.bytes_[1] = d.bank_msb;
    e.bytes_[2] = d.bank_lsb;
    e.bytes_[3] = d.group;
    e.bytes_[4] = d.channel;
    e.bytes_[5] = d.program;
    return e;
}
Event Event::registered_controller(const Controller2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::RegisteredController, off, port);
    e.put<std::uint32_t>(0, d.value);
    e.bytes_[4] = d.group;
    e.bytes_[5] = d.channel;
    e.bytes_[6] = d.bank;
    e.bytes_[7] = d.index;
    return e;
}
// Same body as RegisteredController; the tag alone tells the two apart, and controller2() reads
// both.
Event Event::assignable_controller(const Controller2Data& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = registered_controller(d, off, port);
    e.bytes_[kTagOffset] = static_cast<std::uint8_t>(EventKind::AssignableController);
    return e;
}
// The double fills bytes 0 to 7, so the id starts at byte 8.
Event Event::param_change(const ParamChangeData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ParamChange, off, port);
    e.put<double>(0, d.value);
    e.put<std::uint32_t>(8, d.id);
    return e;
}
// Extends the ParamChange layout with a signed note id at bytes 12 to 15, keeping value and id at
// the same offsets.
Event Event::param_mod(const ParamModData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::ParamMod, off, port);
    e.put<double>(0, d.value);
    e.put<std::uint32_t>(8, d.id);
    e.put<std::int32_t>(12, d.note_id);
    return e;
}
// Unlike the other builders, this one does not keep the tag set by with_tag: the loop flag takes
// its place, so a looping transport ends with tag 1 and any other with tag 0.
Event Event::transport(const TransportInfo& t, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::Transport, off, port);
    const auto& tb = t.bytes();
    // The copy must come before the tag is written, so that the tag ends as 0 or 1 whatever the
    // copied bytes hold.
    for (std::size_t i = 0; i < kBodySize; ++i) e.bytes_[i] = tb[i];
    // The flag is the tag: anything but 0 or 1 would be read as another kind.
    e.bytes_[kTagOffset] = t.loop_active() ? 1 : 0;
    return e;
}
// Stores only a start and a length. The message bytes live in the event list's arena, so the event
// has meaning only beside that arena, and moving it to another list means copying the bytes and
// building a new range.
Event Event::sysex(const SysExData& d, std::uint32_t off, std::uint8_t port) noexcept {
    Event e = with_tag(EventKind::SysEx, off, port);
    e.put<std::uint32_t>(0, d.start);
    e.put<std::uint32_t>(4, d.length);
    return e;
}

// --- readers --------------------------------------------------------------

NoteData Event::note() const noexcept {
    // The braces fill NoteData by position. Reordering its equally typed members would still
    // compile but swap the values, and the same goes for the readers below.
    return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
}
ChannelPressureData Event::channel_pressure_data() const noexcept {
    return {bytes_[0], bytes_[1], bytes_[2]};
}
ControlChangeData Event::control_change_data() const noexcept {
    return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
}
PitchBendData Event::pitch_bend_data() const noexcept {
    return {get<std::uint16_t>(0), bytes_[2], bytes_[3]};
}
ProgramChangeData Event::program_change_data() const noexcept {
    return {bytes_[0], bytes_[1], bytes_[2]};
}
Note2Data Event::note2() const noexcept {
    return {get<std::uint16_t>(0), get<std::uint16_t>(2), bytes_[4], bytes_[5], bytes_[6], bytes_[7]};
}
PerNoteValueData Event::per_note_value() const noexcept {
    return {get<std::uint32_t>(0), bytes_[4], bytes_[5], bytes_[6]};
}
PerNoteControllerData Event::per_note_controller_data() const noexcept {
    // Any nonzero byte counts as registered, although the builder writes only 0 or 1.
    return {get<std::uint32_t>(0), bytes_[4], bytes_[5], bytes_[6], bytes_[7], bytes_[8] != 0};
}
PerNoteManagementData Event::per_note_management_data() const noexcept {
    return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
}
ControlChange2Data Event::control_change2_data() const noexcept {
    return {get<std::uint32_t>(0), bytes_[4], bytes_[5], bytes_[6]};
}
ChannelValue2Data Event::channel_value2() const noexcept {
    return {get<std::uint32_t>(0), bytes_[4], bytes_[5]};
}
ProgramChange2Data Event::program_change2_data() const noexcept {
    // Only the lowest bit decides bank_valid: a byte of 2 from from_bytes reads as false, while 3
    // reads as true.
    return {(bytes_[0] & 1) != 0, bytes_[1], bytes_[2], bytes_[3], bytes_[4], bytes_[5]};
}
Controller2Data Event::controller2() const noexcept {
    return {get<std::uint32_t>(0), bytes_[4], bytes_[5], bytes_[6], bytes_[7]};
}
ParamChangeData Event::param_change_data() const noexcept {
    return {get<double>(0), get<std::uint32_t>(8)};
}
ParamModData Event::param_mod_data() const noexcept {
    return {get<double>(0), get<std::uint32_t>(8), get<std::int32_t>(12)};
}
TransportInfo Event::transport_info() const noexcept {
    // Hands over the record from its first byte, tag included, because that byte carries the loop
    // flag.
    return TransportInfo::from_bytes(bytes_.data());
}
SysExData Event::sysex_data() const noexcept {
    // The range is returned unchecked, so compare it with the arena's size before using it.
    return {get<std::uint32_t>(0), get<std::uint32_t>(4)};
}

}  // namespace plarn
