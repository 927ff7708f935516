#pragma once
// Note enumerations whose index is a pitch: a delay time of one period
// ("Feedback Delay Pitch") or a filter cutoff ("Filter Note"). Names are the
// pitch class with sharps, then the octave ("C#0", "A4", "C-4"); the octave
// number changes between B and C.
#include <cstdint>
#include <string_view>

namespace tolvane::dsp {

// Indices at or beyond kCount read as index 0 in every function below, the same
// reading the engine gives to an out-of-range enumeration.

// 145 notes from "C8" (index 0) down to "C-4" (index 144), one semitone per index.
class DelayPitchNote {
public:
    static constexpr std::uint32_t kCount = 145;
    // [any-thread]
    static constexpr std::uint32_t variant_count() noexcept { return kCount; }
    static constexpr std::uint32_t kA4Index = 39;
    // The parameters' default, "C4".
    static constexpr std::uint32_t kDefaultIndex = 48;

    // [any-thread]
    static std::string_view name(std::uint32_t index) noexcept;
    // [any-thread] tuning × 2^((39 − index) / 12), with `tuning_hz` the frequency of "A4".
    static double frequency_hz(std::uint32_t index, double tuning_hz) noexcept;
    // [any-thread] One period of the note in milliseconds.
    static double period_ms(std::uint32_t index, double tuning_hz) noexcept;
};

// 124 notes from "C0" (index 0) up to "D#10" (index 123), one semitone per index.
class FilterPitchNote {
public:
    static constexpr std::uint32_t kCount = 124;
    // [any-thread]
    static constexpr std::uint32_t variant_count() noexcept { return kCount; }
    static constexpr std::uint32_t kA4Index = 57;
    // The parameters' default, "A4".
    static constexpr std::uint32_t kDefaultIndex = 57;

    // [any-thread]
    static std::string_view name(std::uint32_t index) noexcept;
    // [any-thread] tuning × 2^((index − 57) / 12), with `tuning_hz` the frequency of "A4".
    static double frequency_hz(std::uint32_t index, double tuning_hz) noexcept;
};

}  // namespace tolvane::dsp
