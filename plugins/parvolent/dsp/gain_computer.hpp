#pragma once
// The static gain computer of one module: the detector level against the threshold,
// through a hard, soft or automatic knee and the ratio slope, gives the gain reduction
// in dB. Upward Downward picks cut or boost, Expand Compress the side of the threshold.
#include <algorithm>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

// Constant over the oversampled samples of one host sample.
struct GainComputerSetup {
    double neg_two_threshold;  // -2T: the widest knee
    double soft_width;         // -2T x Soft Knee / 60
    bool below_threshold;      // compress XOR downward: acts on T - L instead of L - T
};

// [audio-thread] Once per host sample and module.
inline GainComputerSetup prepare_gain_computer(const ModuleCoeffs& c) noexcept {
    GainComputerSetup s;
    s.neg_two_threshold = -2.0 * c.threshold_db;
    s.soft_width = s.neg_two_threshold * c.knee_fraction;
    s.below_threshold = (c.compress != 0) != (c.downward != 0);
    return s;
}

struct GainComputerState {
    double auto_knee = 0.0;  // a: smoothed recent gain reduction (dB)
};

struct GainComputerOutput {
    double reduction;   // R, to the envelopes
    double gain;        // g: -R for Downward, R for Upward (meters)
    double knee_width;  // W (meters)
};

// [any-thread] The knee of width w applied to the distance x past the threshold: 0
// below -w/2, x above w/2, a quadratic between.
inline double knee_curve(double x, double w) noexcept {
    const double z = x - w / 2.0;
    double y = std::max(z, 0.0);
    if (w > 0.0) {
        const double t = std::max(std::min(z, 0.0) + w, 0.0);
        y = y + t * t / (2.0 * w);
    }
    return y;
}

// [audio-thread] One oversampled sample at level L (dB). The auto-knee follower runs
// whatever the knee mode, so switching to "Auto" starts from the current average.
inline GainComputerOutput compute_gain(GainComputerState& st, const ModuleCoeffs& c,
                                       const GainComputerSetup& s, double level_db) noexcept {
    double w;
    switch (c.knee_mode) {
        case kSoftKnee: w = s.soft_width; break;
        case kAutoKnee: {
            const double v = c.downward != 0 ? st.auto_knee : -st.auto_knee;
            // std::min keeps its first argument when the second is NaN.
            w = std::min(3.0 * v * c.knee_fraction, s.neg_two_threshold);
            break;
        }
        default: w = 0.0; break;
    }
    const double x =
        s.below_threshold ? c.threshold_db - level_db : level_db - c.threshold_db;
    const double y = knee_curve(x, w);
    const double r = y - y / c.slope;
    const double g = c.downward != 0 ? -r : r;
    st.auto_knee = -g + c.auto_knee_coeff * (st.auto_knee + g);
    return GainComputerOutput{r, g, w};
}

// Both modules' constants of compute_gain() in the lanes of vectors, taken once for a
// run of samples.
struct GainPairSetup {
    using Mask = fast::LaneMask;
    fast::Double2 threshold;
    fast::Double2 neg_two_threshold;
    fast::Double2 soft_width;
    fast::Double2 knee_fraction;
    fast::Double2 slope;
    fast::Double2 auto_knee_coeff;
    Mask below;
    Mask downward;
    Mask soft;
    Mask automatic;
    bool any_automatic;  // either module on "Auto": only then does W follow the recursion
};

inline GainPairSetup prepare_gain_pair(const ModuleCoeffs& ca, const GainComputerSetup& sa, const ModuleCoeffs& cb,
                                       const GainComputerSetup& sb) noexcept {
    constexpr auto mask = fast::lane_mask;
    GainPairSetup s;
    s.threshold = fast::Double2{ca.threshold_db, cb.threshold_db};
    s.neg_two_threshold = fast::Double2{sa.neg_two_threshold, sb.neg_two_threshold};
    s.soft_width = fast::Double2{sa.soft_width, sb.soft_width};
    s.knee_fraction = fast::Double2{ca.knee_fraction, cb.knee_fraction};
    s.slope = fast::Double2{ca.slope, cb.slope};
    s.auto_knee_coeff = fast::Double2{ca.auto_knee_coeff, cb.auto_knee_coeff};
    s.below = mask(sa.below_threshold, sb.below_threshold);
    s.downward = mask(ca.downward != 0, cb.downward != 0);
    s.soft = mask(ca.knee_mode == kSoftKnee, cb.knee_mode == kSoftKnee);
    s.automatic = mask(ca.knee_mode == kAutoKnee, cb.knee_mode == kAutoKnee);
    s.any_automatic = ca.knee_mode == kAutoKnee || cb.knee_mode == kAutoKnee;
    return s;
}

struct GainPairOutput {
    fast::Double2 reduction;
    fast::Double2 gain;
    fast::Double2 knee_width;
};

// [audio-thread] compute_gain() of both modules in the two lanes, std::min, std::max
// and the branches written as the selects they are (the same operations per lane, so
// the same bits).
[[gnu::always_inline]] inline GainPairOutput compute_gain_pair(fast::Double2& auto_knee, const GainPairSetup& s,
                                                               fast::Double2 level_db) noexcept {
    using fast::Double2;
    const Double2 zero{0.0, 0.0};
    // Without an "Auto" knee the width is a constant, and the branch keeps the
    // follower's recursion out of the rest of the sample's arithmetic.
    Double2 w = s.soft ? s.soft_width : zero;
    if (s.any_automatic) {
        const Double2 v = s.downward ? auto_knee : -auto_knee;
        const Double2 a = 3.0 * v * s.knee_fraction;
        const Double2 w_auto = s.neg_two_threshold < a ? s.neg_two_threshold : a;
        w = s.soft ? s.soft_width : (s.automatic ? w_auto : zero);
    }
    const Double2 x = s.below ? s.threshold - level_db : level_db - s.threshold;
    const Double2 z = x - w / 2.0;
    const Double2 y0 = z < 0.0 ? zero : z;
    const Double2 m = 0.0 < z ? zero : z;
    const Double2 mw = m + w;
    const Double2 t = mw < 0.0 ? zero : mw;
    const Double2 y = w > 0.0 ? y0 + t * t / (2.0 * w) : y0;
    const Double2 r = y - y / s.slope;
    const Double2 g = s.downward ? -r : r;
    auto_knee = -g + s.auto_knee_coeff * (auto_knee + g);
    return GainPairOutput{r, g, w};
}

}  // namespace parvolent::engine
