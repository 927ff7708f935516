#pragma once
// The per-module coefficient record: one module's parameter values of this host sample
// turned into gains, one-pole coefficients, slopes and weights for the oversampled path.
// Rebuilt from scratch for every host sample and module; a pure function of its inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"

namespace parvolent::engine {

// Engine arithmetic shared by every block.
inline constexpr double kDbToGain = 0.11512925464970229;  // ln 10 / 20
inline constexpr double kDblMin = 2.2250738585072014e-308;
inline constexpr double kTwoPi = 6.283185307179586;

// [any-thread] Decibels to a gain factor, exp(x ln10/20).
inline double db_to_gain(double db) noexcept { return fast::exp(db * kDbToGain); }
// [any-thread] One-pole coefficient of a time constant in seconds at rate fs; a time of
// 0 or less gives 0 (the floor turns the exponent hugely negative, not a division by 0).
inline double one_pole_from_seconds(double seconds, double fs) noexcept {
    return std::exp(-1.0 / (std::max(seconds, kDblMin) * fs));
}

// [any-thread] A mode index as the module path reads it: 1 and 2 stay, anything else is 0.
constexpr std::uint8_t mode_index(std::uint32_t stored) noexcept {
    return stored == 1 || stored == 2 ? static_cast<std::uint8_t>(stored) : 0;
}

// Filter Function, Filter Response, Gain Computer Input, Knee Mode, Attack/Release
// Mode, Output Gain Mode and Diff Mix Mode, in their index order.
enum FilterFunction : std::uint8_t { kMultiband = 0, kDynEq = 1, kSidechain = 2 };
enum FilterResponse : std::uint8_t { kHighpass = 0, kBandpass = 1, kLowpass = 2 };
enum GainComputerInput : std::uint8_t { kMagnitude = 0, kPeak = 1, kRms = 2 };
enum KneeMode : std::uint8_t { kHardKnee = 0, kSoftKnee = 1, kAutoKnee = 2 };
enum TimeMode : std::uint8_t { kTimesTen = 0, kActive = 1, kBypass = 2 };
enum OutputGainMode : std::uint8_t { kPlus60 = 0, kAutoMakeup = 1, kMinus60 = 2 };
enum DiffMixMode : std::uint8_t { kDry = 0, kMix = 1, kWet = 2 };

// One module's inputs. Smoothed parameters arrive as their smoothed value of this host
// sample rounded to float and widened back (the caller does the rounding); the mode
// bytes are taken once per block through mode_index().
struct ModuleInputs {
    double oversampled_rate = 44100.0;  // Hz
    double input_gain_db = 0.0;
    double rms_time_ms = 0.0;
    double feed_mix = 1.0;
    double threshold_db = 0.0;
    double ratio = 0.0;             // 0..1
    double soft_knee_db = 0.0;
    double auto_knee_smooth_s = 0.0;
    double attack_ms = 0.0;
    double release_ms = 0.0;
    double auto_attack = 0.0;       // 0..1
    double auto_release = 0.0;      // 0..1
    double output_gain_db = 0.0;    // 0..60
    double warm_gain_db = 0.0;
    double diff_mix = 0.0;          // -1..1
    double wet_gain_db = 0.0;
    double filter_cutoff_hz = 20.0; // modulated cutoff of this host sample, not rounded
    double warm_blend = 0.0;        // per block, passed through
    std::uint8_t filter_function = 0;
    std::uint8_t filter_response = 0;
    std::uint8_t gc_input = 0;
    std::uint8_t knee_mode = 0;
    std::uint8_t attack_mode = 0;
    std::uint8_t release_mode = 0;
    std::uint8_t output_gain_mode = 0;
    std::uint8_t diff_mix_mode = 0;
    bool negative = false;  // Ratio Polarity "Negative"
    bool downward = false;  // Upward Downward "Downward"
    bool compress = false;  // Expand Compress "Compress"
};

struct ModuleCoeffs {
    double input_gain;
    double filter_coeff;
    double feed_mix;
    double rms_coeff;
    double threshold_db;
    double slope;
    double knee_fraction;
    double auto_knee_coeff;
    double attack_ms;
    double release_ms;
    double auto_attack_weight;
    double auto_release_weight;
    double makeup_db;
    double warm_blend;
    double warm_drive;
    double wet_gain;
    double wet_gain_db;
    double diff_wet_weight;
    double diff_dry_weight;
    std::uint8_t filter_function;
    std::uint8_t filter_response;
    std::uint8_t gc_input;
    std::uint8_t knee_mode;
    std::uint8_t attack_mode;
    std::uint8_t release_mode;
    std::uint8_t diff_mix_mode;
    std::uint8_t downward;
    std::uint8_t compress;
    double meter_slope;
};

// [audio-thread] Never fails and never allocates; non-finite inputs propagate into the
// fields they feed.
ModuleCoeffs compute_module_coeffs(const ModuleInputs& in) noexcept;

// The smoothed inputs of ModuleInputs and the cutoff, one bit each, for naming those
// that may have changed.
enum CoeffInputBit : std::uint32_t {
    kInputGainBit = 1u << 0,
    kRmsTimeBit = 1u << 1,
    kFeedMixBit = 1u << 2,
    kThresholdBit = 1u << 3,
    kRatioBit = 1u << 4,
    kKneeBit = 1u << 5,
    kAutoKneeTimeBit = 1u << 6,
    kAttackBit = 1u << 7,
    kReleaseBit = 1u << 8,
    kAutoAttackBit = 1u << 9,
    kAutoReleaseBit = 1u << 10,
    kOutputGainBit = 1u << 11,
    kWarmGainBit = 1u << 12,
    kDiffMixBit = 1u << 13,
    kWetGainBit = 1u << 14,
    kCutoffBit = 1u << 15,
};
inline constexpr std::uint32_t kAllCoeffInputs = ~0u;
// The field of each CoeffInputBit, in bit order.
inline constexpr double ModuleInputs::*kCoeffInputFields[16] = {
    &ModuleInputs::input_gain_db, &ModuleInputs::rms_time_ms,  &ModuleInputs::feed_mix,
    &ModuleInputs::threshold_db,  &ModuleInputs::ratio,        &ModuleInputs::soft_knee_db,
    &ModuleInputs::auto_knee_smooth_s, &ModuleInputs::attack_ms, &ModuleInputs::release_ms,
    &ModuleInputs::auto_attack,   &ModuleInputs::auto_release, &ModuleInputs::output_gain_db,
    &ModuleInputs::warm_gain_db,  &ModuleInputs::diff_mix,     &ModuleInputs::wet_gain_db,
    &ModuleInputs::filter_cutoff_hz,
};

// [audio-thread] c, formed from `was`, brought to what compute_module_coeffs(in) gives,
// bit for bit, recomputing only the fields whose inputs changed: with a few
// parameters moving (automation), most of the exponentials and logarithms are skipped.
// With may_change narrower than kAllCoeffInputs the caller vouches that every other
// input (the rate and the mode fields included) is the same as in `was`, and only the
// named ones are looked at.
void update_module_coeffs(ModuleCoeffs& c, const ModuleInputs& in, const ModuleInputs& was,
                          std::uint32_t may_change = kAllCoeffInputs) noexcept;

// The pieces, for callers (the editor's readouts, tests) that need one of them alone.
// [any-thread]
double ratio_slope(double ratio, bool negative) noexcept;
double crest_weight(double amount) noexcept;
// [any-thread] The makeup formula of makeup_db(), T double or a vector of doubles (the
// same operations per lane, so the same bits).
template <class T>
inline T makeup_db_of(std::uint8_t output_gain_mode, T v, T t, T slope, bool negative, bool downward,
                      bool compress) noexcept {
    T m{};
    switch (output_gain_mode) {
        case 1:  // "Auto"; downward expansion and upward compression get none
            if (downward != compress) {
                // m stays 0
            } else if (downward && negative) {
                m = -t * v / 60.0;
            } else {
                m = -(t - t / slope) * v / 60.0;
            }
            break;
        case 2: m = -v; break;
        default: m = v; break;
    }
    return downward ? m : -m;
}
double makeup_db(std::uint8_t output_gain_mode, double output_gain_db, double threshold_db,
                 double slope, bool negative, bool downward, bool compress) noexcept;
double wet_fader_gain(double wet_gain_db) noexcept;

struct DiffMixWeights {
    double wet;
    double dry;
};
// [any-thread] The Diff Mix weights of x (-1..1) under a Filter Function.
inline DiffMixWeights diff_mix_weights(double x, std::uint8_t filter_function) noexcept {
    if (filter_function == kSidechain) return {1.0 - std::fabs(x), x};
    return {std::clamp(2.0 * (1.0 - std::fabs(x)), 0.0, 1.0), std::clamp(2.0 * x, -1.0, 1.0)};
}

}  // namespace parvolent::engine
