#pragma once
// Meter readings handed from the audio thread to editors without locks: one
// relaxed atomic float per slot, so a reader sees some recent whole value.
#include <algorithm>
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

    // [audio-thread] write() of values[i] under first_id + i, i < count, in that
    // order; the ids outside the 256 slots are ignored. One range check serves the
    // whole run, which matters to a plug-in that hands over its meters every call.
    void write_run(std::uint32_t first_id, const float* values, std::size_t count) noexcept {
        // Ids below the base: start at the first one that reaches it (if any).
        if (first_id < kMeterIdBase) {
            const std::uint64_t below = kMeterIdBase - first_id;
            if (below >= count) return;
            values += below;
            count -= static_cast<std::size_t>(below);
            first_id = kMeterIdBase;
        }
        const std::uint32_t first_slot = slot_of(first_id);
        if (first_slot >= kSlotCount) return;
        const std::size_t n = std::min<std::size_t>(count, kSlotCount - first_slot);
        std::atomic<float>* const cells = &cells_[first_slot];
#pragma GCC unroll 8
        for (std::size_t i = 0; i < n; ++i) cells[i].store(values[i], std::memory_order_relaxed);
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
