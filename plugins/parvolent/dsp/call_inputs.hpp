#pragma once
// What a call reads of a module's parameters: the enumeration snapshot, taken once,
// and the smoothed floats, of which only the moving ones are stepped per host sample.
// Everything here but the smoother series (call_inputs.cpp) is inlined into the frame,
// so it is built for the frame's targets.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "plugins/parvolent/dsp/module_coeffs.hpp"
#include "plugins/parvolent/dsp/moving_lanes.hpp"
#include "plugins/parvolent/dsp/output_stage.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent::engine {

// Whether a step would return the smoother's current value unchanged: current and
// target the same bits, in a style that then stays put (None or Exponential).
inline bool resting(const plarn::FloatParam& p) noexcept {
    return std::bit_cast<std::uint64_t>(p.current()) == std::bit_cast<std::uint64_t>(p.value()) &&
           (p.style() == plarn::SmoothingStyle::Exponential || p.style() == plarn::SmoothingStyle::None);
}

// One smoother step of a float parameter; a smoother at rest on its target would
// return its current value unchanged, so the call is skipped then.
inline double smoothed(plarn::FloatParam& p) noexcept {
    if (resting(p)) return p.current();
    return p.smoothed_next();
}

// The enumeration snapshot of one module, taken once per call.
struct ModuleModes {
    ModuleInputs inputs;  // the mode fields; the smoothed fields are filled per sample
};

[[gnu::always_inline]] inline void take_module_modes(ModuleModes& m, const ParvolentParams& p, std::size_t side,
                                                     double oversampled_rate) noexcept {
    ModuleInputs& in = m.inputs;
    in.oversampled_rate = oversampled_rate;
    in.filter_function = mode_index(p.filter_function[side].index());
    in.filter_response = mode_index(p.filter_response[side].index());
    in.gc_input = mode_index(p.gain_computer_input[side].index());
    in.knee_mode = mode_index(p.knee_mode[side].index());
    in.attack_mode = mode_index(p.attack_mode[side].index());
    in.release_mode = mode_index(p.release_mode[side].index());
    in.output_gain_mode = mode_index(p.output_gain_mode[side].index());
    in.diff_mix_mode = mode_index(p.diff_mix_mode[side].index());
    in.negative = p.ratio_polarity[side].index() == 1;
    in.downward = p.upward_downward[side].index() == 1;
    in.compress = p.expand_compress[side].index() == 1;
    in.warm_blend = warm_blend_factor(p.warm_mode[side].index(), p.warm_blend[side].index());
}

// The 15 smoothed floats of a module and the ModuleInputs field each one feeds.
using PairMember = std::array<plarn::FloatParam, 2> ParvolentParams::*;
struct SmoothedField {
    PairMember param;
    double ModuleInputs::*field;
    std::uint32_t bit;  // CoeffInputBit
};
constexpr SmoothedField kSmoothed[] = {
    {&ParvolentParams::input_gain_db, &ModuleInputs::input_gain_db, kInputGainBit},
    {&ParvolentParams::rms_time_ms, &ModuleInputs::rms_time_ms, kRmsTimeBit},
    {&ParvolentParams::feed_mix_pct, &ModuleInputs::feed_mix, kFeedMixBit},
    {&ParvolentParams::threshold_db, &ModuleInputs::threshold_db, kThresholdBit},
    {&ParvolentParams::ratio_pct, &ModuleInputs::ratio, kRatioBit},
    {&ParvolentParams::knee_db, &ModuleInputs::soft_knee_db, kKneeBit},
    {&ParvolentParams::auto_knee_time_s, &ModuleInputs::auto_knee_smooth_s, kAutoKneeTimeBit},
    {&ParvolentParams::attack_time_ms, &ModuleInputs::attack_ms, kAttackBit},
    {&ParvolentParams::release_time_ms, &ModuleInputs::release_ms, kReleaseBit},
    {&ParvolentParams::auto_attack_pct, &ModuleInputs::auto_attack, kAutoAttackBit},
    {&ParvolentParams::auto_release_pct, &ModuleInputs::auto_release, kAutoReleaseBit},
    {&ParvolentParams::output_gain_db, &ModuleInputs::output_gain_db, kOutputGainBit},
    {&ParvolentParams::warm_gain_db, &ModuleInputs::warm_gain_db, kWarmGainBit},
    {&ParvolentParams::diff_mix_pct, &ModuleInputs::diff_mix, kDiffMixBit},
    {&ParvolentParams::wet_gain_db, &ModuleInputs::wet_gain_db, kWetGainBit},
};
constexpr std::size_t kSmoothedCount = std::size(kSmoothed);
// The set counts these writes apart from the settings' (ParvolentParams::
// settings_generation()), on which a call keeps its set-up while they move: so they
// are exactly the floats the set counts so, and a call reads them nowhere else.
constexpr bool smoothed_are_per_sample() noexcept {
    if (std::size(kPerSampleFloats) != kSmoothedCount) return false;
    for (std::size_t j = 0; j < kSmoothedCount; ++j)
        if (kSmoothed[j].param != kPerSampleFloats[j]) return false;
    return true;
}
static_assert(smoothed_are_per_sample());

// A module's smoothed inputs for one call. Smoothers resting at the start of the
// call (current equal to the target, bit for bit) would return the same bits at
// every step, so their fields are filled once; only the moving ones are stepped per
// host sample. A target changed by another thread in the middle of a call is thus
// picked up from the next call on; changes through the event list start a call of
// their own.
struct SmootherSet {
    // Only the first moving_count entries are ever read.
    std::array<plarn::FloatParam*, kSmoothedCount> moving;
    std::array<double ModuleInputs::*, kSmoothedCount> moving_field;
    std::array<unsigned, kSmoothedCount> moving_bit;  // CoeffInputBit index of each
    std::size_t moving_count = 0;
    std::uint32_t moving_bits = 0;  // the CoeffInputBit of each moving field

    // Every smoother resting, the fields already filled as their values are (a kept call).
    struct AllResting {};
    explicit SmootherSet(AllResting) noexcept {}

    // Inlined into the frame, so that the pass is built for the frame's targets.
    [[gnu::always_inline]] SmootherSet(ParvolentParams& p, std::size_t side, ModuleInputs& in) noexcept {
        // Most calls find every smoother resting: one straight pass settles that, and
        // leaves each field filled as a resting smoother's is.
        std::uint64_t styles = 0;
        if (fill_if_all_resting(p, side, in, styles, std::make_index_sequence<kSmoothedCount>{})) [[likely]] return;
        // With every style None or Exponential (as the pass saw them), a smoother rests
        // exactly when its current value is its target's bits.
        const std::uint32_t not_resting =
            (styles & ~std::uint64_t{2}) == 0 ? differing_set(p, side, std::make_index_sequence<kSmoothedCount>{})
                                              : not_resting_set(p, side, std::make_index_sequence<kSmoothedCount>{});
        for (std::uint32_t bits = not_resting; bits != 0; bits &= bits - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(bits));
            moving[moving_count] = &(p.*kSmoothed[j].param)[side];
            moving_field[moving_count] = kSmoothed[j].field;
            moving_bit[moving_count] = static_cast<unsigned>(std::countr_zero(kSmoothed[j].bit));
            moving_bits |= kSmoothed[j].bit;
            ++moving_count;
        }
    }

    // A smoother rests when current and target are the same bits and its style then
    // returns the current value at each step (None or Exponential).
    static_assert(static_cast<std::uint64_t>(plarn::SmoothingStyle::None) == 0 &&
                  static_cast<std::uint64_t>(plarn::SmoothingStyle::Exponential) == 2);
    [[gnu::always_inline]] static std::uint64_t not_resting_bits(const plarn::FloatParam& fp,
                                                                 double current) noexcept {
        return (std::bit_cast<std::uint64_t>(current) ^ std::bit_cast<std::uint64_t>(fp.value())) |
               (static_cast<std::uint64_t>(fp.style()) & ~std::uint64_t{2});
    }

    // Fills every field from its smoother's present output and answers whether all of
    // them rest (as not_resting_bits() decides it, folded); styles: the styles' bits
    // or-ed.
    template <std::size_t... J>
    [[gnu::always_inline]] static bool fill_if_all_resting(ParvolentParams& p, std::size_t side, ModuleInputs& in,
                                                           std::uint64_t& styles, std::index_sequence<J...>) noexcept {
        std::uint64_t differ = 0;
        (fill_one<J>(p, side, in, differ, styles), ...);
        return (differ | (styles & ~std::uint64_t{2})) == 0;
    }
    template <std::size_t J>
    [[gnu::always_inline]] static void fill_one(ParvolentParams& p, std::size_t side, ModuleInputs& in,
                                                std::uint64_t& differ, std::uint64_t& styles) noexcept {
        constexpr PairMember param = kSmoothed[J].param;
        constexpr double ModuleInputs::*field = kSmoothed[J].field;
        const plarn::FloatParam& fp = (p.*param)[side];
        const double current = fp.current();
        differ |= std::bit_cast<std::uint64_t>(current) ^ std::bit_cast<std::uint64_t>(fp.value());
        styles |= static_cast<std::uint64_t>(fp.style());
        in.*field = static_cast<double>(static_cast<float>(current));
    }
    // The smoothers that do not rest, bit j for kSmoothed[j].
    template <std::size_t... J>
    [[gnu::always_inline]] static std::uint32_t not_resting_set(ParvolentParams& p, std::size_t side,
                                                                std::index_sequence<J...>) noexcept {
        static_assert(kSmoothedCount <= 32);
        return ((static_cast<std::uint32_t>(
                     not_resting_bits((p.*kSmoothed[J].param)[side], (p.*kSmoothed[J].param)[side].current()) != 0)
                 << J) |
                ...);
    }

    // The smoothers whose current value is not their target's bits, bit j for
    // kSmoothed[j]: those that do not rest when every style is None or Exponential.
    template <std::size_t... J>
    [[gnu::always_inline]] static std::uint32_t differing_set(ParvolentParams& p, std::size_t side,
                                                              std::index_sequence<J...>) noexcept {
        static_assert(kSmoothedCount <= 32);
        return ((static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>((p.*kSmoothed[J].param)[side].current()) !=
                                            std::bit_cast<std::uint64_t>((p.*kSmoothed[J].param)[side].value()))
                 << J) |
                ...);
    }

    // [audio-thread] One step of every moving smoother; answers whether any moved.
    [[gnu::always_inline]] bool step(ModuleInputs& in) noexcept {
        for (std::size_t j = 0; j < moving_count; ++j) {
            in.*moving_field[j] = static_cast<double>(static_cast<float>(moving[j]->smoothed_next()));
        }
        return moving_count != 0;
    }

    // [audio-thread] The moving smoothers' values of a run of n host samples (at most
    // kLaneHosts), both modules' at once, rounded as step() rounds them: ahead[j][0] is
    // moving smoother j's value in `in` (this host sample's step), ahead[j][i] its value
    // i steps on. The four entries past the run repeat its last value. Out of line
    // (call_inputs.cpp), so that the frame's own code stays as it is.
    static void step_ahead_pair(SmootherSet& a, staged::LaneSeries* ahead_a, const ModuleInputs& in_a,
                                SmootherSet& b, staged::LaneSeries* ahead_b, const ModuleInputs& in_b,
                                std::size_t n) noexcept;
    // [audio-thread] The moving fields of in from host sample i of step_ahead_pair().
    void load_ahead(ModuleInputs& in, const staged::LaneSeries* ahead, std::size_t i) const noexcept {
        for (std::size_t j = 0; j < moving_count; ++j) in.*moving_field[j] = static_cast<double>(ahead[j][i]);
    }
    // [audio-thread] The same for the moving fields whose CoeffInputBit is in `bits`.
    void load_ahead(ModuleInputs& in, const staged::LaneSeries* ahead, std::size_t i, std::uint32_t bits) const noexcept {
        for (std::size_t j = 0; j < moving_count; ++j) {
            if ((bits >> moving_bit[j] & 1u) != 0) in.*moving_field[j] = static_cast<double>(ahead[j][i]);
        }
    }
    // [audio-thread] The run's inputs as fill_lanes() reads them.
    staged::LaneSource lane_source(const ModuleInputs& resting, const staged::LaneSeries* ahead) const noexcept {
        staged::LaneSource src;
        src.resting = &resting;
        src.series = ahead;
        src.moving = moving_bits;
        for (std::size_t j = 0; j < moving_count; ++j) src.row[moving_bit[j]] = static_cast<std::int8_t>(j);
        return src;
    }
};

}  // namespace parvolent::engine
