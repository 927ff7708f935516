/*
 * Checks the scalar halfband filters, from the coefficient sets up to whole cascades. The early
 * tests pin down values, stepping single allpass chains by hand or copying them out of a cascade
 * to replay its input. The later tests measure the response instead: steps and sines run through
 * many samples, and the result is judged once the start transient has faded. Filter state carries
 * over between calls, so each response case builds new cascades and sets their quality before the
 * first sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tolvane/dsp/halfband.hpp"

namespace tolvane::dsp {
namespace {

constexpr double kPi = 3.141592653589793;

TEST(HalfbandCoefficientsTest, QualitySetsAndFallback) {
    // References rather than copies, because the fallback is checked by address: an unknown index
    // must yield the same object as index 2, not just equal numbers.
    const HalfbandCoefficients& e = halfband_coefficients(0);
    const HalfbandCoefficients& s = halfband_coefficients(1);
    const HalfbandCoefficients& u = halfband_coefficients(2);
    EXPECT_EQ(e.sections, 3u);
    EXPECT_EQ(s.sections, 4u);
    EXPECT_EQ(u.sections, 5u);
    EXPECT_EQ(e.branch0[0], 0.06674646773288734);
    EXPECT_EQ(e.branch1[2], 0.9326692627099901);
    EXPECT_EQ(s.branch0[3], 0.8454124575611274);
    EXPECT_EQ(s.branch1[0], 0.14749577785172366);
    EXPECT_EQ(u.branch0[4], 0.875328621231853);
    EXPECT_EQ(u.branch1[4], 0.9580617608216608);
    // Anything but Economy and Standard is Ultra.
    EXPECT_EQ(&halfband_coefficients(3), &u);
    EXPECT_EQ(&halfband_coefficients(0xFFFFFFFFu), &u);
}

TEST(AllpassChainTest, FirstOrderSectionImpulseResponse) {
    // (a + z^-1) / (1 + a z^-1) has the impulse response a, 1 - a^2, -a (1 - a^2), ...
    AllpassChain c;
    c.n = 1;
    c.coefficients[0] = 0.5;
    // With a = 0.5 the outputs are 0.5, then 1 - 0.25 = 0.75, then -0.5 x 0.75 = -0.375. This
    // holds only if the section's state starts at zero.
    EXPECT_DOUBLE_EQ(c.process(1.0), 0.5);
    EXPECT_DOUBLE_EQ(c.process(0.0), 0.75);
    EXPECT_DOUBLE_EQ(c.process(0.0), -0.375);
    // Sections beyond n are never touched.
    EXPECT_EQ(c.states[1], 0.0);
}

TEST(HalfbandCascadeTest, DefaultIsStandardAndClearKeepsCoefficients) {
    HalfbandCascade c;
    for (const HalfbandStage& st : c.stages) {
        EXPECT_EQ(st.branch0.n, 4u);
        EXPECT_EQ(st.branch1.coefficients, halfband_coefficients(1).branch1);
    }
    double out[kMaxOversampling];
    // Six stages give 2^6 = 64 outputs and leave something in the states. On an untouched cascade
    // the zero checks below would pass even if clear() did nothing.
    c.upsample(1.0, 6, out);
    c.clear();
    for (const HalfbandStage& st : c.stages) {
        for (double v : st.branch0.states) EXPECT_EQ(v, 0.0);
        for (double v : st.branch1.states) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(st.branch0.coefficients, halfband_coefficients(1).branch0);
    }
}

TEST(HalfbandCascadeTest, QualityChangeKeepsStates) {
    HalfbandCascade c;
    double out[kMaxOversampling];
    for (int i = 0; i < 10; ++i) c.upsample(std::sin(0.3 * i), 3, out);
    const HalfbandCascade before = c;
    c.set_quality(2);
    for (std::size_t s = 0; s < kHalfbandStages; ++s) {
        EXPECT_EQ(c.stages[s].branch0.states, before.stages[s].branch0.states);
        EXPECT_EQ(c.stages[s].branch1.states, before.stages[s].branch1.states);
        // The new section count shows that set_quality() took effect, so the equal states do not
        // come from a call that did nothing.
        EXPECT_EQ(c.stages[s].branch0.n, 5u);
    }
}

TEST(HalfbandCascadeTest, FactorOneCopiesThroughWithoutStateChange) {
    HalfbandCascade c;
    double out[kMaxOversampling] = {};
    c.upsample(0.25, 0, out);
    EXPECT_EQ(out[0], 0.25);
    double in[1] = {-0.5};
    EXPECT_EQ(c.downsample(in, 0), -0.5);
    for (const HalfbandStage& st : c.stages) {
        for (double v : st.branch0.states) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(st.held, 0.0);
    }
}

TEST(HalfbandCascadeTest, FirstStageUpsamplesThroughBothBranches) {
    // Stage 0 with one host sample: the pair is (chain0(x), chain1(x)), branch 0 first.
    HalfbandCascade c;
    // Copied before the call, because upsample() advances the cascade's own chain states; the
    // copies still start from zero and can replay the input.
    AllpassChain b0 = c.stages[0].branch0;
    AllpassChain b1 = c.stages[0].branch1;
    double out[2];
    c.upsample(1.0, 1, out);
    EXPECT_EQ(out[0], b0.process(1.0));
    EXPECT_EQ(out[1], b1.process(1.0));
}

TEST(HalfbandCascadeTest, DownsampleHoldsBranchOneInputOneSample) {
    // Output j = 0.5 (chain0(x[2j]) + chain1(previous odd sample)).
    HalfbandCascade c;
    AllpassChain b0 = c.stages[0].branch0;
    AllpassChain b1 = c.stages[0].branch1;
    double first[2] = {1.0, 2.0};
    // The held sample starts at 0, so this pair feeds 1.0 to branch 0 and 0.0 to branch 1 while
    // 2.0 waits for the next call. The two chains share no state, so the order in which the
    // process() calls are evaluated does not matter.
    EXPECT_EQ(c.downsample(first, 1), 0.5 * (b0.process(1.0) + b1.process(0.0)));
    double second[2] = {3.0, 4.0};
    EXPECT_EQ(c.downsample(second, 1), 0.5 * (b0.process(3.0) + b1.process(2.0)));
}

struct RateCase {
    unsigned stages;
    std::uint32_t quality;
};

// Stage counts start at 1, since zero stages pass samples through and leave no response to
// measure.
std::vector<RateCase> all_rates() {
    std::vector<RateCase> cases;
    for (std::uint32_t q = 0; q < 3; ++q)
        for (unsigned k = 1; k <= kHalfbandStages; ++k) cases.push_back({k, q});
    return cases;
}

TEST(HalfbandResponseTest, DcStepPassesAtUnityBothWays) {
    for (const RateCase rc : all_rates()) {
        SCOPED_TRACE(testing::Message() << "stages " << rc.stages << " quality " << rc.quality);
        HalfbandCascade up;
        HalfbandCascade down;
        up.set_quality(rc.quality);
        down.set_quality(rc.quality);
        double buf[kMaxOversampling];
        double last = 0.0;
        const std::size_t n = std::size_t{1} << rc.stages;
        double worst_up = 0.0;
        for (int i = 0; i < 2000; ++i) {
            up.upsample(1.0, rc.stages, buf);
            // The first 1900 samples let the transient fade; the largest error is then taken over
            // the last 100.
            if (i >= 1900)
                for (std::size_t t = 0; t < n; ++t)
                    worst_up = std::max(worst_up, std::fabs(buf[t] - 1.0));
            last = down.downsample(buf, rc.stages);
        }
        EXPECT_LT(worst_up, 1e-9);
        EXPECT_NEAR(last, 1.0, 1e-9);
    }
}

// RMS over the last half of a run, after the filters settled.
double settled_rms(const std::vector<double>& v) {
    // A sine of amplitude 1 gives about sqrt(0.5), the reference used by the callers. v must not
    // be empty, or the mean would be 0 / 0.
    double acc = 0.0;
    const std::size_t from = v.size() / 2;
    for (std::size_t i = from; i < v.size(); ++i) acc += v[i] * v[i];
    return std::sqrt(acc / static_cast<double>(v.size() - from));
}

TEST(HalfbandResponseTest, DownsamplerRejectsToneAboveBaseNyquist) {
    // Tones just above the host rate's Nyquist (and further up) fed at the oversampled
    // rate would alias; the cascade removes them. The margin grows with the quality.
    const double floor_db[3] = {-70.0, -95.0, -120.0};
    for (const RateCase rc : all_rates()) {
        // Fractions of the host rate: above its Nyquist of 0.5, yet below 1.0, the Nyquist of the
        // 2x rate, so even one stage can carry them. Unfiltered, 0.9 would fold to 0.1 and 0.55 to
        // 0.45.
        for (double tone : {0.55, 0.6, 0.75, 0.9}) {
            SCOPED_TRACE(testing::Message() << "stages " << rc.stages << " quality " << rc.quality
                                            << " tone " << tone);
            HalfbandCascade down;
            down.set_quality(rc.quality);
            const std::size_t n = std::size_t{1} << rc.stages;
            // Phase step per oversampled sample: tone 0.75 with n = 4 advances 0.1875 of a cycle.
            // The running index i * n + t keeps the sine continuous from one buffer to the next.
            const double w = 2.0 * kPi * tone / static_cast<double>(n);
            std::vector<double> out;
            double buf[kMaxOversampling];
            for (int i = 0; i < 4000; ++i) {
                for (std::size_t t = 0; t < n; ++t)
                    buf[t] = std::sin(w * static_cast<double>(static_cast<std::size_t>(i) * n + t));
                out.push_back(down.downsample(buf, rc.stages));
            }
            const double db = 20.0 * std::log10(settled_rms(out) / std::sqrt(0.5));
            EXPECT_LT(db, floor_db[rc.quality]);
        }
    }
}

TEST(HalfbandResponseTest, UpsamplerRejectsImageAndPassesTone) {
    // A host-rate tone at f: after 2x upsampling its image sits at 1 - f (of the host
    // rate). Near the host Nyquist (f = 0.45) the image is only 0.1 away.
    const double floor_db[3] = {-70.0, -95.0, -120.0};
    for (double tone : {0.1, 0.45}) {
        for (std::uint32_t q = 0; q < 3; ++q) {
            SCOPED_TRACE(testing::Message() << "quality " << q << " tone " << tone);
            HalfbandCascade up;
            up.set_quality(q);
            const double w = 2.0 * kPi * tone;
            std::vector<double> y;
            double pair[2];
            for (int i = 0; i < 8000; ++i) {
                up.upsample(std::sin(w * i), 1, pair);
                y.push_back(pair[0]);
                y.push_back(pair[1]);
            }
            // Project onto a frequency given as a fraction of the 2x rate.
            auto amplitude = [&](double freq_of_2x) {
                double c = 0.0;
                double s = 0.0;
                // Leaves 8000 of the 16000 samples, in which the tones (0.05, 0.225) and images
                // (0.45, 0.275) all complete whole cycles, 400 for 0.05. The strong tone therefore
                // does not leak into the measurement of the weak image.
                const std::size_t from = y.size() / 2;
                for (std::size_t t = from; t < y.size(); ++t) {
                    c += y[t] * std::cos(2.0 * kPi * freq_of_2x * static_cast<double>(t));
                    s += y[t] * std::sin(2.0 * kPi * freq_of_2x * static_cast<double>(t));
                }
                return 2.0 * std::hypot(c, s) / static_cast<double>(y.size() - from);
            };
            EXPECT_NEAR(amplitude(tone / 2.0), 1.0, 1e-3);
            EXPECT_LT(20.0 * std::log10(amplitude((1.0 - tone) / 2.0)), floor_db[q]);
        }
    }
}

TEST(HalfbandResponseTest, RoundTripPassesPassbandTone) {
    for (const RateCase rc : all_rates()) {
        SCOPED_TRACE(testing::Message() << "stages " << rc.stages << " quality " << rc.quality);
        HalfbandCascade up;
        HalfbandCascade down;
        up.set_quality(rc.quality);
        down.set_quality(rc.quality);
        std::vector<double> out;
        double buf[kMaxOversampling];
        for (int i = 0; i < 4000; ++i) {
            up.upsample(std::sin(2.0 * kPi * 0.05 * i), rc.stages, buf);
            out.push_back(down.downsample(buf, rc.stages));
        }
        // RMS ignores phase, so the delay through both cascades needs no compensation.
        EXPECT_NEAR(settled_rms(out), std::sqrt(0.5), 1e-3);
    }
}

}  // namespace
}  // namespace tolvane::dsp
