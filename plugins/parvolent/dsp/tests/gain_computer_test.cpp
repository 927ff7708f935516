/*
 * Compares the gain computer with closed-form compressor curves written out in each test and with
 * points worked by hand. One helper fills a zeroed coefficient record from user-level settings,
 * and another runs a single level through a newly made state, so those results do not depend on
 * earlier levels. The auto knee tests instead keep one state across calls, because the knee width
 * of a call comes from the follower value the call before it left behind. Gains are signed changes
 * in dB to be added to the level, while the reduction is their magnitude.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/parvolent/dsp/gain_computer.hpp"

namespace parvolent::engine {
namespace {

// Ratio goes through ratio_slope, so the record holds the converted slope: 0.75 becomes 1 / 0.251,
// about 3.984. The knee is kept as a fraction of 60 dB, and the default auto_coeff of 0 gives the
// follower no memory.
ModuleCoeffs make(double threshold, double ratio, bool negative, std::uint8_t knee,
                  double soft_knee_db, bool downward, bool compress, double auto_coeff = 0.0) {
    ModuleCoeffs c{};
    c.threshold_db = threshold;
    c.slope = ratio_slope(ratio, negative);
    c.knee_fraction = soft_knee_db / 60.0;
    c.auto_knee_coeff = auto_coeff;
    c.knee_mode = knee;
    c.downward = downward ? 1 : 0;
    c.compress = compress ? 1 : 0;
    return c;
}

// The new state starts the auto knee follower at its initial value, which makes each level an
// independent point of the static curve.
GainComputerOutput fresh(const ModuleCoeffs& c, double level) {
    GainComputerState st;
    return compute_gain(st, c, prepare_gain_computer(c), level);
}

TEST(GainComputerTest, DownwardCompressionMatchesTextbookHardKnee) {
    const ModuleCoeffs c = make(-30.0, 0.75, false, kHardKnee, 0.0, true, true);
    // This is the converted slope, not the 0.75 setting. At -20 dB the output is -30 + 10 x 0.251
    // = -27.49 dB, hence a gain of -7.49 dB.
    const double ratio = c.slope;
    for (double level = -80.0; level <= 6.0; level += 0.5) {
        // Output level = T + (L - T) / ratio above the threshold, L below it.
        const double out = level > -30.0 ? -30.0 + (level + 30.0) / ratio : level;
        EXPECT_NEAR(level + fresh(c, level).gain, out, 1e-12) << level;
    }
    EXPECT_NEAR(fresh(c, -20.0).reduction, 7.49, 1e-12);
    EXPECT_NEAR(fresh(c, -20.0).gain, -7.49, 1e-12);
    // Below a hard knee the result must be exactly zero, so no tolerance is given.
    EXPECT_EQ(fresh(c, -40.0).reduction, 0.0);
}

TEST(GainComputerTest, DownwardCompressionMatchesTextbookQuadraticSoftKnee) {
    // Soft Knee 24 dB at -30 dB: W = -2T x 24/60 = 24 dB.
    const ModuleCoeffs c = make(-30.0, 0.75, false, kSoftKnee, 24.0, true, true);
    const double ratio = c.slope;
    const double t = -30.0;
    const double w = 24.0;
    EXPECT_EQ(fresh(c, t).knee_width, w);
    for (double level = -80.0; level <= 6.0; level += 0.25) {
        double out;
        // With T = -30 and W = 24 the knee spans -42 to -18 dB. At the threshold k is 12, so the
        // gain is -0.749 x 144 / 48 = -2.247 dB.
        if (2.0 * (level - t) < -w) {
            out = level;
        } else if (2.0 * std::fabs(level - t) <= w) {
            const double k = level - t + w / 2.0;
            out = level + (1.0 / ratio - 1.0) * k * k / (2.0 * w);
        } else {
            // The pieces meet at the upper edge: at -18 dB both this line and the quadratic give
            // -26.988 dB.
            out = t + (level - t) / ratio;
        }
        EXPECT_NEAR(level + fresh(c, level).gain, out, 1e-12) << level;
    }
}

// Inside the knee the points follow (x + W/2)^2 / (2W). For W = 48 that is 0 at x = -24 and 24 at
// x = 24, so the curve meets both straight parts.
TEST(GainComputerTest, KneeCurvePoints) {
    EXPECT_EQ(knee_curve(0.0, 48.0), 6.0);  // W / 8
    EXPECT_EQ(knee_curve(-24.0, 48.0), 0.0);
    EXPECT_EQ(knee_curve(-30.0, 48.0), 0.0);
    EXPECT_EQ(knee_curve(24.0, 48.0), 24.0);
    EXPECT_EQ(knee_curve(30.0, 48.0), 30.0);
    // A width of 0 must fall back to the plain ramp max(x, 0) rather than divide by the width.
    EXPECT_EQ(knee_curve(5.0, 0.0), 5.0);
    EXPECT_EQ(knee_curve(-5.0, 0.0), 0.0);
}

TEST(GainComputerTest, DirectionsAtAFewPoints) {
    const double r749 = 10.0 * (0.75 - 0.001);  // 10 dB past the threshold at Ratio 0.75
    struct Case {
        const char* name;
        bool downward, compress;
        double level;
        double gain;
    };
    // Levels lie 10 dB on either side of the -30 dB threshold. Downward compression and upward
    // expansion act above it, the other two below it; downward modes cut and upward modes boost.
    const Case cases[] = {
        {"downward compress above", true, true, -20.0, -r749},
        {"downward compress below", true, true, -40.0, 0.0},
        {"downward expand below", true, false, -40.0, -r749},
        {"downward expand above", true, false, -20.0, 0.0},
        {"upward compress below", false, true, -40.0, r749},
        {"upward compress above", false, true, -20.0, 0.0},
        {"upward expand above", false, false, -20.0, r749},
        {"upward expand below", false, false, -40.0, 0.0},
    };
    for (const Case& k : cases) {
        const ModuleCoeffs c = make(-30.0, 0.75, false, kHardKnee, 0.0, k.downward, k.compress);
        const GainComputerOutput o = fresh(c, k.level);
        EXPECT_NEAR(o.gain, k.gain, 1e-12) << k.name;
        EXPECT_NEAR(o.reduction, std::fabs(k.gain), 1e-12) << k.name;
    }
}

TEST(GainComputerTest, NegativePolarityOvershootsTheThreshold) {
    // Ratio 0.5 "Negative": R = y (1 + 0.5); 10 dB over ends 5 dB under the threshold.
    const ModuleCoeffs c = make(-30.0, 0.5, true, kHardKnee, 0.0, true, true);
    const GainComputerOutput o = fresh(c, -20.0);
    // Ratio 0.5 with Negative has slope -2, so the factor 1 - 1/slope is 1.5 and 10 dB over gives
    // 15 dB.
    EXPECT_DOUBLE_EQ(o.reduction, 15.0);
    EXPECT_DOUBLE_EQ(-20.0 + o.gain, -35.0);
    // Upward expansion with Negative boosts the same way.
    const ModuleCoeffs up = make(-30.0, 0.5, true, kHardKnee, 0.0, false, false);
    EXPECT_DOUBLE_EQ(fresh(up, -20.0).gain, 15.0);
}

TEST(GainComputerTest, RatioZeroAndThresholdZeroEdges) {
    const ModuleCoeffs flat = make(-30.0, 0.0, false, kHardKnee, 0.0, true, true);
    // The slope for ratio 0 is one rounding step above 1, so up to 50 dB over the threshold leaves
    // a tiny residue and the check needs a tolerance.
    for (double level : {-10.0, 0.0, 20.0}) EXPECT_NEAR(fresh(flat, level).reduction, 0.0, 1e-12);
    // At 0 dB threshold the soft knee has no width.
    const ModuleCoeffs zero = make(0.0, 0.75, false, kSoftKnee, 24.0, true, true);
    const ModuleCoeffs hard = make(0.0, 0.75, false, kHardKnee, 24.0, true, true);
    EXPECT_EQ(fresh(zero, 0.0).knee_width, 0.0);
    for (double level : {-1.0, 0.0, 1.0, 10.0}) {
        EXPECT_EQ(fresh(zero, level).reduction, fresh(hard, level).reduction) << level;
    }
}

TEST(GainComputerTest, AutoKneeFollowsRecentReduction) {
    // q = 0: the follower takes each sample's -g at once.
    const ModuleCoeffs c = make(-30.0, 0.75, false, kAutoKnee, 30.0, true, true, 0.0);
    const GainComputerSetup s = prepare_gain_computer(c);
    GainComputerState st;
    const GainComputerOutput first = compute_gain(st, c, s, -20.0);
    // The width is read before the follower is updated; otherwise this first call would already
    // show a knee.
    EXPECT_EQ(first.knee_width, 0.0);  // nothing yet
    EXPECT_NEAR(st.auto_knee, 7.49, 1e-12);
    const GainComputerOutput second = compute_gain(st, c, s, -20.0);
    // Three times the follower, scaled by the knee fraction 30 / 60, gives 11.235 dB.
    EXPECT_NEAR(second.knee_width, 3.0 * 7.49 * 0.5, 1e-12);
    // Capped at -2T.
    st.auto_knee = 1000.0;
    // Uncapped, the width would be 3 x 1000 x 0.5 = 1500 dB; the cap is -2 x -30 = 60.
    EXPECT_EQ(compute_gain(st, c, s, -20.0).knee_width, 60.0);

    // Upward: the follower holds -R, and v = -a brings the width back positive.
    const ModuleCoeffs up = make(-30.0, 0.75, false, kAutoKnee, 30.0, false, false, 0.0);
    GainComputerState su;
    compute_gain(su, up, prepare_gain_computer(up), -20.0);
    EXPECT_NEAR(su.auto_knee, -7.49, 1e-12);
    EXPECT_NEAR(compute_gain(su, up, prepare_gain_computer(up), -20.0).knee_width, 11.235, 1e-12);

    // A NaN threshold leaves the width to the follower alone.
    ModuleCoeffs nan = c;
    nan.threshold_db = std::nan("");
    GainComputerState sn;
    sn.auto_knee = 2.0;
    // The cap would be NaN here and must not reach the width, which stays 3 x 2.0 x 0.5 = 3.
    EXPECT_EQ(compute_gain(sn, nan, prepare_gain_computer(nan), -20.0).knee_width, 3.0);
}

TEST(GainComputerTest, FollowerRunsInEveryKneeMode) {
    const double q = 0.9;
    const ModuleCoeffs c = make(-30.0, 0.75, false, kHardKnee, 0.0, true, true, q);
    GainComputerState st;
    st.auto_knee = 1.0;
    const GainComputerOutput o = compute_gain(st, c, prepare_gain_computer(c), -20.0);
    // The follower moves from its old value toward -gain, keeping the share q of the distance:
    // 7.49 + 0.9 x (1 - 7.49) = 1.649.
    EXPECT_DOUBLE_EQ(st.auto_knee, -o.gain + q * (1.0 + o.gain));
}

}  // namespace
}  // namespace parvolent::engine
