#include "plugins/parvolent/dsp/output_stage.hpp"

namespace parvolent::engine {

double warm_blend_factor(std::uint32_t warm_mode, std::uint32_t warm_blend) noexcept {
    switch (warm_mode) {
        case 1:
            switch (warm_blend) {
                case 1: return 0.25;
                case 2: return 0.1;
                default: return 0.5;
            }
        case 2: return 0.0;
        default: return 1.0;
    }
}

namespace {

struct WetResult {
    double wet;
    double excess;
};

// Steps a to e of the stage: blocker, VCA, limiter, Warm, wet fader.
inline WetResult wet_path(double& dc_state, const OutputCoeffs& c, const OutputCallSettings& k,
                          double gain, double x) noexcept {
    const double u = dc_block(dc_state, x, k);
    double v = gain * u;
    const double limited = soft_limit(v);
    const double excess = v - limited;
    v = limited;
    if (c.warm_blend > 0.0) {
        v = c.warm_blend * std::tanh(c.warm_drive * v) + (1.0 - c.warm_blend) * v;
    }
    return {c.wet_gain * v, excess};
}

}  // namespace

OutputSample output_module(OutputState& s, const OutputCoeffs& c, const OutputCallSettings& k,
                           double gain, double x, double x_delayed, double dry_delayed) noexcept {
    const WetResult delayed = wet_path(s.dc_vca, c, k, gain, x_delayed);
    const double wet = delayed.wet;
    s.wet_delayed = wet;

    if (std::fabs(x_delayed - x) < 1e-12) {
        s.wet_undelayed = wet;
        s.dc_vca_undelayed = s.dc_vca;
    } else {
        s.wet_undelayed = wet_path(s.dc_vca_undelayed, c, k, gain, x).wet;
    }

    const double mix = c.dry_weight * dry_delayed + c.wet_weight * wet;
    const double dry_b = dc_block(s.dc_dry, dry_delayed, k);
    const double mix_b = dc_block(s.dc_mix, mix, k);
    const double wet_b = dc_block(s.dc_wet, wet, k);

    OutputSample r;
    r.wet_blocked = wet_b;
    r.limiter_excess = delayed.excess;
    switch (c.diff_mix_mode) {
        case 1: r.out = mix_b; break;
        case 2: r.out = wet_b; break;
        default: r.out = dry_b; break;
    }
    return r;
}

}  // namespace parvolent::engine
