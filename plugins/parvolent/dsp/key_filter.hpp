#pragma once
// Key conditioning and the detector filter of one module: DC blocking, input gain and
// the static soft clip, the Feed Mix blend of key and input, and the one-pole detector
// filter whose cutoff is set per block and modulated per host sample by the module's own
// telemetry. Filter Function then decides which part of the input the gain acts on.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

inline constexpr double kMinCutoffHz = 20.0;
inline constexpr double kMaxCutoffHz = 20000.0;

// [any-thread] The DC blocker coefficient at oversampled rate fs: a one-pole low-pass at
// 1.592 Hz whose output is subtracted.
inline double dc_blocker_coeff(double fs) noexcept { return std::exp(-10.002831009029903 / fs); }

// [audio-thread] One DC blocker step: the state follows the input, the output is the
// input minus the state.
inline double dc_block(double& state, double x, double coeff) noexcept {
    state = x + coeff * (state - x);
    return x - state;
}

// Per block and module: the detector filter's base cutoff and its modulation.
struct CutoffSetup {
    double base_hz = kMinCutoffHz;
    double log_base = 0.0;  // ln(max(base, 20)), taken once
    double depth = 0.0;     // Filter Freq Mod / 100 x ln 1000
    bool unmodulated = true;
    std::uint32_t mod_mode = 0;  // Filter Freq Mod Mode, 6 or more read as 0 ("Off")
};

// [audio-thread] Once per block. tuning_hz is "Master Tuning"'s smoothed value rounded
// to float; note_offset the semitones of the last note-on relative to note 60.
CutoffSetup setup_filter_cutoff(bool pitch_track, std::uint32_t filter_note, double tuning_hz,
                                double filter_freq_hz, double note_offset,
                                std::uint32_t mod_mode, double mod_percent) noexcept;

// [audio-thread] Once per host sample. telemetry is the module's value selected by the
// setup's mod_mode (telemetry_for_mode; 0 for "Manual").
inline double modulated_cutoff(const CutoffSetup& s, double telemetry) noexcept {
    if (s.unmodulated) return s.base_hz;
    return std::min(std::max(std::exp(telemetry * s.depth + s.log_base), kMinCutoffHz),
                    kMaxCutoffHz);
}

// [any-thread] The static input clip: unity to 1.15, a quadratic knee to 1.45, then a
// slope of 1/3. NaN stays NaN.
inline double soft_clip(double y) noexcept {
    const double u = std::fabs(y);
    double s;
    if (u <= 1.15) {
        s = u;
    } else if (u < 1.45) {
        const double d = u - 1.15;
        s = u + (1.0 / 3.0 - 1.0) * (d * d) / (2.0 * 0.3);
    } else {
        s = (u - 1.3) / 3.0 + 1.3;
    }
    return std::copysign(s, y);
}

struct KeyFilterState {
    double dc_input = 0.0;
    double dc_key = 0.0;
    double lowpass = 0.0;   // s1
    double bandpass = 0.0;  // s2
};

struct ConditionedSample {
    double detector;     // f, to the detectors
    double band;         // to the gain stage (through the lookahead)
    double dry;          // to the output stage's dry mix (through the lookahead)
    double clip_excess;  // y - clip(y), for the input clip meter
};

namespace detail {

// Filter Response picks the detector signal, Filter Function what the gain acts on.
[[gnu::always_inline]] inline ConditionedSample split_bands(const ModuleCoeffs& c, double lowpass, double bandpass,
                                                            double highpass, double clipped, double excess) noexcept {
    const double f = c.filter_response == kLowpass    ? lowpass
                     : c.filter_response == kBandpass ? bandpass
                                                      : highpass;
    ConditionedSample out;
    out.detector = f;
    out.clip_excess = excess;
    switch (c.filter_function) {
        case kMultiband:
            out.band = f;
            out.dry = clipped - f;
            break;
        case kDynEq:
            out.band = f;
            out.dry = clipped;
            break;
        default:
            out.band = clipped;
            out.dry = clipped;
            break;
    }
    return out;
}

}  // namespace detail

// [audio-thread] One oversampled sample: x is the module's input stream, key its key.
// dc_coupled ("DC Coupling" "On") bypasses both DC blockers and holds their states at 0.
inline ConditionedSample condition_sample(KeyFilterState& st, const ModuleCoeffs& c, double x,
                                          double key, double dc_coeff, bool dc_coupled) noexcept {
    double xb = x;
    double kb = key;
    if (dc_coupled) {
        st.dc_input = 0.0;
        st.dc_key = 0.0;
    } else {
        xb = dc_block(st.dc_input, x, dc_coeff);
        kb = dc_block(st.dc_key, key, dc_coeff);
    }
    const double y = xb * c.input_gain;
    const double clipped = soft_clip(y);
    const double d = kb * (1.0 - c.feed_mix) + clipped * c.feed_mix;

    const double q = c.filter_coeff;
    st.lowpass = d + q * (st.lowpass - d);
    const double h = d - st.lowpass;
    st.bandpass = h + q * (st.bandpass - h);
    return detail::split_bands(c, st.lowpass, st.bandpass, h, clipped, y - clipped);
}

namespace detail {

// soft_clip() lane by lane, its three pieces chosen by selects. Signals mostly stay
// below the knee, where both lanes come back unchanged and the two divisions of the
// other pieces are not needed. on_clip(clipped) runs only off that path: below the
// knee the excess y - clipped is +0 in both lanes, which no excess peak takes.
template <class OnClip>
[[gnu::always_inline]] inline fast::Double2 soft_clip2(fast::Double2 y, OnClip&& on_clip) noexcept {
    using fast::Double2;
    using Bits = std::uint64_t __attribute__((vector_size(16)));
    constexpr std::uint64_t kSign = 0x8000000000000000ULL;
    const Bits yb = std::bit_cast<Bits>(y);
    const Double2 u = std::bit_cast<Double2>(yb & ~kSign);
    const fast::LaneMask below_knee = u <= 1.15;
    if (fast::all_lanes(below_knee)) [[likely]] return y;
    const Double2 d = u - 1.15;
    const Double2 knee = u + (1.0 / 3.0 - 1.0) * (d * d) / (2.0 * 0.3);
    const Double2 slope = (u - 1.3) / 3.0 + 1.3;
    const Double2 s = u <= 1.15 ? u : (u < 1.45 ? knee : slope);
    const Double2 clipped = std::bit_cast<Double2>((std::bit_cast<Bits>(s) & ~kSign) | (yb & kSign));
    on_clip(clipped);
    return clipped;
}
[[gnu::always_inline]] inline fast::Double2 soft_clip2(fast::Double2 y) noexcept {
    return soft_clip2(y, [](fast::Double2) __attribute__((always_inline)) {});
}

}  // namespace detail

// [audio-thread] condition_sample() of both modules, their arithmetic in the two lanes
// of one vector (the same operations per lane, so the same bits).
[[gnu::always_inline]] inline void condition_pair(KeyFilterState& sa, const ModuleCoeffs& ca, KeyFilterState& sb,
                                                  const ModuleCoeffs& cb, double x_a, double key_a, double x_b,
                                                  double key_b, double dc_coeff, bool dc_coupled,
                                                  ConditionedSample& out_a, ConditionedSample& out_b) noexcept {
    using fast::Double2;
    const Double2 x{x_a, x_b};
    const Double2 key{key_a, key_b};
    Double2 xb = x;
    Double2 kb = key;
    if (dc_coupled) {
        sa.dc_input = 0.0;
        sa.dc_key = 0.0;
        sb.dc_input = 0.0;
        sb.dc_key = 0.0;
    } else {
        const Double2 si = x + dc_coeff * (Double2{sa.dc_input, sb.dc_input} - x);
        const Double2 sk = key + dc_coeff * (Double2{sa.dc_key, sb.dc_key} - key);
        xb = x - si;
        kb = key - sk;
        sa.dc_input = si[0];
        sb.dc_input = si[1];
        sa.dc_key = sk[0];
        sb.dc_key = sk[1];
    }
    const Double2 y = xb * Double2{ca.input_gain, cb.input_gain};
    const Double2 clipped = detail::soft_clip2(y);
    const Double2 mix{ca.feed_mix, cb.feed_mix};
    const Double2 d = kb * (1.0 - mix) + clipped * mix;
    const Double2 q{ca.filter_coeff, cb.filter_coeff};
    const Double2 lp = d + q * (Double2{sa.lowpass, sb.lowpass} - d);
    const Double2 h = d - lp;
    const Double2 bp = h + q * (Double2{sa.bandpass, sb.bandpass} - h);
    sa.lowpass = lp[0];
    sb.lowpass = lp[1];
    sa.bandpass = bp[0];
    sb.bandpass = bp[1];
    const Double2 excess = y - clipped;
    out_a = detail::split_bands(ca, lp[0], bp[0], h[0], clipped[0], excess[0]);
    out_b = detail::split_bands(cb, lp[1], bp[1], h[1], clipped[1], excess[1]);
}

}  // namespace parvolent::engine
