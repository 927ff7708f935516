/*
 * Drives the output stage one sample at a time and compares the results with closed-form values. A
 * call takes the state, coefficients, blocker settings and VCA gain, then the undelayed, delayed
 * and dry samples in that order. The gained signal may be blended with a tanh curve, is limited,
 * then scaled by the wet gain and selected or mixed against the dry signal. The blockers live in
 * the state between calls, so cases that must not affect each other start from a fresh one.
 */
#include "plugins/parvolent/dsp/output_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace parvolent::engine {
namespace {

// Unity VCA, clean, wet only, blockers bypassed: the stage is the limiter and fader.
OutputCoeffs plain_wet(double w) {
    OutputCoeffs c;
    c.warm_blend = 0.0;
    c.wet_gain = w;
    c.diff_mix_mode = 2;
    return c;
}

// An out-of-range blend falls back to the value for blend 0, as {1, 7} shows with 0.5, and mode 9
// gives the same 1.0 as mode 0.
TEST(EngineOutputStage, WarmBlendTable) {
    struct Case { std::uint32_t mode, blend; double k; };
    const Case cases[] = {
        {0, 0, 1.0}, {0, 2, 1.0}, {1, 0, 0.5}, {1, 1, 0.25}, {1, 2, 0.1},
        {1, 7, 0.5}, {2, 1, 0.0}, {9, 0, 1.0},
    };
    for (const Case& c : cases) EXPECT_EQ(warm_blend_factor(c.mode, c.blend), c.k) << c.mode << "/" << c.blend;
}

TEST(EngineOutputStage, UnityGainPassesSignalsUpToFullScaleAndLimitsAbove) {
    // The offset from 1 is far above the tolerance of EXPECT_DOUBLE_EQ, so a stage that left out
    // the wet gain would fail.
    const double w = 1.0 - 2.5e-10;
    const OutputCallSettings coupled{0.9, true};
    // Above 1 the magnitude becomes 1 + tanh(|x| - 1): 2.0 gives about 1.7616 and an excess of
    // 0.2384. The excess keeps the input's sign and is taken before the wet gain.
    struct Case { double x; double out; double excess; };
    const Case cases[] = {
        {0.5, w * 0.5, 0.0},
        {-1.0, -w, 0.0},
        {2.0, w * (1.0 + std::tanh(1.0)), 2.0 - (1.0 + std::tanh(1.0))},
        {-2.0, -w * (1.0 + std::tanh(1.0)), -2.0 + (1.0 + std::tanh(1.0))},
    };
    for (const Case& c : cases) {
        OutputState s;
        const OutputSample r = output_module(s, plain_wet(w), coupled, 1.0, c.x, c.x, c.x);
        EXPECT_DOUBLE_EQ(r.out, c.out) << c.x;
        EXPECT_DOUBLE_EQ(r.limiter_excess, c.excess) << c.x;
        EXPECT_EQ(s.wet_delayed, s.wet_undelayed);
    }
    EXPECT_NEAR(w * (1.0 + std::tanh(1.0)), 1.7616, 1e-4);
    OutputState s;
    // The limiter must let a NaN through instead of turning it into a plausible level.
    EXPECT_TRUE(std::isnan(output_module(s, plain_wet(w), coupled, 1.0, NAN, NAN, 0.0).out));
}

TEST(EngineOutputStage, WarmSaturatesByItsBlend) {
    OutputCoeffs c = plain_wet(1.0);
    c.warm_blend = 0.25;
    c.warm_drive = 2.0;
    OutputState s;
    const OutputSample r = output_module(s, c, {0.0, true}, 0.5, 0.8, 0.8, 0.0);
    // The VCA gives 0.5 * 0.8 = 0.4, and the blend weights the tanh curve by 0.25 and the straight
    // signal by 0.75, about 0.466.
    EXPECT_DOUBLE_EQ(r.out, 0.25 * std::tanh(2.0 * 0.4) + 0.75 * 0.4);
}

TEST(EngineOutputStage, DcBlockersRemoveAnOffsetAndCouplingClearsThem) {
    const double rate = 48000.0;
    const OutputCallSettings blocking{std::exp(-10.002831009029903 / rate), false};
    OutputCoeffs c = plain_wet(1.0);
    c.diff_mix_mode = 0;  // the dry signal passes exactly one blocker
    OutputState s;
    OutputSample r;
    // After one time constant (0.1 s) a first-order high-pass leaves e^-1 of a step.
    const int tau = static_cast<int>(rate / 10.002831009029903);
    for (int i = 0; i < tau; ++i) r = output_module(s, c, blocking, 1.0, 0.25, 0.25, 0.25);
    EXPECT_NEAR(r.out, 0.25 * std::exp(-1.0), 1e-4);
    for (int i = 0; i < 20 * tau; ++i) r = output_module(s, c, blocking, 1.0, 0.25, 0.25, 0.25);
    EXPECT_NEAR(r.out, 0.0, 1e-6);
    // The VCA blocker has run although the dry signal was selected, so the zero checks below prove
    // a real clearing.
    EXPECT_NE(s.dc_vca, 0.0);

    r = output_module(s, c, {blocking.dc_coeff, true}, 1.0, 0.25, 0.25, 0.25);
    EXPECT_DOUBLE_EQ(r.out, 0.25);
    EXPECT_EQ(s.dc_vca, 0.0);
    EXPECT_EQ(s.dc_vca_undelayed, 0.0);
    EXPECT_EQ(s.dc_dry, 0.0);
    EXPECT_EQ(s.dc_mix, 0.0);
    EXPECT_EQ(s.dc_wet, 0.0);
}

TEST(EngineOutputStage, DiffMixModeChoosesDryMixOrWet) {
    OutputCoeffs c = plain_wet(1.0);
    c.dry_weight = -1.0;
    c.wet_weight = 0.5;
    // Wet is 2.0 * 0.2 = 0.4, so Mix comes to -0.3 + 0.2 = -0.1.
    const double want[] = {0.3, -0.3 + 0.5 * 0.4, 0.4, 0.3};  // Dry, Mix, Wet, out of range = Dry
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        c.diff_mix_mode = mode;
        OutputState s;
        EXPECT_DOUBLE_EQ(output_module(s, c, {0.0, true}, 2.0, 0.2, 0.2, 0.3).out, want[mode]) << int(mode);
    }
}

TEST(EngineOutputStage, UndelayedPathFeedsTheKeyWhileTheOutputIsDelayed) {
    OutputState s;
    const OutputSample r = output_module(s, plain_wet(1.0), {0.0, true}, 0.5, 0.8, 0.0, 0.0);
    EXPECT_EQ(r.out, 0.0);
    EXPECT_EQ(s.wet_delayed, 0.0);
    EXPECT_DOUBLE_EQ(s.wet_undelayed, 0.4);
}

TEST(EngineOutputStage, SumDiffRoundTripsTheChannels) {
    const double pairs[][2] = {{0.1, 0.3}, {-1.0, 1.0}, {0.7071, 0.25}, {0.5, 0.5}};
    for (const auto& p : pairs) {
        const StereoPair e = sum_diff_encode(p[0], p[1]);
        const StereoPair d = sum_diff_decode(e.a, e.b);
        EXPECT_DOUBLE_EQ(d.a, p[0]);
        EXPECT_DOUBLE_EQ(d.b, p[1]);
    }
}

}  // namespace
}  // namespace parvolent::engine
