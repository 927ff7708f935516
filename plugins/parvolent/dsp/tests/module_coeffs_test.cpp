/*
 * Checks how user-level module settings become the coefficient record the sample loop reads: dB to
 * linear gain, times to one-pole coefficients, and ratio, makeup and mix to slopes and weights.
 * The conversion functions are tested alone first, then the whole record is built from one shared
 * set of inputs that tests copy and alter. Many comparisons are exact, so they also fix the order
 * of the arithmetic. The last test updates a record in place from the previous and the next inputs
 * and requires the same bytes as building it anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {
namespace {

TEST(ModuleCoeffsTest, ModeIndexKeepsOneAndTwoOnly) {
    EXPECT_EQ(mode_index(0), 0);
    EXPECT_EQ(mode_index(1), 1);
    EXPECT_EQ(mode_index(2), 2);
    // An index out of range goes to mode 0 and is not clamped to the nearest valid one, 2.
    EXPECT_EQ(mode_index(3), 0);
    EXPECT_EQ(mode_index(0xFFFFFFFFu), 0);
}

TEST(ModuleCoeffsTest, RatioSlope) {
    struct Case {
        double ratio;
        bool negative;
        double slope;
        double tol;
    };
    // Positive ratios give 1 / (1.001 - ratio), so 0.75 becomes 1 / 0.251 and 1.0 stays finite at
    // 1000. Negative ratios give -1 / ratio with the same floor of 0.001, so 0 becomes -1000.
    // Above 0.95 the ratio is bent first: for 1.0 the expected 0.96973 is 0.95 + 0.02 x tanh(2.5).
    const Case cases[] = {
        {0.0, false, 1.0000000000000002, 0.0},  // no gain change
        {-1.0, false, 1.0000000000000002, 0.0}, // floored at 0.001
        {0.75, false, 3.984063745019922, 1e-12},
        {1.0, false, 1000.0, 1e-6},
        {0.0, true, -1000.0, 1e-9},
        {0.5, true, -2.0, 0.0},
        {0.95, true, -1.0 / 0.95, 0.0},          // at the limit: unchanged
        {1.0, true, -1.0 / 0.9697322859630286, 1e-12},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ratio_slope(c.ratio, c.negative), c.slope, c.tol)
            << c.ratio << (c.negative ? " negative" : " positive");
    }
    // The soft limit approaches but never reaches 0.97.
    for (double r : {0.951, 0.97, 1.5, 100.0}) {
        // Taking -1 / s recovers the limited ratio from the slope.
        const double s = ratio_slope(r, true);
        EXPECT_GT(-1.0 / s, 0.95);
        EXPECT_LT(-1.0 / s, 0.97);
    }
}

TEST(ModuleCoeffsTest, CrestWeight) {
    // The values fit x / (1 + 2x(1 - x)): 0.25 / 1.375 = 0.1818 and 0.75 / 1.375 = 0.5455. The
    // ends stay at 0 and 1, and the points between are pulled down.
    const double expect[][2] = {
        {0.0, 0.0}, {0.25, 0.18181818181818182}, {0.5, 1.0 / 3.0}, {0.75, 0.5454545454545454},
        {1.0, 1.0}};
    for (const auto& e : expect) EXPECT_NEAR(crest_weight(e[0]), e[1], 1e-15) << e[0];
}

TEST(ModuleCoeffsTest, MakeupByModeAndDirection) {
    const double k = ratio_slope(0.75, false);
    const double kn = ratio_slope(0.5, true);  // -2
    struct Case {
        const char* name;
        std::uint8_t mode;
        double v;
        double slope;
        bool negative, downward, compress;
        double makeup;
    };
    // With T = -30 and slope k, full auto makeup is 30 x 0.749 = 22.47 dB; the setting scales it
    // by v / 60, so 48 gives 17.976. Negative downward compression expects 30, the whole distance
    // from the threshold to 0 dB, and not the 45 its slope would give. Downward expansion and
    // upward compression get no auto makeup. The fixed modes use v itself and change sign with the
    // direction.
    const Case cases[] = {
        {"auto downward compress", kAutoMakeup, 48.0, k, false, true, true, 17.976},
        {"auto downward compress negative", kAutoMakeup, 60.0, kn, true, true, true, 30.0},
        {"auto downward expand", kAutoMakeup, 48.0, k, false, true, false, 0.0},
        {"auto upward compress", kAutoMakeup, 48.0, k, false, false, true, 0.0},
        {"auto upward expand", kAutoMakeup, 48.0, k, false, false, false, -17.976},
        // Upward expansion uses the slope whatever the polarity: -(T - T/K) with K = -2.
        {"auto upward expand negative", kAutoMakeup, 60.0, kn, true, false, false, -45.0},
        {"+60 downward", kPlus60, 12.0, k, false, true, true, 12.0},
        {"+60 upward", kPlus60, 12.0, k, false, false, true, -12.0},
        {"-60 downward", kMinus60, 12.0, k, false, true, true, -12.0},
        {"-60 upward", kMinus60, 12.0, k, false, false, false, 12.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(makeup_db(c.mode, c.v, -30.0, c.slope, c.negative, c.downward, c.compress),
                    c.makeup, 1e-9)
            << c.name;
    }
}

TEST(ModuleCoeffsTest, WetFader) {
    struct Case {
        double db_in;
        double db_out;
    };
    // Settings are held between -45 and 0 dB, so -60 acts as -45 and +6 as 0. Between the ends the
    // fader is gentler than its setting: -20 dB gives only -8.91 dB. The expected values have two
    // decimals, which the tolerance of 0.005 allows for.
    const Case cases[] = {{-45.0, -45.0}, {-60.0, -45.0}, {-40.0, -24.06}, {-20.0, -8.91},
                          {-6.0, -2.74},  {0.0, 0.0},     {6.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(20.0 * std::log10(wet_fader_gain(c.db_in)), c.db_out, 0.005) << c.db_in;
    }
    EXPECT_NEAR(wet_fader_gain(-45.0), 0.0056234, 1e-7);
    // The top of the fader stops just short of unity, and the next check requires it to stay
    // strictly below 1.
    EXPECT_NEAR(wet_fader_gain(0.0), 0.99999999975, 1e-11);
    EXPECT_LT(wet_fader_gain(0.0), 1.0);
}

// Rates are in Hz and times in ms, except the auto knee smoothing, which is in seconds. Auto
// makeup is selected, so output_gain_db acts as the makeup amount and not as a plain gain.
ModuleInputs defaults() {
    ModuleInputs in;
    in.oversampled_rate = 48000.0;
    in.input_gain_db = 6.0;
    in.rms_time_ms = 10.0;
    in.feed_mix = 0.25;
    in.threshold_db = -30.0;
    in.ratio = 0.75;
    in.soft_knee_db = 24.0;
    in.auto_knee_smooth_s = 0.5;
    in.attack_ms = 20.0;
    in.release_ms = 200.0;
    in.auto_attack = 0.5;
    in.auto_release = 0.25;
    in.output_gain_db = 48.0;
    in.warm_gain_db = -6.0;
    in.diff_mix = 0.5;
    in.wet_gain_db = 0.0;
    in.filter_cutoff_hz = 1000.0;
    in.warm_blend = 0.25;
    in.filter_function = kMultiband;
    in.filter_response = kBandpass;
    in.gc_input = kRms;
    in.knee_mode = kSoftKnee;
    in.attack_mode = kActive;
    in.release_mode = kTimesTen;
    in.output_gain_mode = kAutoMakeup;
    in.diff_mix_mode = kWet;
    in.negative = false;
    in.downward = true;
    in.compress = true;
    return in;
}

TEST(ModuleCoeffsTest, RecordFromInputs) {
    const ModuleInputs in = defaults();
    const ModuleCoeffs c = compute_module_coeffs(in);
    EXPECT_NEAR(c.input_gain, 1.9952623149688795, 1e-15);
    // The comparison is exact, so the product is formed before the division, as written here.
    EXPECT_EQ(c.filter_coeff, std::exp(1000.0 * -6.283185307179586 / 48000.0));
    EXPECT_EQ(c.feed_mix, 0.25);
    // 10 ms is 0.01 s or 480 samples, so the coefficient is exp(-1 / 480).
    EXPECT_EQ(c.rms_coeff, std::exp(-1.0 / (0.01 * 48000.0)));
    EXPECT_EQ(c.threshold_db, -30.0);
    EXPECT_EQ(c.slope, ratio_slope(0.75, false));
    // The 24 dB knee is stored as a share of 60 dB.
    EXPECT_EQ(c.knee_fraction, 0.4);
    // This time is already in seconds: 0.5 s is 24000 samples.
    EXPECT_EQ(c.auto_knee_coeff, std::exp(-1.0 / (0.5 * 48000.0)));
    EXPECT_EQ(c.attack_ms, 20.0);    // Active
    EXPECT_EQ(c.release_ms, 2000.0); // x10
    // The auto amounts are stored after crest_weight, so 0.5 becomes 1/3.
    EXPECT_EQ(c.auto_attack_weight, 1.0 / 3.0);
    EXPECT_NEAR(c.auto_release_weight, 0.18181818181818182, 1e-16);
    // 30 x 0.749 x 48 / 60, from the threshold, the slope and the output gain together.
    EXPECT_NEAR(c.makeup_db, 17.976, 1e-9);
    EXPECT_EQ(c.warm_blend, 0.25);
    EXPECT_NEAR(c.warm_drive, 0.5011872336272722, 1e-15);
    EXPECT_EQ(c.wet_gain, wet_fader_gain(0.0));
    // The wet gain at 0 dB is slightly below 1, so its level is about -2e-9 dB and an exact zero
    // cannot be expected.
    EXPECT_NEAR(c.wet_gain_db, 0.0, 1e-8);
    EXPECT_EQ(c.diff_wet_weight, 1.0);
    EXPECT_EQ(c.diff_dry_weight, 1.0);
    EXPECT_EQ(c.filter_function, kMultiband);
    EXPECT_EQ(c.filter_response, kBandpass);
    EXPECT_EQ(c.gc_input, kRms);
    EXPECT_EQ(c.knee_mode, kSoftKnee);
    EXPECT_EQ(c.attack_mode, kActive);
    EXPECT_EQ(c.release_mode, kTimesTen);
    EXPECT_EQ(c.diff_mix_mode, kWet);
    EXPECT_EQ(c.downward, 1);
    EXPECT_EQ(c.compress, 1);
    EXPECT_EQ(c.meter_slope, c.slope);
}

TEST(ModuleCoeffsTest, BypassTimesAndZeroTimeConstants) {
    ModuleInputs in = defaults();
    in.attack_mode = kBypass;
    in.release_mode = kBypass;
    in.rms_time_ms = 0.0;
    // A negative time has to meet the same floor as zero; without it the exponent would turn
    // positive and the coefficient would exceed 1.
    in.auto_knee_smooth_s = -1.0;
    const ModuleCoeffs c = compute_module_coeffs(in);
    EXPECT_EQ(c.attack_ms, 0.0);
    EXPECT_EQ(c.release_ms, 0.0);
    // The floor turns 1/0 into a huge negative exponent: coefficient 0, no NaN.
    EXPECT_EQ(c.rms_coeff, 0.0);
    EXPECT_EQ(c.auto_knee_coeff, 0.0);
}

TEST(ModuleCoeffsTest, DiffMixWeights) {
    struct Case {
        std::uint8_t function;
        double x;
        double wet, dry;
    };
    // From 0 up, Multiband and DynEq fit wet = min(1, 2(1 - x)) and dry = min(1, 2x), so both are
    // full at 0.5 and 0.75 gives 0.5 and 1. Sidechain is a plain crossfade of 1 - x and x. At -1
    // the wet part is gone and the dry part is inverted in all functions listed for it.
    const Case cases[] = {
        {kMultiband, 0.5, 1.0, 1.0},  {kDynEq, 0.5, 1.0, 1.0},    {kSidechain, 0.5, 0.5, 0.5},
        {kMultiband, -1.0, 0.0, -1.0}, {kSidechain, -1.0, 0.0, -1.0},
        {kDynEq, 0.0, 1.0, 0.0},       {kDynEq, 0.75, 0.5, 1.0},  {kSidechain, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        ModuleInputs in = defaults();
        in.filter_function = c.function;
        in.diff_mix = c.x;
        const ModuleCoeffs m = compute_module_coeffs(in);
        EXPECT_EQ(m.diff_wet_weight, c.wet) << int{c.function} << " " << c.x;
        EXPECT_EQ(m.diff_dry_weight, c.dry) << int{c.function} << " " << c.x;
    }
}

TEST(ModuleCoeffsTest, NonFiniteInputsPropagateWithoutFailing) {
    ModuleInputs in = defaults();
    in.threshold_db = std::nan("");
    in.input_gain_db = std::numeric_limits<double>::infinity();
    const ModuleCoeffs c = compute_module_coeffs(in);
    EXPECT_TRUE(std::isnan(c.threshold_db));
    // Auto makeup is computed from the threshold, so the NaN must appear here too.
    EXPECT_TRUE(std::isnan(c.makeup_db));
    EXPECT_TRUE(std::isinf(c.input_gain));
    // The slope depends on ratio and polarity alone, so bad values in other inputs must leave it
    // intact.
    EXPECT_EQ(c.slope, ratio_slope(0.75, false));
}

// An update from the last inputs, told which ones may have changed (or all), gives the
// record a full rebuild gives, bit for bit: for each smoothed input and the cutoff
// alone, for several at once, and for mode changes under a full update.
TEST(ModuleCoeffsTest, UpdatesMatchAFullRebuildBitForBit) {
    ModuleInputs base;
    base.oversampled_rate = 192000.0;
    base.input_gain_db = 2.5;
    base.rms_time_ms = 12.0;
    base.feed_mix = 0.8;
    base.threshold_db = -24.0;
    base.ratio = 0.6;
    base.soft_knee_db = 18.0;
    base.auto_knee_smooth_s = 0.4;
    base.attack_ms = 3.0;
    base.release_ms = 120.0;
    base.auto_attack = 0.3;
    base.auto_release = 0.5;
    base.output_gain_db = 6.0;
    base.warm_gain_db = 3.0;
    base.diff_mix = 0.25;
    base.wet_gain_db = -6.0;
    base.filter_cutoff_hz = 900.0;
    // Auto makeup ties the makeup to threshold, ratio and output gain at once, so a change to one
    // of them must refresh more than its own field.
    base.output_gain_mode = kAutoMakeup;
    base.attack_mode = kActive;
    base.release_mode = kTimesTen;
    base.downward = true;
    base.compress = true;
    // Pairs an input, as a pointer to member, with the bit that announces its change.
    struct Field {
        double ModuleInputs::*field;
        std::uint32_t bit;
    };
    const Field fields[] = {
        {&ModuleInputs::input_gain_db, kInputGainBit},   {&ModuleInputs::rms_time_ms, kRmsTimeBit},
        {&ModuleInputs::feed_mix, kFeedMixBit},          {&ModuleInputs::threshold_db, kThresholdBit},
        {&ModuleInputs::ratio, kRatioBit},               {&ModuleInputs::soft_knee_db, kKneeBit},
        {&ModuleInputs::auto_knee_smooth_s, kAutoKneeTimeBit}, {&ModuleInputs::attack_ms, kAttackBit},
        {&ModuleInputs::release_ms, kReleaseBit},        {&ModuleInputs::auto_attack, kAutoAttackBit},
        {&ModuleInputs::auto_release, kAutoReleaseBit},  {&ModuleInputs::output_gain_db, kOutputGainBit},
        {&ModuleInputs::warm_gain_db, kWarmGainBit},     {&ModuleInputs::diff_mix, kDiffMixBit},
        {&ModuleInputs::wet_gain_db, kWetGainBit},       {&ModuleInputs::filter_cutoff_hz, kCutoffBit},
    };
    // The doubles from input_gain up to the mode bytes, compared as bytes.
    constexpr std::size_t kValueBytes = offsetof(ModuleCoeffs, filter_function);
    for (const Field& f : fields) {
        // The masks are the exact bit, the bit with two more inputs announced, and everything.
        for (const std::uint32_t may_change : {f.bit, f.bit | kThresholdBit | kInputGainBit, kAllCoeffInputs}) {
            // The update starts from a record that matches the previous inputs, so it is rebuilt
            // from base for each mask.
            ModuleCoeffs c = compute_module_coeffs(base);
            ModuleInputs next = base;
            next.*f.field = next.*f.field * 0.5 + 0.125;
            // With the exact bit, no other input may differ, since the update was not told of it.
            // The wider masks announce threshold and input gain, so both can be changed as well.
            if (may_change != f.bit) {
                next.threshold_db = -30.5;
                next.input_gain_db = -1.25;
            }
            // The next inputs come before the previous ones.
            update_module_coeffs(c, next, base, may_change);
            const ModuleCoeffs want = compute_module_coeffs(next);
            EXPECT_EQ(std::memcmp(&c.input_gain, &want.input_gain, kValueBytes), 0)
                << f.bit << " " << may_change;
            EXPECT_EQ(c.meter_slope, want.meter_slope);
        }
    }
    // A full update also follows the modes and the rate.
    ModuleCoeffs c = compute_module_coeffs(base);
    ModuleInputs next = base;
    // The rate enters the filter, RMS and auto knee coefficients, so all three have to follow even
    // though their own inputs are unchanged.
    next.oversampled_rate = 48000.0;
    next.negative = true;
    next.filter_function = kSidechain;
    next.attack_mode = kBypass;
    next.compress = false;
    // No mask is passed, which asks for a full update; none of the bits in the table above stands
    // for the rate or a mode.
    update_module_coeffs(c, next, base);
    const ModuleCoeffs want = compute_module_coeffs(next);
    EXPECT_EQ(std::memcmp(&c.input_gain, &want.input_gain, kValueBytes), 0);
    // The byte comparison ends where filter_function begins, so the changed modes are checked one
    // by one.
    EXPECT_EQ(c.filter_function, want.filter_function);
    EXPECT_EQ(c.attack_mode, want.attack_mode);
    EXPECT_EQ(c.compress, want.compress);
    EXPECT_EQ(c.meter_slope, want.meter_slope);
}

}  // namespace
}  // namespace parvolent::engine
