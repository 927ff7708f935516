#pragma once
// Staged runs across host samples whose smoothers move. With automation the smoothers
// never rest, and a run of one host sample per coefficient change would pay the run's
// set-up for every host sample. Instead ParvolentDsp::process() steps the moving
// smoothers of a whole run ahead (FloatParam::smoothed_next_n), forms from each host
// sample's values only the run constants those values feed, both modules side by
// side, and writes them into the lanes the staged steps read (MovingLanes), one copy
// per oversampled sample of the host sample. Each value is the expression
// compute_module_coeffs(), prepare_gain_computer() and fill_run_constants() use, so a
// run gives the bits that runs of one host sample give.
//
// Fixed over such a run: the envelope times (Attack, Release, Auto Attack, Auto
// Release: they decide whether the envelopes read ln C at all) and the filter cutoff.
// A smoother moving one of those keeps its host samples in runs of their own.
#include <cstddef>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine::staged {

// Host samples of one such run at most (at 1x; at higher factors the converter's run
// of kRunMax oversampled samples is shorter).
inline constexpr std::size_t kLaneHosts = 64;

// The smoothed inputs each step's lanes carry.
inline constexpr std::uint32_t kConditionInputs = kInputGainBit | kRmsTimeBit | kFeedMixBit;
inline constexpr std::uint32_t kGainInputs = kThresholdBit | kRatioBit | kKneeBit | kAutoKneeTimeBit;
inline constexpr std::uint32_t kMakeupInputs = kThresholdBit | kRatioBit | kOutputGainBit;
inline constexpr std::uint32_t kOutputInputs = kWarmGainBit | kDiffMixBit | kWetGainBit;
inline constexpr std::uint32_t kLaneInputs = kConditionInputs | kGainInputs | kMakeupInputs | kOutputInputs;

// [audio-thread] The steps that read lanes when the inputs `moving` move (in either
// module).
inline MovingGroups moving_groups(std::uint32_t moving) noexcept {
    MovingGroups g;
    g.condition = (moving & kConditionInputs) != 0;
    g.gain = (moving & kGainInputs) != 0;
    g.makeup = (moving & kMakeupInputs) != 0;
    g.output = (moving & kOutputInputs) != 0;
    return g;
}

// One module's inputs over a run: the moving smoothers' values of every host sample
// (rounded as the coefficients take them, the run's first host sample first), the
// others as they rest.
struct LaneSource {
    const ModuleInputs* resting = nullptr;      // the modes and the resting inputs
    const float (*series)[kLaneHosts] = nullptr;  // one row per moving smoother
    std::int8_t row[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // per CoeffInputBit
    std::uint32_t moving = 0;

    // Input `bit` (a CoeffInputBit index) of host sample h.
    [[gnu::always_inline]] double at(unsigned bit, double ModuleInputs::*field, std::uint32_t h) const noexcept {
        return row[bit] < 0 ? resting->*field : static_cast<double>(series[row[bit]][h]);
    }
};

// [audio-thread] The lanes of a run of `hosts` host samples of `factor` oversampled
// samples each, for the steps g names, from both modules' inputs. A value whose
// inputs rest in a module is taken from rc, which was formed from them.
[[gnu::always_inline]] inline void fill_lanes(MovingLanes& ml, const MovingGroups& g, const RunConstants& rc,
                                              const LaneSource& a, const LaneSource& b, std::uint32_t hosts,
                                              std::uint32_t factor) noexcept {
    using fast::Double2;
    using fast::Double4;
    const std::uint32_t moving = a.moving | b.moving;
    auto pair = [&](unsigned bit, double ModuleInputs::*field, std::uint32_t h) __attribute__((always_inline)) {
        return Double2{a.at(bit, field, h), b.at(bit, field, h)};
    };
    // dB to a gain factor for two host samples at a time, db_to_gain() lane by lane.
    auto gains = [&](StagedLanes& l, unsigned bit, double ModuleInputs::*field) __attribute__((always_inline)) {
        std::uint32_t h = 0;
        for (; h + 1 < hosts; h += 2) {
            const Double2 x0 = pair(bit, field, h);
            const Double2 x1 = pair(bit, field, h + 1);
            store4(l, h, fast::exp(Double4{x0[0], x0[1], x1[0], x1[1]} * kDbToGain));
        }
        if (h < hosts) l.v[h] = fast::exp(pair(bit, field, h) * kDbToGain);
    };
    auto copies = [&](StagedLanes& l, unsigned bit, double ModuleInputs::*field) __attribute__((always_inline)) {
        for (std::uint32_t h = 0; h < hosts; ++h) l.v[h] = pair(bit, field, h);
    };
    auto constant = [&](StagedLanes& l, Double2 v) __attribute__((always_inline)) {
        for (std::uint32_t h = 0; h < hosts; ++h) l.v[h] = v;
    };
    // A value of a module whose inputs `bits` move, formed by f(inputs of host h).
    auto per_module = [&](StagedLanes& l, Double2 rest, std::uint32_t bits, auto f) __attribute__((always_inline)) {
        constant(l, rest);
        for (int m = 0; m < 2; ++m) {
            const LaneSource& src = m == 0 ? a : b;
            if ((src.moving & bits) == 0) continue;
            for (std::uint32_t h = 0; h < hosts; ++h) l.v[h][m] = f(src, m, h);
        }
    };
    // Written per host sample first; spread over the oversampled samples at the end.
    if (g.condition) {
        if ((moving & kInputGainBit) != 0) {
            gains(ml.gain, 0, &ModuleInputs::input_gain_db);
        } else {
            constant(ml.gain, rc.gain);
        }
        copies(ml.mix, 2, &ModuleInputs::feed_mix);
        per_module(ml.rms_q, rc.rms_q, kRmsTimeBit, [](const LaneSource& src, int, std::uint32_t h) {
            return one_pole_from_seconds(0.001 * src.at(1, &ModuleInputs::rms_time_ms, h),
                                         src.resting->oversampled_rate);
        });
    }
    if (g.gain || g.makeup) {
        per_module(ml.slope, rc.gain_pair.slope, kRatioBit, [](const LaneSource& src, int, std::uint32_t h) {
            return ratio_slope(src.at(4, &ModuleInputs::ratio, h), src.resting->negative);
        });
    }
    if (g.gain) {
        copies(ml.threshold, 3, &ModuleInputs::threshold_db);
        for (std::uint32_t h = 0; h < hosts; ++h) ml.knee_fraction.v[h] = pair(5, &ModuleInputs::soft_knee_db, h) / 60.0;
        per_module(ml.auto_knee_coeff, rc.gain_pair.auto_knee_coeff, kAutoKneeTimeBit,
                   [](const LaneSource& src, int, std::uint32_t h) {
                       return one_pole_from_seconds(src.at(6, &ModuleInputs::auto_knee_smooth_s, h) * 1000.0 * 0.001,
                                                    src.resting->oversampled_rate);
                   });
    }
    if (g.makeup) {
        // With the slope of the same host sample, as the coefficients form it.
        per_module(ml.makeup, rc.makeup, kMakeupInputs, [&ml](const LaneSource& src, int m, std::uint32_t h) {
            const ModuleInputs& in = *src.resting;
            return makeup_db_of(in.output_gain_mode, src.at(11, &ModuleInputs::output_gain_db, h),
                                src.at(3, &ModuleInputs::threshold_db, h), ml.slope.v[h][m], in.negative,
                                in.downward, in.compress);
        });
    }
    if (g.output) {
        const OutputPairCoeffs& o = rc.out_pair;
        if ((moving & kWarmGainBit) != 0) {
            gains(ml.warm_drive, 12, &ModuleInputs::warm_gain_db);
        } else {
            constant(ml.warm_drive, o.warm_drive);
        }
        per_module(ml.wet_gain, o.wet_gain, kWetGainBit, [](const LaneSource& src, int, std::uint32_t h) {
            return wet_fader_gain(src.at(14, &ModuleInputs::wet_gain_db, h));
        });
        per_module(ml.dry_weight, o.dry_weight, kDiffMixBit, [](const LaneSource& src, int, std::uint32_t h) {
            return diff_mix_weights(src.at(13, &ModuleInputs::diff_mix, h), src.resting->filter_function).dry;
        });
        per_module(ml.wet_weight, o.wet_weight, kDiffMixBit, [](const LaneSource& src, int, std::uint32_t h) {
            return diff_mix_weights(src.at(13, &ModuleInputs::diff_mix, h), src.resting->filter_function).wet;
        });
    }
    if (factor == 1) return;
    // Each host sample's values to its oversampled samples, from the last host sample
    // down, so that no value is overwritten before it is spread.
    auto spread = [&](StagedLanes& l) __attribute__((always_inline)) {
        for (std::uint32_t h = hosts; h-- > 0;) {
            const Double2 v = l.v[h];
            for (std::uint32_t j = factor; j-- > 0;) l.v[h * factor + j] = v;
        }
    };
    if (g.condition) {
        spread(ml.gain);
        spread(ml.mix);
        spread(ml.rms_q);
    }
    if (g.gain) {
        spread(ml.threshold);
        spread(ml.knee_fraction);
        spread(ml.slope);
        spread(ml.auto_knee_coeff);
    }
    if (g.makeup) spread(ml.makeup);
    if (g.output) {
        spread(ml.warm_drive);
        spread(ml.wet_gain);
        spread(ml.dry_weight);
        spread(ml.wet_weight);
    }
}

}  // namespace parvolent::engine::staged
