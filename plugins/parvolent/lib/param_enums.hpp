/*
 * Binds each choice parameter's enumeration to its display texts and exposes both to the generic
 * parameter layer. A macro specialises EnumLabels once per enumeration, and the LabelledEnum
 * concept detects those specialisations. The constrained ParamEnumTraits then takes both the value
 * count and the names from the text array. An enumerator and its text are tied by position alone,
 * so both lists must change together.
 */
#pragma once
// The processor's own enumerations. Their indices are what the parameters store
// and what states and presets save, so enumerators never move.
#include <array>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "plarn/params/enum_param.hpp"

namespace parvolent {

// The parameter table gives defaults as bare indices: the 2 it holds for the filter function means
// Sidechain here.
enum class FilterFunction : std::uint32_t { Multiband, DynEq, Sidechain };
enum class FilterResponse : std::uint32_t { Highpass, Bandpass, Lowpass };
enum class GainComputerInput : std::uint32_t { Magnitude, Peak, Rms };
enum class UpwardDownward : std::uint32_t { Upward, Downward };
enum class RatioPolarity : std::uint32_t { Positive, Negative };
enum class ExpandCompress : std::uint32_t { Expand, Compress };
enum class KneeMode : std::uint32_t { Hard, Soft, Auto };
// Shared by the attack and release modes, so a change here reaches both.
enum class TimeMode : std::uint32_t { X10, Active, Bypass };
enum class OutputGainMode : std::uint32_t { Plus60dB, Auto, Minus60dB };
enum class StereoMode : std::uint32_t { Stereo, Half, Mono };
enum class WarmMode : std::uint32_t { Warm, Blend, Clean };
// The percentage falls as the index rises: index 0 is 50 %, index 2 is 10 %.
enum class WarmBlend : std::uint32_t { Percent50, Percent25, Percent10 };
enum class DiffMixMode : std::uint32_t { Dry, Mix, Wet };
// Serves both the feedback delay mode and the filter frequency modulation mode.
enum class ModulationSource : std::uint32_t { Off, Manual, Crest, Peak, Rms, Envelope };
enum class DelaySyncMode : std::uint32_t { Free, Host, Pitch };
enum class StereoRouting : std::uint32_t { Stereo, SumDiff };
enum class SidechainFeed : std::uint32_t { WetOut, External };
enum class StereoLinkMode : std::uint32_t { Linked, Adjustable, Unlinked };
// The index is not a time: index 3 is 2 ms, index 4 is 5 ms.
enum class LookaheadTime : std::uint32_t { Off, Ms0_5, Ms1, Ms2, Ms5, Ms10, Ms20 };
// The factor is 2 to the power of the index: X16 has index 4, and Off, index 0, gives 1.
enum class OversamplingFactor : std::uint32_t { Off, X2, X4, X8, X16, X32, X64 };
enum class OversamplingQuality : std::uint32_t { Economy, Standard, Ultra };

// Value names in index order: the texts hosts and the editor show.
template <class E>
struct EnumLabels;

// The array's length is deduced from the number of texts passed, so no count is written by hand.
#define PARVOLENT_ENUM_LABELS(Type, ...)                                              \
    template <>                                                                       \
    struct EnumLabels<Type> {                                                         \
        static constexpr std::array kNames = std::to_array<std::string_view>({__VA_ARGS__}); \
    };

// With one text missing here the count would be 2, and the table's default index 2 would fail its
// compile-time check.
PARVOLENT_ENUM_LABELS(FilterFunction, "Multiband", "DynEq", "Sidechain")
PARVOLENT_ENUM_LABELS(FilterResponse, "Highpass", "Bandpass", "Lowpass")
PARVOLENT_ENUM_LABELS(GainComputerInput, "Magnitude", "Peak", "Rms")
PARVOLENT_ENUM_LABELS(UpwardDownward, "Upward", "Downward")
PARVOLENT_ENUM_LABELS(RatioPolarity, "Positive", "Negative")
PARVOLENT_ENUM_LABELS(ExpandCompress, "Expand", "Compress")
PARVOLENT_ENUM_LABELS(KneeMode, "Hard", "Soft", "Auto")
PARVOLENT_ENUM_LABELS(TimeMode, "x10", "Active", "Bypass")
// The minus of "–60dB" is an en dash (U+2013).
PARVOLENT_ENUM_LABELS(OutputGainMode, "+60dB", "Auto", "\xE2\x80\x93" "60dB")
PARVOLENT_ENUM_LABELS(StereoMode, "Stereo", "50%", "Mono")
PARVOLENT_ENUM_LABELS(WarmMode, "Warm", "Blend", "Clean")
PARVOLENT_ENUM_LABELS(WarmBlend, "50%", "25%", "10%")
PARVOLENT_ENUM_LABELS(DiffMixMode, "Dry", "Mix", "Wet")
PARVOLENT_ENUM_LABELS(ModulationSource, "Off", "Manual", "Crest", "Peak", "RMS", "Envelope")
PARVOLENT_ENUM_LABELS(DelaySyncMode, "Free", "Host", "Pitch")
PARVOLENT_ENUM_LABELS(StereoRouting, "Stereo", "Sum/Diff")
PARVOLENT_ENUM_LABELS(SidechainFeed, "Wet Out", "Ext (In 3/4)")
PARVOLENT_ENUM_LABELS(StereoLinkMode, "Linked", "Adjustable", "Unlinked")
PARVOLENT_ENUM_LABELS(LookaheadTime, "Off", "0.5 ms", "1 ms", "2 ms", "5 ms", "10 ms", "20 ms")
PARVOLENT_ENUM_LABELS(OversamplingFactor, "Off", "2x", "4x", "8x", "16x", "32x", "64x")
PARVOLENT_ENUM_LABELS(OversamplingQuality, "Economy", "Standard", "Ultra")

#undef PARVOLENT_ENUM_LABELS

template <class E>
concept LabelledEnum = std::is_enum_v<E> && requires { EnumLabels<E>::kNames; };

}  // namespace parvolent

// Lets EnumParam<E> read the count and names of every labelled enumeration above.
template <parvolent::LabelledEnum E>
struct plarn::ParamEnumTraits<E> {
    // Must stay constexpr: the parameter table reads the count while it is built at compile time.
    static constexpr std::uint32_t variant_count() noexcept {
        return static_cast<std::uint32_t>(parvolent::EnumLabels<E>::kNames.size());
    }
    // The table stores this function's address as a ValueNameFn, so the signature, noexcept
    // included, has to match that type.
    static std::string_view name(std::uint32_t index) noexcept {
        // An index past the end yields an empty view: for TimeMode, 2 gives "Bypass" and 3 gives
        // no text.
        return index < variant_count() ? parvolent::EnumLabels<E>::kNames[index] : std::string_view{};
    }
};
