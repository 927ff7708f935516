#pragma once
// Conversions between MIDI byte messages, Universal MIDI Packets and framework
// events, as the plug-in wrappers use them on their render threads. Scaling
// between MIDI 1.0 and 2.0 values lives in Event::to_midi2 / Event::to_midi1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "plarn/core/event.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/sysex_assembler.hpp"

namespace plarn {

enum class MidiProtocol : std::uint8_t { Midi1 = 0, Midi2 = 1 };

// A MIDI 1.0 channel message as an output callback wants it.
struct Midi1Message {
    std::uint32_t sample_offset = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t port = 0;
    friend bool operator==(const Midi1Message&, const Midi1Message&) = default;
};

// One Universal MIDI Packet of one (type 2) or two (type 4) words.
struct UmpPacket {
    std::array<std::uint32_t, 4> words{};
    std::uint8_t word_count = 0;
    std::uint32_t sample_offset = 0;
    std::uint8_t port = 0;
    friend bool operator==(const UmpPacket&, const UmpPacket&) = default;
};

// [any-thread] A MIDI 1.0 channel message (status 0x80-0xEF) as an event at group 0,
// port 0; none for other statuses. Note-on with velocity 0 becomes NoteOff.
std::optional<Event> event_from_midi1(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                      std::uint32_t sample_offset) noexcept;

// [any-thread] A MIDI 2.0 channel-voice packet (words w0, w1) as an event, port 0;
// none for other message types and for the statuses without an event kind.
std::optional<Event> event_from_midi2_channel_voice(std::uint32_t w0, std::uint32_t w1,
                                                    std::uint32_t sample_offset) noexcept;

// [audio-thread] Converts a MIDI 1.0 message and appends it; false when it was not
// a converted status or the list is full.
bool push_midi1_message(EventList& list, std::uint32_t sample_offset, std::uint8_t status,
                        std::uint8_t data1, std::uint8_t data2) noexcept;

// [audio-thread] One UMP packet (up to four words; missing words read as 0): type 4
// becomes an event, types 3 and 5 go through the assembler and a completed message
// is appended with push_sysex at the packet's offset, other types are ignored.
// Answers true when something was appended.
bool push_ump_packet(EventList& list, SysExAssembler& assembler, std::uint32_t sample_offset,
                     std::span<const std::uint32_t> words) noexcept;

// [any-thread] The MIDI 1.0 message of an event (MIDI 2.0 kinds through
// Event::to_midi1 first); none for kinds without one. The group is dropped.
std::optional<Midi1Message> event_to_midi1_message(const Event& event) noexcept;

// [any-thread] The UMP of an event under the given protocol: a type-2 word for
// MIDI 1.0, a type-4 pair for MIDI 2.0, converting the kind as needed; none when the
// kind has no conversion. SysEx events are packed with ump::pack_sysex7 instead.
std::optional<UmpPacket> event_to_ump(const Event& event, MidiProtocol protocol) noexcept;

// [any-thread] Packets an event needs on output: a SysEx event ceil(length / 6)
// (1 when empty), others 1 when event_to_ump converts them, else 0.
std::size_t ump_packet_count(const Event& event, MidiProtocol protocol) noexcept;

}  // namespace plarn
