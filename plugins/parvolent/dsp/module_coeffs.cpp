/*
 * Turns one module's parameter values for a host sample into the gains, one-pole coefficients,
 * slopes and weights the oversampled path reads. A record is first formed whole by
 * compute_module_coeffs(), then kept current by update_module_coeffs(), which either compares
 * every input with the previous ones or re-forms just the fields fed by the inputs the caller
 * names. Both routes must use identical expressions, since the results are meant to agree bit for
 * bit. The slope is settled before the makeup gain and the meter slope, which are derived from it.
 */
#include "plugins/parvolent/dsp/module_coeffs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace parvolent::engine {

namespace {
// The soft limit of the Negative ratio: r approaches 0.95 + this, never reaching 0.97.
constexpr double kNegativeSpan = 0.020000000000000018;
}  // namespace

// The floor of 0.001 bounds both polarities: ratio 0 gives 1 / (1.001 - 0.001) = 1 when positive
// and -1 / 0.001 = -1000 when negative. A positive ratio of 1 gives about 1000; the input must
// stay below 1.001, where the divisor reaches zero.
double ratio_slope(double ratio, bool negative) noexcept {
    double r = std::max(ratio, 0.001);
    if (!negative) return 1.0 / (1.001 - r);
    // Joins the straight part at 0.95 with matching value and slope, so the curve has no kink.
    // Ratio 1 becomes 0.95 + 0.02 * tanh(2.5), about 0.9697, and the slope about -1.031.
    if (r > 0.95) r = 0.95 + kNegativeSpan * std::tanh((r - 0.95) / kNegativeSpan);
    return -1.0 / r;
}

// Maps 0 to exactly 0 and 1 to 1, bending below the diagonal between: 0.5 gives 0.25 / 0.75, a
// third. The exact 0 matters, because envelopes_read_crest() tests the weight against it. The
// divisor is at least 0.5 for a in 0..1.
double crest_weight(double a) noexcept { return 0.5 * a / (a + 0.5 - a * a); }

double makeup_db(std::uint8_t output_gain_mode, double v, double threshold_db, double slope,
                 bool negative, bool downward, bool compress) noexcept {
    return makeup_db_of(output_gain_mode, v, threshold_db, slope, negative, downward, compress);
}

// Fader position s runs from 0 at -45 dB to 1 at 0 dB, clamped outside. The ends come out at about
// -45 dB and 0 dB, but the curve between is not linear in dB: -22.5 gives s = 0.5 and a gain near
// 0.312, about -10.1 dB. The gain never reaches 0, so its logarithm stays finite.
double wet_fader_gain(double wet_gain_db) noexcept {
    const double s = std::clamp((wet_gain_db + 45.0) / 45.0, 0.0, 1.0);
    const double u = std::max((1.0 - s) * 10000.0, 1e-6);
    const double v = std::max(s * 10000.0, 1e-6) + 113.42501815061514;
    return 1.0 / ((u / 20000.0 + 1.0) + 2.0 * u / v);
}

namespace {

// Compares bits, not values: a resting NaN counts as unchanged, while +0 and -0 count as
// different.
bool differs(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b); }

double base_time(double ms, std::uint8_t mode) noexcept {
    switch (mode) {
        case kActive: return ms;
        case kBypass: return 0.0;
        default: return ms * 10.0;
    }
}

// The fields of c from in. With `was` (the inputs c was last formed from), a field
// whose own inputs kept their bits keeps its value: the same expression of the same
// bits would give it again. Inputs outside `mask` are known to have kept theirs.
void fill_module_coeffs(ModuleCoeffs& c, const ModuleInputs& in, const ModuleInputs* was,
                        std::uint32_t mask) noexcept {
    const double fs = in.oversampled_rate;
    const bool all = was == nullptr || mask == kAllCoeffInputs;
    auto named = [&](std::uint32_t bit) { return was == nullptr || (mask & bit) != 0; };
    auto changed = [&](double ModuleInputs::*f, std::uint32_t bit) {
        return was == nullptr || ((mask & bit) != 0 && differs(in.*f, was->*f));
    };
    // The rate has no bit of its own, so it is compared under the full mask; the three one-pole
    // coefficients depend on it.
    const bool rate = was == nullptr || (all && differs(in.oversampled_rate, was->oversampled_rate));
    if (changed(&ModuleInputs::input_gain_db, kInputGainBit)) c.input_gain = db_to_gain(in.input_gain_db);
    // For example, 1000 Hz at 48000 Hz gives exp(-0.1309), about 0.877.
    if (rate || changed(&ModuleInputs::filter_cutoff_hz, kCutoffBit))
        c.filter_coeff = std::exp(in.filter_cutoff_hz * -kTwoPi / fs);
    if (named(kFeedMixBit)) c.feed_mix = in.feed_mix;
    if (rate || changed(&ModuleInputs::rms_time_ms, kRmsTimeBit))
        c.rms_coeff = one_pole_from_seconds(0.001 * in.rms_time_ms, fs);
    if (named(kThresholdBit)) c.threshold_db = in.threshold_db;
    // The polarity has no mask bit either, so a flip with an unchanged ratio must be caught here.
    if (changed(&ModuleInputs::ratio, kRatioBit) || (all && in.negative != was->negative))
        c.slope = ratio_slope(in.ratio, in.negative);
    if (named(kKneeBit)) c.knee_fraction = in.soft_knee_db / 60.0;
    // The product with 1000 and 0.001 can round differently from the plain value; moving_lanes.cpp
    // uses the same order, so simplifying one place would break bit equality.
    if (rate || changed(&ModuleInputs::auto_knee_smooth_s, kAutoKneeTimeBit))
        c.auto_knee_coeff = one_pole_from_seconds(in.auto_knee_smooth_s * 1000.0 * 0.001, fs);

    if (all || named(kAttackBit)) c.attack_ms = base_time(in.attack_ms, in.attack_mode);
    if (all || named(kReleaseBit)) c.release_ms = base_time(in.release_ms, in.release_mode);
    if (changed(&ModuleInputs::auto_attack, kAutoAttackBit)) c.auto_attack_weight = crest_weight(in.auto_attack);
    if (changed(&ModuleInputs::auto_release, kAutoReleaseBit)) c.auto_release_weight = crest_weight(in.auto_release);

    // Must follow the slope above. In the automatic mode with downward compression, a positive
    // ratio, threshold -20, slope 2 and output gain 60, the makeup is 10 dB.
    if (all || named(kThresholdBit | kRatioBit | kOutputGainBit)) {
        c.makeup_db = makeup_db(in.output_gain_mode, in.output_gain_db, in.threshold_db, c.slope, in.negative,
                                in.downward, in.compress);
    }
    if (changed(&ModuleInputs::warm_gain_db, kWarmGainBit)) c.warm_drive = db_to_gain(in.warm_gain_db);
    if (changed(&ModuleInputs::wet_gain_db, kWetGainBit)) {
        c.wet_gain = wet_fader_gain(in.wet_gain_db);
        // Taken from the curve's result, so it generally differs from the input dB value.
        c.wet_gain_db = 20.0 * std::log10(c.wet_gain);
    }

    if (all || named(kDiffMixBit)) {
        const DiffMixWeights w = diff_mix_weights(in.diff_mix, in.filter_function);
        c.diff_wet_weight = w.wet;
        c.diff_dry_weight = w.dry;
    }

    if (all) {
        c.warm_blend = in.warm_blend;
        c.filter_function = in.filter_function;
        c.filter_response = in.filter_response;
        c.gc_input = in.gc_input;
        c.knee_mode = in.knee_mode;
        c.attack_mode = in.attack_mode;
        c.release_mode = in.release_mode;
        c.diff_mix_mode = in.diff_mix_mode;
        c.downward = in.downward ? 1 : 0;
        c.compress = in.compress ? 1 : 0;
    }
    c.meter_slope = c.slope;
}

}  // namespace

ModuleCoeffs compute_module_coeffs(const ModuleInputs& in) noexcept {
    ModuleCoeffs c{};
    fill_module_coeffs(c, in, nullptr, kAllCoeffInputs);
    return c;
}

void update_module_coeffs(ModuleCoeffs& c, const ModuleInputs& in, const ModuleInputs& was,
                          std::uint32_t may_change) noexcept {
    if (may_change == kAllCoeffInputs) {
        fill_module_coeffs(c, in, &was, may_change);
        return;
    }
    // The named inputs alone (those of moving smoothers, mostly changed at every host
    // sample): each field they feed is formed again, by the expression
    // fill_module_coeffs() uses.
    const double fs = in.oversampled_rate;
    // Visits the set bits from lowest to highest, each step clearing the lowest: 0x18 runs case 3,
    // then case 4. The case numbers must match the CoeffInputBit positions, and the 16-bit limit
    // leaves the default case to the cutoff alone.
    for (std::uint32_t m = may_change & 0xFFFFu; m != 0; m &= m - 1) {
        switch (std::countr_zero(m)) {
            case 0: c.input_gain = db_to_gain(in.input_gain_db); break;
            case 1: c.rms_coeff = one_pole_from_seconds(0.001 * in.rms_time_ms, fs); break;
            case 2: c.feed_mix = in.feed_mix; break;
            case 3: c.threshold_db = in.threshold_db; break;
            case 4: c.slope = ratio_slope(in.ratio, in.negative); break;
            case 5: c.knee_fraction = in.soft_knee_db / 60.0; break;
            case 6: c.auto_knee_coeff = one_pole_from_seconds(in.auto_knee_smooth_s * 1000.0 * 0.001, fs); break;
            case 7: c.attack_ms = base_time(in.attack_ms, in.attack_mode); break;
            case 8: c.release_ms = base_time(in.release_ms, in.release_mode); break;
            case 9: c.auto_attack_weight = crest_weight(in.auto_attack); break;
            case 10: c.auto_release_weight = crest_weight(in.auto_release); break;
            case 11: break;  // Output Gain: the makeup below
            case 12: c.warm_drive = db_to_gain(in.warm_gain_db); break;
            case 13: {
                const DiffMixWeights w = diff_mix_weights(in.diff_mix, in.filter_function);
                c.diff_wet_weight = w.wet;
                c.diff_dry_weight = w.dry;
                break;
            }
            case 14:
                c.wet_gain = wet_fader_gain(in.wet_gain_db);
                c.wet_gain_db = 20.0 * std::log10(c.wet_gain);
                break;
            default: c.filter_coeff = std::exp(in.filter_cutoff_hz * -kTwoPi / fs); break;
        }
    }
    // Runs after the loop so that a ratio named in the same call has already renewed c.slope.
    if ((may_change & (kThresholdBit | kRatioBit | kOutputGainBit)) != 0) {
        // In line: with automation this runs at every host sample.
        c.makeup_db = makeup_db_of(in.output_gain_mode, in.output_gain_db, in.threshold_db, c.slope,
                                   in.negative, in.downward, in.compress);
    }
    c.meter_slope = c.slope;
}

}  // namespace parvolent::engine
