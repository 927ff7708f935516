#pragma once
// Note lengths for tempo-synced delays. The index is what the "Feedback Division"
// parameters store and what states and presets save, so the order is fixed:
// shortest first, 149 values.
#include <cstdint>
#include <string_view>

namespace tolvane::dsp {

class BeatDivision {
public:
    static constexpr std::uint32_t kCount = 149;
    // [any-thread] The value count an enumeration parameter reads.
    static constexpr std::uint32_t variant_count() noexcept { return kCount; }
    // The parameters' default, "1/8".
    static constexpr std::uint32_t kDefaultIndex = 15;

    // An index at or beyond kCount reads as index 0, the same reading the engine
    // gives to an out-of-range enumeration, so a stray index never reads past the table.

    // [any-thread] The label, e.g. "1/256", "3/64", "1/8T", "4/1".
    static std::string_view name(std::uint32_t index) noexcept;
    // [any-thread] Same text as name().
    static std::string_view as_str(std::uint32_t index) noexcept { return name(index); }
    // [any-thread] Length as a fraction of a whole note (the exact double of the fraction).
    static double factor(std::uint32_t index) noexcept;
    // [any-thread] Length in milliseconds at `tempo_bpm` quarter notes per minute.
    static double duration_ms(std::uint32_t index, double tempo_bpm) noexcept;
};

}  // namespace tolvane::dsp
