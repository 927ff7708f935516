#pragma once
// The descriptor of one parameter, as hosts, editors and state code see it.
#include <cstdint>
#include <optional>
#include <string>

#include "plarn/params/param_range.hpp"

namespace plarn {

struct ParamFlags {
    static constexpr std::uint32_t AUTOMATABLE = 0x01;
    static constexpr std::uint32_t HIDDEN = 0x02;
    static constexpr std::uint32_t READ_ONLY = 0x04;
    // The first record carrying it is the bypass the wrappers report.
    static constexpr std::uint32_t BYPASS = 0x08;
    // A change in the middle of a block splits the block at that sample.
    static constexpr std::uint32_t SAMPLE_ACCURATE = 0x10;
};

// Display unit; the numbers are the codes stored in records handed to wrappers.
enum class ParamUnit : std::uint8_t {
    None = 0,
    Decibels = 1,
    Hertz = 2,
    Milliseconds = 3,
    Seconds = 4,
    Percent = 5,  // plain value is a fraction, shown times 100
    Semitones = 6,
    Pan = 7,  // plain value -1..1, shown times 100 as left, centre or right
    Degrees = 8,
};

enum class ValueKind : std::uint8_t {
    Float = 0,
    Integer = 1,
    Bool = 2,
    Enum = 3,
};

enum class MidiBindingKind : std::uint8_t {
    ControlChange = 0,
    PitchBend = 1,
    ChannelPressure = 2,
    ProgramChange = 3,
};

struct MidiBinding {
    MidiBindingKind kind = MidiBindingKind::ControlChange;
    std::uint8_t controller = 0;  // meaningful for ControlChange only
};

// Kind byte written for "no binding" in records handed to wrappers.
inline constexpr std::uint8_t kNoMidiBindingKind = 255;

struct ParamInfo {
    ParamRange range{};
    std::string name{};
    std::string short_name{};
    std::string unit_label{};
    double default_plain = 0.0;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::optional<std::uint8_t> midi_channel{};  // absent: any channel
    std::optional<MidiBinding> midi_binding{};
    ValueKind value_kind = ValueKind::Float;
    ParamUnit unit = ParamUnit::None;

    // [any-thread]
    bool has_flag(std::uint32_t flag) const noexcept { return (flags & flag) == flag; }
    // The binding's kind byte, kNoMidiBindingKind when there is none.
    // [any-thread]
    std::uint8_t midi_binding_kind_code() const noexcept {
        return midi_binding ? static_cast<std::uint8_t>(midi_binding->kind) : kNoMidiBindingKind;
    }
};

}  // namespace plarn
