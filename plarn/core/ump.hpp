#pragma once
// Packing of framework events into Universal MIDI Packets (the MIDI 2.0
// channel-voice message, type 4, and the 7-bit SysEx message, type 3).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "plarn/core/event.hpp"

namespace plarn::ump {

using Words2 = std::array<std::uint32_t, 2>;

// [any-thread] The two words of a MIDI 2.0 channel-voice kind; none for every other
// kind (MIDI 1.0 kinds are converted with Event::to_midi2 first by the caller).
std::optional<Words2> pack_midi2(const Event& event) noexcept;

// [any-thread] Number of SysEx7 packets a message of `length` bytes needs: 6 bytes a
// packet, and one complete packet for an empty message.
std::size_t sysex7_packet_count(std::size_t length) noexcept;

// [any-thread] Packet `k` of the SysEx7 form of `bytes` (the message without F0/F7);
// none when k is past the last packet. Data bytes are masked to 7 bits.
std::optional<Words2> pack_sysex7(std::uint8_t group, std::span<const std::uint8_t> bytes,
                                  std::size_t k) noexcept;

}  // namespace plarn::ump
