#pragma once
// Meter readings handed from the audio thread to editors without locks: one
// relaxed atomic float per slot, so a reader sees some recent whole value.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plarn {

class MeterStore {
public:
    static constexpr std::uint32_t kMeterIdBase = 0x01000000;
    static constexpr std::size_t kSlotCount = 256;

    // [audio-thread] Ids outside the 256 slots are ignored.
    void write(std::uint32_t meter_id, float value) noexcept {
        if (auto slot = slot_of(meter_id); slot < kSlotCount) {
            cells_[slot].store(value, std::memory_order_relaxed);
        }
    }

    // [any-thread] 0.0 for ids outside the 256 slots.
    float read(std::uint32_t meter_id) const noexcept {
        if (auto slot = slot_of(meter_id); slot < kSlotCount) {
            return cells_[slot].load(std::memory_order_relaxed);
        }
        return 0.0f;
    }

private:
    // Ids below the base wrap to huge slot numbers and fall out with the rest.
    static constexpr std::uint32_t slot_of(std::uint32_t meter_id) noexcept {
        return meter_id - kMeterIdBase;
    }

    static_assert(std::atomic<float>::is_always_lock_free,
                  "meter cells must be lock-free for the audio thread");
    std::array<std::atomic<float>, kSlotCount> cells_{};
};

}  // namespace plarn
