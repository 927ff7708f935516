#pragma once
// The per-module output stage: VCA on the (lookahead-delayed) band, soft limiter,
// Warm saturation, wet fader, difference mix and the DC blockers, plus the
// sum/difference encoding around the two modules.
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/key_filter.hpp"

namespace parvolent::engine {

// Output-stage history of one module; all zero after a reset.
struct OutputState {
    double dc_vca = 0.0;
    double wet_delayed = 0.0;
    double wet_undelayed = 0.0;  // feedback source of the key (previous oversampled sample)
    double dc_vca_undelayed = 0.0;
    double dc_dry = 0.0;
    double dc_mix = 0.0;
    double dc_wet = 0.0;
};
static_assert(sizeof(OutputState) == 7 * sizeof(double));

// Per-host-sample inputs of one module (taken from its ModuleCoeffs).
struct OutputCoeffs {
    double warm_blend = 0.0;  // k: 0 = clean
    double warm_drive = 1.0;
    double wet_gain = 1.0;
    double dry_weight = 0.0;
    double wet_weight = 1.0;
    std::uint8_t diff_mix_mode = 2;  // 0 dry, 1 mix, 2 wet
};

// Per-call settings shared by both modules.
struct OutputCallSettings {
    double dc_coeff = 0.0;  // exp(-10.002831009029903 / R)
    bool dc_coupled = false;  // "DC Coupling" On: blockers bypassed and held at 0
};

struct OutputSample {
    double out = 0.0;          // module output after the Diff Mix Mode choice
    double wet_blocked = 0.0;  // wet signal after its DC blocker (meters)
    double limiter_excess = 0.0;  // v - limited(v) of the delayed path (meters)
};

// "Warm Mode" ("Warm", "Blend", "Clean") and "Warm Blend" ("50%", "25%", "10%") to
// the saturation blend k. Out-of-range indices count as the first value.
// [any-thread] pure
double warm_blend_factor(std::uint32_t warm_mode, std::uint32_t warm_blend) noexcept;

// First-order DC blocker (1.592 Hz high-pass). Coupled: passes u and clears s.
// [audio-thread]
[[gnu::always_inline]] inline double dc_block(double& s, double u, const OutputCallSettings& k) noexcept {
    if (k.dc_coupled) {
        s = 0.0;
        return u;
    }
    return dc_block(s, u, k.dc_coeff);
}

// [any-thread] pure; NaN stays NaN.
inline double soft_limit(double v) noexcept {
    const double a = std::fabs(v);
    if (a > 1.0) return std::copysign(1.0 + std::tanh(a - 1.0), v);
    return v;
}

namespace detail {

struct WetResult {
    double wet;
    double excess;
};

// Steps a to e of the stage: blocker, VCA, limiter, Warm, wet fader.
[[gnu::always_inline]] inline WetResult wet_path(double& dc_state, const OutputCoeffs& c,
                                                 const OutputCallSettings& k, double gain, double x) noexcept {
    const double u = dc_block(dc_state, x, k);
    double v = gain * u;
    const double limited = soft_limit(v);
    const double excess = v - limited;
    v = limited;
    if (c.warm_blend > 0.0) {
        v = c.warm_blend * fast::tanh(c.warm_drive * v) + (1.0 - c.warm_blend) * v;
    }
    return {c.wet_gain * v, excess};
}

}  // namespace detail

// One oversampled sample of one module. gain is the linked VCA factor, x the band
// before the lookahead delay, x_delayed and dry_delayed the delayed band and dry.
// [audio-thread]
[[gnu::always_inline]] inline OutputSample output_module(OutputState& s, const OutputCoeffs& c,
                                                         const OutputCallSettings& k, double gain, double x,
                                                         double x_delayed, double dry_delayed) noexcept {
    const detail::WetResult delayed = detail::wet_path(s.dc_vca, c, k, gain, x_delayed);
    const double wet = delayed.wet;
    s.wet_delayed = wet;

    if (std::fabs(x_delayed - x) < 1e-12) {
        s.wet_undelayed = wet;
        s.dc_vca_undelayed = s.dc_vca;
    } else {
        s.wet_undelayed = detail::wet_path(s.dc_vca_undelayed, c, k, gain, x).wet;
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

struct StereoPair {
    double a = 0.0;
    double b = 0.0;
};

// [any-thread] pure
inline StereoPair sum_diff_encode(double left, double right) noexcept {
    return {0.5 * (left + right), left - right};
}
inline StereoPair sum_diff_decode(double a_out, double b_out) noexcept {
    return {a_out + 0.5 * b_out, a_out - 0.5 * b_out};
}

}  // namespace parvolent::engine
