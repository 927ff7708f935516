#pragma once
// The static gain computer of one module: the detector level against the threshold,
// through a hard, soft or automatic knee and the ratio slope, gives the gain reduction
// in dB. Upward Downward picks cut or boost, Expand Compress the side of the threshold.
#include <algorithm>
#include <cstdint>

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

}  // namespace parvolent::engine
