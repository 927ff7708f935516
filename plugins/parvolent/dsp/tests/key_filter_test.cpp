/*
 * Checks the path from a raw input and key sample to the signals the rest of a module uses: DC
 * blocking, input gain, soft clip, the mix of input and key for the detector, and the filter with
 * its routing. Separate tests cover the cutoff, which is first set up from note or frequency and
 * then modulated. The filter and DC blocker carry state between samples, so a test either starts a
 * new state or runs one sequence through it in order. The last test holds the two-module version
 * to the exact bits of the single-module one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "plugins/parvolent/dsp/key_filter.hpp"

namespace parvolent::engine {
namespace {

TEST(SoftClipTest, Segments) {
    struct Case {
        double in;
        double out;
        double tol;
    };
    // Up to 1.15 the clip is the identity, so those rows allow no error. The middle rows fit x -
    // (x - 1.15)^2 / 0.9, and from 1.45 on a line of slope 1/3 continues from 1.35: 1.35 + 2.55 /
    // 3 = 2.2 for an input of 4. Negative inputs mirror this.
    const Case cases[] = {
        {0.5, 0.5, 0.0},     {1.15, 1.15, 0.0},   {1.2, 1.19722, 5e-6}, {1.44, 1.34656, 5e-6},
        {1.45, 1.35, 1e-15}, {4.0, 2.2, 1e-15},   {-4.0, -2.2, 1e-15},  {-1.2, -1.19722, 5e-6},
        {0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(soft_clip(c.in), c.out, c.tol) << c.in;
    EXPECT_TRUE(std::isnan(soft_clip(std::nan(""))));
    // The table cannot tell -0.0 from 0.0, so the sign is checked by its bit.
    EXPECT_TRUE(std::signbit(soft_clip(-0.0)));
}

TEST(SoftClipTest, SegmentsJoinInValueAndSlope) {
    const double h = 1e-7;
    for (double at : {1.15, 1.45}) {
        // The two points are 2e-7 apart and the slope is at most 1, so a continuous curve stays
        // within 3e-7.
        EXPECT_NEAR(soft_clip(at - h), soft_clip(at + h), 3e-7) << at;
        // Each difference quotient lies wholly on one side of the join. A straight jump from slope
        // 1 to 1/3 would miss the 1e-5 tolerance by far, while the bend of the middle piece over
        // this distance stays well inside it.
        const double below = (soft_clip(at - h) - soft_clip(at - 2 * h)) / h;
        const double above = (soft_clip(at + 2 * h) - soft_clip(at + h)) / h;
        EXPECT_NEAR(below, above, 1e-5) << at;
    }
    // Both points are past 1.45, so a step of 1 at the input gives 1/3 at the output.
    EXPECT_NEAR((soft_clip(3.0) - soft_clip(2.0)), 1.0 / 3.0, 1e-12);
}

// The defaults give a detector that hears only the input, at unity gain. The gain is a linear
// factor, not dB, and fields not set here stay zero.
ModuleCoeffs coeffs(std::uint8_t function, std::uint8_t response, double q, double feed = 1.0,
                    double gain = 1.0) {
    ModuleCoeffs c{};
    c.input_gain = gain;
    c.feed_mix = feed;
    c.filter_coeff = q;
    c.filter_function = function;
    c.filter_response = response;
    return c;
}

TEST(KeyConditioningTest, DcBlockerDecaysWithOneTenthSecondTimeConstant) {
    const double fs = 48000.0;
    const double a = dc_blocker_coeff(fs);
    EXPECT_EQ(a, std::exp(-10.002831009029903 / fs));
    KeyFilterState st;
    // Sidechain leaves the band unfiltered, and a constant of 1.0 is under the clip's knee, so the
    // band shows the DC blocker alone.
    const ModuleCoeffs c = coeffs(kSidechain, kHighpass, 0.0);
    double out = 0.0;
    const int n = 4800;  // 0.1 s
    for (int i = 0; i < n; ++i) out = condition_sample(st, c, 1.0, 0.0, a, false).band;
    // The first sample of the step already comes out as a, not 1, so after n samples the output is
    // a to the power n.
    EXPECT_NEAR(out, std::pow(a, n), 1e-12);
    EXPECT_NEAR(out, std::exp(-1.0), 2e-3);  // tau = 1 / (2 pi 1.592) s

    // "On" passes the constant and holds both states at 0.
    const ConditionedSample on = condition_sample(st, c, 1.0, 0.5, a, true);
    EXPECT_EQ(on.band, 1.0);
    EXPECT_EQ(st.dc_input, 0.0);
    EXPECT_EQ(st.dc_key, 0.0);
}

TEST(KeyConditioningTest, GainClipAndExcess) {
    KeyFilterState st;
    const ModuleCoeffs c = coeffs(kSidechain, kHighpass, 0.0, 1.0, 2.0);
    // The gain comes before the clip: 2.0 x 2.0 = 4.0 is clipped to 2.2, and the excess reports
    // the 1.8 that was taken off.
    const ConditionedSample s = condition_sample(st, c, 2.0, 0.0, 0.0, true);
    EXPECT_EQ(s.band, 2.2);  // 4.0 after the gain, clipped
    EXPECT_EQ(s.dry, 2.2);
    EXPECT_NEAR(s.clip_excess, 1.8, 1e-15);
}

TEST(KeyConditioningTest, FeedMixChoosesWhatTheDetectorHears) {
    // With q = 0 and Lowpass the detector signal is the feed itself.
    for (double feed : {0.0, 0.25, 1.0}) {
        KeyFilterState st;
        const ModuleCoeffs c = coeffs(kSidechain, kLowpass, 0.0, feed);
        const ConditionedSample s = condition_sample(st, c, 0.5, -0.8, 0.0, true);
        // The key gets the share 1 - feed and the input the share feed. At 0.25 that is -0.6 +
        // 0.125 = -0.475.
        EXPECT_DOUBLE_EQ(s.detector, -0.8 * (1.0 - feed) + 0.5 * feed) << feed;
        // The key never reaches the audio path.
        EXPECT_EQ(s.band, 0.5);
    }
}

TEST(KeyConditioningTest, FilterResponsesFromOneStep) {
    // From zero states with d = 1: s1 = 1 - q, h = q, s2 = q - q^2.
    const double q = 0.3;
    // For q = 0.3 the responses are 0.3, 0.21 and 0.7. The highpass is the input less the lowpass
    // state, and the bandpass is that highpass smoothed once more with the same coefficient: 0.7 x
    // 0.3.
    const struct {
        std::uint8_t response;
        double f;
    } cases[] = {{kHighpass, q}, {kBandpass, q - q * q}, {kLowpass, 1.0 - q}};
    for (const auto& c : cases) {
        // A new state for each response keeps the one-step values valid.
        KeyFilterState st;
        const ConditionedSample s =
            condition_sample(st, coeffs(kSidechain, c.response, q), 1.0, 0.0, 0.0, true);
        EXPECT_DOUBLE_EQ(s.detector, c.f) << int{c.response};
        // Both states run whatever the response.
        EXPECT_DOUBLE_EQ(st.lowpass, 1.0 - q);
        EXPECT_DOUBLE_EQ(st.bandpass, q - q * q);
    }
}

TEST(KeyConditioningTest, FilterFunctionRouting) {
    // One-pole coefficient for a 1 kHz cutoff at 48 kHz.
    const double q = std::exp(-6.283185307179586 * 1000.0 / 48000.0);
    for (std::uint8_t function : {kMultiband, kDynEq, kSidechain}) {
        KeyFilterState st;
        // The feed mix of 1 sends the input alone to the detector. That is why the band and the
        // detector can be equal in the two functions that filter the audio.
        const ModuleCoeffs c = coeffs(function, kBandpass, q);
        for (int i = 0; i < 200; ++i) {
            // The amplitude of 1.3 goes past 1.15, so the peaks are bent by the clip and the dry
            // signal can be told from the raw input.
            const double x = 1.3 * std::sin(0.05 * i);
            const ConditionedSample s = condition_sample(st, c, x, 0.0, 0.0, true);
            const double clipped = soft_clip(x);
            switch (function) {
                case kMultiband:
                    EXPECT_EQ(s.band, s.detector);
                    // Multiband splits the clipped signal in two, and the parts must add up to it
                    // again; the subtraction and addition may round, hence the tolerance.
                    EXPECT_NEAR(s.band + s.dry, clipped, 1e-15);
                    break;
                case kDynEq:
                    EXPECT_EQ(s.band, s.detector);
                    // Here the dry part stays the whole clipped signal instead of the remainder.
                    EXPECT_EQ(s.dry, clipped);
                    break;
                default:
                    EXPECT_EQ(s.band, clipped);
                    EXPECT_EQ(s.dry, clipped);
                    // At i = 0 the sine is 0, so filtered and unfiltered signals are equal and the
                    // inequality would not hold.
                    if (i > 0) {
                        EXPECT_NE(s.detector, clipped);  // the filter shapes the detector only
                    }
                    break;
            }
        }
    }
}

TEST(FilterCutoffTest, BaseCutoff) {
    struct Case {
        const char* name;
        bool track;
        std::uint32_t note;
        double tuning, freq, offset;
        double base;
    };
    // Index 57 is A4 and takes the tuning frequency itself; tracked rows ignore the free frequency
    // of 1000. The offset is in semitones, so 12 doubles the cutoff. The result is held to 20 Hz
    // to 20 kHz: 15000 x 2 becomes 20000.
    const Case cases[] = {
        {"A4 tracked", true, 57, 440.0, 1000.0, 0.0, 440.0},
        {"tracked, note-on 72", true, 57, 440.0, 1000.0, 12.0, 880.0},
        {"A5 tracked", true, 69, 432.0, 1000.0, 0.0, 864.0},
        {"index above 123 is 0 (below 20 Hz)", true, 124, 440.0, 1000.0, 0.0, 20.0},
        {"free", false, 57, 440.0, 1000.0, 0.0, 1000.0},
        {"free, note-on 72", false, 57, 440.0, 1000.0, 12.0, 2000.0},
        {"free, note-on 48", false, 57, 440.0, 1000.0, -12.0, 500.0},
        {"clamped high", false, 0, 440.0, 15000.0, 12.0, 20000.0},
        {"clamped low", false, 0, 440.0, 20.0, -1.0, 20.0},
    };
    for (const Case& c : cases) {
        const CutoffSetup s = setup_filter_cutoff(c.track, c.note, c.tuning, c.freq, c.offset, 0, 0.0);
        EXPECT_NEAR(s.base_hz, c.base, 1e-9) << c.name;
        EXPECT_TRUE(s.unmodulated) << c.name;
        // Mode 0 must return the base exactly, even with full telemetry.
        EXPECT_EQ(modulated_cutoff(s, 1.0), s.base_hz) << c.name;
    }
}

TEST(FilterCutoffTest, Modulation) {
    struct Case {
        const char* name;
        double base;
        std::uint32_t mode;
        double percent, telemetry;
        double cutoff;
    };
    // The cutoff is base x 1000^(percent / 100 x telemetry), clamped afterwards. For 100 Hz at
    // +100 % and telemetry 0.5 the factor is 31.62, which gives 3162 Hz.
    const Case cases[] = {
        {"+100 % x1000", 15.0, 3, 100.0, 1.0, 20000.0},   // base floors at 20, x1000 capped
        {"+100 % half", 100.0, 4, 100.0, 0.5, 3162.2776601683795},
        {"-100 % full", 1000.0, 2, -100.0, 1.0, 20.0},   // 1 Hz floored
        {"-50 % full", 1000.0, 5, -50.0, 1.0, 31.622776601683793},
        {"Manual reads 0", 1000.0, 1, 100.0, 0.7, 1000.0},
    };
    for (const Case& c : cases) {
        const CutoffSetup s = setup_filter_cutoff(false, 0, 440.0, c.base, 0.0, c.mode, c.percent);
        EXPECT_FALSE(s.unmodulated) << c.name;
        // The zero for mode 1 is supplied here, not by modulated_cutoff. With the row's 0.7 the
        // cutoff would run up to the 20 kHz clamp.
        const double m = c.mode == 1 ? 0.0 : c.telemetry;
        EXPECT_NEAR(modulated_cutoff(s, m), c.cutoff, 1e-9 * c.cutoff) << c.name;
    }
    // "Off", an index of 6 or more, and a depth below 1e-6 % leave the cutoff alone.
    EXPECT_TRUE(setup_filter_cutoff(false, 0, 440.0, 500.0, 0.0, 0, 100.0).unmodulated);
    EXPECT_TRUE(setup_filter_cutoff(false, 0, 440.0, 500.0, 0.0, 6, 100.0).unmodulated);
    EXPECT_TRUE(setup_filter_cutoff(false, 0, 440.0, 500.0, 0.0, 2, 5e-7).unmodulated);
}

// The engine conditions both modules together; each must get exactly the bits of
// condition_sample, for every Filter Function and Response on either side, with the
// DC blockers on and off, through all three pieces of the input clip.
TEST(KeyConditioningTest, PairGivesEachModuleItsOwnBits) {
    std::mt19937 rng(3);
    // After the gains of 1.3 and 0.8 the inputs reach about 3.25 and 2.0, enough to enter the last
    // piece of the clip on both sides.
    std::uniform_real_distribution<double> sig(-2.5, 2.5);
    // A byte comparison tells -0.0 from 0.0 and accepts NaNs with equal bits, neither of which ==
    // does.
    auto same = [](const ConditionedSample& x, const ConditionedSample& y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    const double dc = std::exp(-10.002831009029903 / 96000.0);
    for (std::uint8_t fn = 0; fn < 3; ++fn) {
        for (std::uint8_t resp = 0; resp < 3; ++resp) {
            for (bool coupled : {false, true}) {
                const ModuleCoeffs ca = coeffs(fn, resp, 0.9, 0.7, 1.3);
                // The offsets modulo 3 give B a function and a response that always differ from
                // A's, so settings swapped between the modules would show.
                const ModuleCoeffs cb = coeffs(static_cast<std::uint8_t>((fn + 1) % 3),
                                               static_cast<std::uint8_t>((resp + 2) % 3), 0.5, 0.2, 0.8);
                // The pair and the reference each keep their own states over the whole run, so an
                // error in a state carries into later samples.
                KeyFilterState pa, pb, ra, rb;
                for (int i = 0; i < 500; ++i) {
                    // The NaN key waits for the last sample, because it could stay in B's states
                    // and hide everything after it. A must be unaffected by it.
                    double x_a = sig(rng), k_a = sig(rng), x_b = sig(rng), k_b = i == 499 ? std::nan("") : sig(rng);
                    if (i == 250) x_a = x_b = -0.0;  // both lanes below the knee: the sign must survive
                    // Only A is forced to zero here, so B can be in another piece of the clip at
                    // the same time.
                    if (i == 251) x_a = -0.0;
                    ConditionedSample oa, ob;
                    condition_pair(pa, ca, pb, cb, x_a, k_a, x_b, k_b, dc, coupled, oa, ob);
                    const ConditionedSample ea = condition_sample(ra, ca, x_a, k_a, dc, coupled);
                    const ConditionedSample eb = condition_sample(rb, cb, x_b, k_b, dc, coupled);
                    ASSERT_TRUE(same(oa, ea)) << int(fn) << int(resp) << coupled << " A " << i;
                    ASSERT_TRUE(same(ob, eb)) << int(fn) << int(resp) << coupled << " B " << i;
                    // States are compared after every sample, which catches a difference before it
                    // reaches an output.
                    ASSERT_EQ(std::memcmp(&pa, &ra, sizeof pa), 0);
                    ASSERT_EQ(std::memcmp(&pb, &rb, sizeof pb), 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
