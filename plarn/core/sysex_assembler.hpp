#pragma once
// Reassembles SysEx messages that arrive split over UMP packets (SysEx7, type 3, and
// SysEx8, type 5). Up to four messages, keyed by (group, stream id), are collected
// at once; a fifth takes over the slot fed least recently. All buffers are reserved
// at construction, so feeding packets on the render thread never allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace plarn {

enum class SysExStatus : std::uint8_t {
    Ignored,   // not a SysEx packet we take, or a continuation with nothing started
    Pending,   // stored; the message continues in later packets
    Complete,  // `message` holds the whole message
    Dropped,   // the message outgrew its slot and was discarded
};

struct SysExFeedResult {
    SysExStatus status = SysExStatus::Ignored;
    // Valid only when Complete, and only until the next call on the assembler.
    std::span<const std::uint8_t> message{};
};

class SysExAssembler {
public:
    static constexpr std::size_t kSlotCount = 4;
    static constexpr std::size_t kSlotCapacity = 131072;

    // [main-thread] Reserves all four slot buffers.
    SysExAssembler();
    SysExAssembler(SysExAssembler&&) noexcept = default;
    SysExAssembler& operator=(SysExAssembler&&) noexcept = default;
    SysExAssembler(const SysExAssembler&) = delete;
    SysExAssembler& operator=(const SysExAssembler&) = delete;
    ~SysExAssembler() = default;

    // [audio-thread] One SysEx7 packet (two words).
    SysExFeedResult push_sysex7(std::uint32_t w0, std::uint32_t w1) noexcept;
    // [audio-thread] One SysEx8 packet (four words).
    SysExFeedResult push_sysex8(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                                std::uint32_t w3) noexcept;
    // [audio-thread] One packet's decoded fields; `packet_status` 0 complete, 1 start,
    // 2 continue, 3 end, anything else ignored.
    SysExFeedResult feed(std::uint8_t group, std::uint8_t stream, std::uint8_t packet_status,
                         std::span<const std::uint8_t> bytes) noexcept;

    // [audio-thread] Forgets every slot and restarts the use counter; wrappers call it
    // at the start of every block, so a message must be complete within one block.
    void reset() noexcept;

private:
    struct Slot {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t length = 0;
        std::uint64_t last_used = 0;
        bool in_progress = false;
        bool in_use = false;
        std::uint8_t group = 0;
        std::uint8_t stream = 0;
    };

    std::array<Slot, kSlotCount> slots_{};
    std::uint64_t counter_ = 0;
};

}  // namespace plarn
