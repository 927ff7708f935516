#pragma once
// The per-module output stage: VCA on the (lookahead-delayed) band, soft limiter,
// Warm saturation, wet fader, difference mix and the DC blockers, plus the
// sum/difference encoding around the two modules.
#include <bit>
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

// Both modules' OutputCoeffs in lanes, taken once for a run of samples.
struct OutputPairCoeffs {
    using Mask = fast::LaneMask;
    fast::Double2 warm_blend;
    fast::Double2 warm_drive;
    fast::Double2 wet_gain;
    fast::Double2 dry_weight;
    fast::Double2 wet_weight;
    Mask warm;  // warm_blend > 0
    bool any_warm;
    Mask mix_out;  // diff_mix_mode 1
    Mask wet_out;  // diff_mix_mode 2
};

inline OutputPairCoeffs output_pair_coeffs(const OutputCoeffs& a, const OutputCoeffs& b) noexcept {
    constexpr auto mask = fast::lane_mask;
    OutputPairCoeffs c;
    c.warm_blend = fast::Double2{a.warm_blend, b.warm_blend};
    c.warm_drive = fast::Double2{a.warm_drive, b.warm_drive};
    c.wet_gain = fast::Double2{a.wet_gain, b.wet_gain};
    c.dry_weight = fast::Double2{a.dry_weight, b.dry_weight};
    c.wet_weight = fast::Double2{a.wet_weight, b.wet_weight};
    c.warm = mask(a.warm_blend > 0.0, b.warm_blend > 0.0);
    c.any_warm = a.warm_blend > 0.0 || b.warm_blend > 0.0;
    c.mix_out = mask(a.diff_mix_mode == 1, b.diff_mix_mode == 1);
    c.wet_out = mask(a.diff_mix_mode == 2, b.diff_mix_mode == 2);
    return c;
}

// Both modules' OutputState in lanes.
struct OutputPairState {
    fast::Double2 dc_vca;
    fast::Double2 wet_delayed;
    fast::Double2 wet_undelayed;
    fast::Double2 dc_vca_undelayed;
    // The dry and mix blockers side by side (dc_dry of A and B, then dc_mix), one
    // four-lane recursion for both: nothing else reads them within a sample.
    fast::Double4 dc_dry_mix;
    fast::Double2 dc_wet;

    static OutputPairState of(const OutputState& a, const OutputState& b) noexcept {
        OutputPairState s;
        s.dc_vca = fast::Double2{a.dc_vca, b.dc_vca};
        s.wet_delayed = fast::Double2{a.wet_delayed, b.wet_delayed};
        s.wet_undelayed = fast::Double2{a.wet_undelayed, b.wet_undelayed};
        s.dc_vca_undelayed = fast::Double2{a.dc_vca_undelayed, b.dc_vca_undelayed};
        s.dc_dry_mix = fast::Double4{a.dc_dry, b.dc_dry, a.dc_mix, b.dc_mix};
        s.dc_wet = fast::Double2{a.dc_wet, b.dc_wet};
        return s;
    }
    void store(OutputState& a, OutputState& b) const noexcept {
        a = OutputState{dc_vca[0], wet_delayed[0], wet_undelayed[0], dc_vca_undelayed[0], dc_dry_mix[0], dc_dry_mix[2], dc_wet[0]};
        b = OutputState{dc_vca[1], wet_delayed[1], wet_undelayed[1], dc_vca_undelayed[1], dc_dry_mix[1], dc_dry_mix[3], dc_wet[1]};
    }
};

struct OutputPairSample {
    fast::Double2 out;
    fast::Double2 wet_blocked;
};

// The soft limiter's excess peaks of the delayed path (positive and negative side),
// both modules in the lanes. Only a sample that the limiter changes is taken: every
// other one has the excess v - v = +0 (NaN for a NaN v), which no peak takes.
struct LimitPeaks {
    fast::Double2 pos;
    fast::Double2 neg;

    [[gnu::always_inline]] void take(fast::Double2 v, fast::Double2 limited) noexcept {
        const fast::Double2 e = v - limited;
        pos = e > pos ? e : pos;
        neg = -e > neg ? -e : neg;
    }
};

namespace detail {

[[gnu::always_inline]] inline fast::Double2 dc_block_pair(fast::Double2& s, fast::Double2 u,
                                                          const OutputCallSettings& k) noexcept {
    if (k.dc_coupled) {
        s = fast::Double2{0.0, 0.0};
        return u;
    }
    s = u + k.dc_coeff * (s - u);
    return u - s;
}

// soft_limit() lane by lane; the C library's tanh only for a lane above 1, whose
// excess then goes to the peaks. Without kLimits a lane above 1 is not limited: the
// answer is then false, and the caller drops the sample and works it out again with
// kLimits. The tanh call clobbers every vector register, so a loop that contains it
// keeps its recursions in memory; a loop built without it keeps them in registers.
template <bool kLimits>
[[gnu::always_inline]] inline bool soft_limit_pair(fast::Double2& v, LimitPeaks& peaks) noexcept {
    using Mask = fast::LaneMask;
    const Mask above = std::bit_cast<fast::Double2>(std::bit_cast<Mask>(v) & 0x7fffffffffffffffLL) > 1.0;
    if (fast::any_lane(above)) [[unlikely]] {
        if constexpr (!kLimits) return false;
        fast::Double2 r = v;
        for (int i = 0; i < 2; ++i) {
            if (above[i] != 0) r[i] = soft_limit(v[i]);
        }
        peaks.take(v, r);
        v = r;
    }
    return true;
}

template <bool kLimits>
[[gnu::always_inline]] inline bool wet_path_pair(fast::Double2& dc_state, const OutputPairCoeffs& c,
                                                 const OutputCallSettings& k, fast::Double2 gain, fast::Double2 x,
                                                 fast::Double2& wet, LimitPeaks& peaks) noexcept {
    const fast::Double2 u = dc_block_pair(dc_state, x, k);
    fast::Double2 v = gain * u;
    if (!soft_limit_pair<kLimits>(v, peaks)) return false;
    if (c.any_warm) {
        const fast::Double2 warmed = c.warm_blend * fast::tanh(c.warm_drive * v) + (1.0 - c.warm_blend) * v;
        v = c.warm ? warmed : v;
    }
    wet = c.wet_gain * v;
    return true;
}

// wet_path_pair() of the delayed path (lanes 0 and 1, state dc_delayed) and the
// undelayed one (lanes 2 and 3, state dc_undelayed) in one four-lane vector: with
// lookahead both paths run every sample, and Warm's tanh costs most of them. kLimits
// and the answer as for soft_limit_pair().
template <bool kLimits>
[[gnu::always_inline]] inline bool wet_paths_quad(fast::Double2& dc_delayed, fast::Double2& dc_undelayed,
                                                  const OutputPairCoeffs& c, const OutputCallSettings& k,
                                                  fast::Double2 gain, fast::Double2 x_delayed, fast::Double2 x,
                                                  fast::Double2& wet, fast::Double2& wet_undelayed,
                                                  LimitPeaks& peaks) noexcept {
    using fast::Double4;
    const Double4 xs = __builtin_shufflevector(x_delayed, x, 0, 1, 2, 3);
    Double4 u = xs;
    if (k.dc_coupled) {
        dc_delayed = fast::Double2{0.0, 0.0};
        dc_undelayed = fast::Double2{0.0, 0.0};
    } else {
        const Double4 st = xs + k.dc_coeff * (__builtin_shufflevector(dc_delayed, dc_undelayed, 0, 1, 2, 3) - xs);
        u = xs - st;
        dc_delayed = fast::Double2{st[0], st[1]};
        dc_undelayed = fast::Double2{st[2], st[3]};
    }
    Double4 v = __builtin_shufflevector(gain, gain, 0, 1, 2, 3) * u;
    using Mask4 = fast::detail::Int4;
    const Mask4 above = std::bit_cast<Double4>(std::bit_cast<Mask4>(v) & 0x7fffffffffffffffLL) > 1.0;
    Double4 limited = v;
    const fast::LaneMask any_above = __builtin_shufflevector(above, above, 0, 1) | __builtin_shufflevector(above, above, 2, 3);
    if ((any_above[0] | any_above[1]) != 0) [[unlikely]] {
        if constexpr (!kLimits) return false;
        for (int i = 0; i < 4; ++i) {
            if (above[i] != 0) limited[i] = soft_limit(v[i]);
        }
        peaks.take(fast::Double2{v[0], v[1]}, fast::Double2{limited[0], limited[1]});
    }
    v = limited;
    if (c.any_warm) {
        const Double4 blend = __builtin_shufflevector(c.warm_blend, c.warm_blend, 0, 1, 2, 3);
        const Double4 warmed = blend * fast::tanh(__builtin_shufflevector(c.warm_drive, c.warm_drive, 0, 1, 2, 3) * v) + (1.0 - blend) * v;
        const Mask4 warm = __builtin_shufflevector(c.warm, c.warm, 0, 1, 0, 1);
        v = warm ? warmed : v;
    }
    const Double4 w = __builtin_shufflevector(c.wet_gain, c.wet_gain, 0, 1, 2, 3) * v;
    wet = fast::Double2{w[0], w[1]};
    wet_undelayed = fast::Double2{w[2], w[3]};
    return true;
}

}  // namespace detail

// [audio-thread] output_module() of both modules in the two lanes of one vector (the
// same operations per lane, so the same bits). kTracking: the caller knows that
// x_delayed is x and that the two VCA blockers hold the same state, so the undelayed
// path is the delayed one and is not worked out apart (for a non-finite x too, where
// it would repeat the same operations on the same values). The delayed path's
// limiter excess goes to peaks. Without kLimits a sample that the limiter would
// change is left undone: the answer is then false, and s and peaks are as they were.
template <bool kTracking = false, bool kLimits = true>
[[gnu::always_inline]] inline bool output_pair(OutputPairState& state, const OutputPairCoeffs& c,
                                               const OutputCallSettings& k, fast::Double2 gain, fast::Double2 x,
                                               fast::Double2 x_delayed, fast::Double2 dry_delayed, LimitPeaks& peaks,
                                               OutputPairSample& r) noexcept {
    using fast::Double2;
    using Mask = OutputPairCoeffs::Mask;
    OutputPairState s = state;
    Double2 wet;
    if constexpr (kTracking) {
        if (!detail::wet_path_pair<kLimits>(s.dc_vca, c, k, gain, x_delayed, wet, peaks)) return false;
        s.wet_delayed = wet;
        s.wet_undelayed = wet;
        s.dc_vca_undelayed = s.dc_vca;
    } else {
        // Both paths at once; a lane without effective lookahead then takes the
        // delayed path's values for the undelayed one.
        Double2 dc = s.dc_vca_undelayed;
        Double2 wet_u;
        if (!detail::wet_paths_quad<kLimits>(s.dc_vca, dc, c, k, gain, x_delayed, x, wet, wet_u, peaks)) return false;
        s.wet_delayed = wet;
        const Double2 gap = x_delayed - x;
        const Mask same = std::bit_cast<Double2>(std::bit_cast<Mask>(gap) & 0x7fffffffffffffffLL) < 1e-12;
        s.wet_undelayed = same ? wet : wet_u;
        s.dc_vca_undelayed = same ? s.dc_vca : dc;
    }
    const Double2 mix = c.dry_weight * dry_delayed + c.wet_weight * wet;
    fast::Double4 dry_mix = __builtin_shufflevector(dry_delayed, mix, 0, 1, 2, 3);
    if (k.dc_coupled) {
        s.dc_dry_mix = fast::Double4{0.0, 0.0, 0.0, 0.0};
    } else {
        s.dc_dry_mix = dry_mix + k.dc_coeff * (s.dc_dry_mix - dry_mix);
        dry_mix = dry_mix - s.dc_dry_mix;
    }
    const Double2 dry_b = __builtin_shufflevector(dry_mix, dry_mix, 0, 1);
    const Double2 mix_b = __builtin_shufflevector(dry_mix, dry_mix, 2, 3);
    const Double2 wet_b = detail::dc_block_pair(s.dc_wet, wet, k);
    r.wet_blocked = wet_b;
    r.out = c.mix_out ? mix_b : (c.wet_out ? wet_b : dry_b);
    state = s;
    return true;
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
