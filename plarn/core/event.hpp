#pragma once
// Everything that happens at a sample position inside a block: MIDI 1.0 and 2.0
// channel-voice messages, parameter changes and modulations, transport changes and
// SysEx references. A fixed 72-byte little-endian record, passed between
// separately built components (plug-in wrappers, hot-reload entry points), so the
// byte layout is the interface: a 64-byte body whose byte 60 is the kind tag, the
// sample offset at 64 and the port at 68.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "plarn/core/byte_order.hpp"
#include "plarn/core/transport_info.hpp"

namespace plarn {

// The value of each kind is its tag byte. A transport body carries its loop_active
// flag in the tag byte, so both 0 and 1 mean Transport.
enum class EventKind : std::uint8_t {
    Transport = 0,
    NoteOn = 2,
    NoteOff = 3,
    PolyPressure = 4,
    ChannelPressure = 5,
    ControlChange = 6,
    PitchBend = 7,
    ProgramChange = 8,
    NoteOn2 = 9,
    NoteOff2 = 10,
    PolyPressure2 = 11,
    PerNoteController = 12,
    PerNotePitchBend = 13,
    PerNoteManagement = 14,
    ControlChange2 = 15,
    ChannelPressure2 = 16,
    PitchBend2 = 17,
    ProgramChange2 = 18,
    RegisteredController = 19,
    AssignableController = 20,
    ParamChange = 21,
    ParamMod = 22,
    SysEx = 24,
};

// Payloads, one per body layout. Readers below decode the body at that layout's
// offsets whatever the tag says; check kind() first.

// NoteOn, NoteOff, PolyPressure (velocity holds the pressure). 7-bit values.
struct NoteData {
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    friend bool operator==(const NoteData&, const NoteData&) = default;
};
struct ChannelPressureData {
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t pressure = 0;
    friend bool operator==(const ChannelPressureData&, const ChannelPressureData&) = default;
};
struct ControlChangeData {
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    friend bool operator==(const ControlChangeData&, const ControlChangeData&) = default;
};
// 14-bit value 0..16383, 8192 = centre.
struct PitchBendData {
    std::uint16_t value = 8192;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    friend bool operator==(const PitchBendData&, const PitchBendData&) = default;
};
struct ProgramChangeData {
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t program = 0;
    friend bool operator==(const ProgramChangeData&, const ProgramChangeData&) = default;
};
// NoteOn2, NoteOff2.
struct Note2Data {
    std::uint16_t velocity = 0;
    std::uint16_t attribute_data = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t attribute_type = 0;
    friend bool operator==(const Note2Data&, const Note2Data&) = default;
};
// PolyPressure2, PerNotePitchBend.
struct PerNoteValueData {
    std::uint32_t value = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    friend bool operator==(const PerNoteValueData&, const PerNoteValueData&) = default;
};
struct PerNoteControllerData {
    std::uint32_t value = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t index = 0;
    bool registered = false;
    friend bool operator==(const PerNoteControllerData&, const PerNoteControllerData&) = default;
};
struct PerNoteManagementData {
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t option_flags = 0;
    friend bool operator==(const PerNoteManagementData&, const PerNoteManagementData&) = default;
};
struct ControlChange2Data {
    std::uint32_t value = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t index = 0;
    friend bool operator==(const ControlChange2Data&, const ControlChange2Data&) = default;
};
// ChannelPressure2, PitchBend2 (0x80000000 = centre).
struct ChannelValue2Data {
    std::uint32_t value = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    friend bool operator==(const ChannelValue2Data&, const ChannelValue2Data&) = default;
};
struct ProgramChange2Data {
    bool bank_valid = false;
    std::uint8_t bank_msb = 0;
    std::uint8_t bank_lsb = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t program = 0;
    friend bool operator==(const ProgramChange2Data&, const ProgramChange2Data&) = default;
};
// RegisteredController, AssignableController.
struct Controller2Data {
    std::uint32_t value = 0;
    std::uint8_t group = 0;
    std::uint8_t channel = 0;
    std::uint8_t bank = 0;
    std::uint8_t index = 0;
    friend bool operator==(const Controller2Data&, const Controller2Data&) = default;
};
struct ParamChangeData {
    double value = 0.0;  // plain value
    std::uint32_t id = 0;
    friend bool operator==(const ParamChangeData&, const ParamChangeData&) = default;
};
struct ParamModData {
    static constexpr std::int32_t kAllNotes = -1;
    double value = 0.0;
    std::uint32_t id = 0;
    std::int32_t note_id = kAllNotes;
    friend bool operator==(const ParamModData&, const ParamModData&) = default;
};
// A range of the owning list's SysEx arena: the message without F0 and F7.
struct SysExData {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    friend bool operator==(const SysExData&, const SysExData&) = default;
};

class alignas(8) Event {
public:
    static constexpr std::size_t kSize = 72;
    static constexpr std::size_t kBodySize = 64;
    static constexpr std::size_t kTagOffset = 60;
    static constexpr std::size_t kSampleOffsetOffset = 64;
    static constexpr std::size_t kPortOffset = 68;

    // All zero: a transport event with an all-zero transport at offset 0.
    constexpr Event() noexcept = default;

    // Builders. All [any-thread], allocation-free.
    static Event note_on(const NoteData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event note_off(const NoteData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event poly_pressure(const NoteData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event channel_pressure(const ChannelPressureData& d, std::uint32_t sample_offset = 0,
                                  std::uint8_t port = 0) noexcept;
    static Event control_change(const ControlChangeData& d, std::uint32_t sample_offset = 0,
                                std::uint8_t port = 0) noexcept;
    static Event pitch_bend(const PitchBendData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event program_change(const ProgramChangeData& d, std::uint32_t sample_offset = 0,
                                std::uint8_t port = 0) noexcept;
    static Event note_on2(const Note2Data& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event note_off2(const Note2Data& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    static Event poly_pressure2(const PerNoteValueData& d, std::uint32_t sample_offset = 0,
                                std::uint8_t port = 0) noexcept;
    static Event per_note_controller(const PerNoteControllerData& d, std::uint32_t sample_offset = 0,
                                     std::uint8_t port = 0) noexcept;
    static Event per_note_pitch_bend(const PerNoteValueData& d, std::uint32_t sample_offset = 0,
                                     std::uint8_t port = 0) noexcept;
    static Event per_note_management(const PerNoteManagementData& d, std::uint32_t sample_offset = 0,
                                     std::uint8_t port = 0) noexcept;
    static Event control_change2(const ControlChange2Data& d, std::uint32_t sample_offset = 0,
                                 std::uint8_t port = 0) noexcept;
    static Event channel_pressure2(const ChannelValue2Data& d, std::uint32_t sample_offset = 0,
                                   std::uint8_t port = 0) noexcept;
    static Event pitch_bend2(const ChannelValue2Data& d, std::uint32_t sample_offset = 0,
                             std::uint8_t port = 0) noexcept;
    static Event program_change2(const ProgramChange2Data& d, std::uint32_t sample_offset = 0,
                                 std::uint8_t port = 0) noexcept;
    static Event registered_controller(const Controller2Data& d, std::uint32_t sample_offset = 0,
                                       std::uint8_t port = 0) noexcept;
    static Event assignable_controller(const Controller2Data& d, std::uint32_t sample_offset = 0,
                                       std::uint8_t port = 0) noexcept;
    static Event param_change(const ParamChangeData& d, std::uint32_t sample_offset = 0,
                              std::uint8_t port = 0) noexcept;
    static Event param_mod(const ParamModData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;
    // The body is the transport record; its loop_active byte becomes the tag.
    static Event transport(const TransportInfo& t, std::uint32_t sample_offset = 0,
                           std::uint8_t port = 0) noexcept;
    // Only for lists that own the arena range; EventList::push_sysex builds these.
    static Event sysex(const SysExData& d, std::uint32_t sample_offset = 0, std::uint8_t port = 0) noexcept;

    // [any-thread] The 72 bytes as they are; no validation, as a record read from
    // another component.
    static Event from_bytes(const std::uint8_t* bytes) noexcept;
    const std::array<std::uint8_t, kSize>& bytes() const noexcept { return bytes_; }

    // [any-thread] Tag 0 and 1 read as Transport, and so does any tag no kind uses
    // (23 and above 24), which no producer writes.
    // Inline: the chunked driver and the engine ask it of every event of a block.
    EventKind kind() const noexcept {
        const std::uint8_t t = tag();
        const bool known = (t >= static_cast<std::uint8_t>(EventKind::NoteOn) &&
                            t <= static_cast<std::uint8_t>(EventKind::ParamMod)) ||
                           t == static_cast<std::uint8_t>(EventKind::SysEx);
        return known ? static_cast<EventKind>(t) : EventKind::Transport;
    }
    std::uint8_t tag() const noexcept { return bytes_[kTagOffset]; }
    bool is_transport() const noexcept { return kind() == EventKind::Transport; }

    std::uint32_t sample_offset() const noexcept { return bytes::load_le<std::uint32_t>(bytes_.data() + kSampleOffsetOffset); }
    void set_sample_offset(std::uint32_t v) noexcept { bytes::store_le(bytes_.data() + kSampleOffsetOffset, v); }
    std::uint8_t port() const noexcept { return bytes_[kPortOffset]; }
    void set_port(std::uint8_t v) noexcept { bytes_[kPortOffset] = v; }

    // [any-thread] Readers of the body by layout; see the payload types.
    NoteData note() const noexcept;  // NoteOn, NoteOff, PolyPressure
    ChannelPressureData channel_pressure_data() const noexcept;
    ControlChangeData control_change_data() const noexcept;
    PitchBendData pitch_bend_data() const noexcept;
    ProgramChangeData program_change_data() const noexcept;
    Note2Data note2() const noexcept;  // NoteOn2, NoteOff2
    PerNoteValueData per_note_value() const noexcept;  // PolyPressure2, PerNotePitchBend
    PerNoteControllerData per_note_controller_data() const noexcept;
    PerNoteManagementData per_note_management_data() const noexcept;
    ControlChange2Data control_change2_data() const noexcept;
    ChannelValue2Data channel_value2() const noexcept;  // ChannelPressure2, PitchBend2
    ProgramChange2Data program_change2_data() const noexcept;
    Controller2Data controller2() const noexcept;  // RegisteredController, AssignableController
    ParamChangeData param_change_data() const noexcept;
    ParamModData param_mod_data() const noexcept;
    TransportInfo transport_info() const noexcept;
    SysExData sysex_data() const noexcept;

    // [any-thread] MIDI 1.0 -> 2.0 channel-voice conversion with min-centre-max bit
    // repetition scaling; none for kinds without a MIDI 2.0 counterpart. Offset and
    // port carry over.
    std::optional<Event> to_midi2() const noexcept;
    // [any-thread] MIDI 2.0 -> 1.0 channel-voice conversion by truncation; none for
    // kinds and cases without a MIDI 1.0 counterpart. Offset and port carry over.
    std::optional<Event> to_midi1() const noexcept;

    friend bool operator==(const Event&, const Event&) = default;

private:
    static Event with_tag(EventKind kind, std::uint32_t sample_offset, std::uint8_t port) noexcept;
    template <typename T>
    T get(std::size_t offset) const noexcept { return bytes::load_le<T>(bytes_.data() + offset); }
    template <typename T>
    void put(std::size_t offset, T v) noexcept { bytes::store_le<T>(bytes_.data() + offset, v); }

    std::array<std::uint8_t, kSize> bytes_{};
};

static_assert(sizeof(Event) == 72);
static_assert(alignof(Event) == 8);
static_assert(std::is_trivially_copyable_v<Event>);
static_assert(std::is_standard_layout_v<Event>);
static_assert(Event::kBodySize == TransportInfo::kSize);
static_assert(Event::kTagOffset == TransportInfo::kLoopActiveOffset);
static_assert(Event::kSampleOffsetOffset == Event::kBodySize);
static_assert(Event::kPortOffset + 1 + 3 == Event::kSize);

}  // namespace plarn
