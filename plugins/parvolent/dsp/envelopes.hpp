#pragma once
// Attack and release of one module: two one-pole stages in series on the gain reduction,
// first a release stage (rises at once, falls with the release time), then an attack
// stage (falls at once, rises with the attack time). The crest factor shortens both
// times by C^(-3w), w from Auto Attack / Auto Release.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

// [any-thread] The stage coefficient of a time in ms at oversampled rate fs.
// The envelopes take it per oversampled sample when the crest factor moves the times;
// T is double or fast::Double2 (both modules), giving the same bits per lane.
template <class T>
[[gnu::always_inline]] inline T stage_coeff(T time_ms, double fs) noexcept {
    using L = fast::detail::Lane<T>;
    const T seconds = 0.001 * time_ms;
    // std::max(seconds, kDblMin), lane by lane.
    return fast::exp(T(-1.0 / (L::select(seconds < kDblMin, L::splat(kDblMin), seconds) * fs)));
}

// Constant over the oversampled samples of one host sample. With a crest weight of 0
// the times do not depend on the crest factor, so their coefficients are taken here once
// (bit for bit what the per-sample formula gives).
struct EnvelopeSetup {
    double log_attack;   // ln(attack_ms), -inf for 0
    double log_release;  // ln(release_ms)
    double fixed_attack_ms;
    double fixed_release_ms;
    double fixed_attack_coeff;
    double fixed_release_coeff;
};

// [audio-thread] Once per host sample and module.
inline EnvelopeSetup prepare_envelopes(const ModuleCoeffs& c, double fs) noexcept {
    EnvelopeSetup s;
    s.log_attack = fast::log(c.attack_ms);
    s.log_release = fast::log(c.release_ms);
    s.fixed_attack_ms = fast::exp(s.log_attack);
    s.fixed_release_ms = fast::exp(s.log_release);
    s.fixed_attack_coeff = stage_coeff(s.fixed_attack_ms, fs);
    s.fixed_release_coeff = stage_coeff(s.fixed_release_ms, fs);
    return s;
}

struct EnvelopeState {
    double release = 0.0;  // e_r
    double attack = 0.0;   // e_a
};

struct EnvelopeOutput {
    double gain_change_db;   // G: -o_a for Downward, o_a for Upward
    double attack_time_ms;   // momentary times, for the meters
    double release_time_ms;
};

namespace detail {

// The two stages with the momentary times and their coefficients.
[[gnu::always_inline]] inline EnvelopeOutput envelope_stages(EnvelopeState& st, const ModuleCoeffs& c, double r,
                                                             double tr, double release_coeff, double ta,
                                                             double attack_coeff) noexcept {
    if (tr <= 0.0 || r > st.release) {
        st.release = r;
    } else {
        st.release = r + release_coeff * (st.release - r);
    }
    const double o_r = c.release_mode == kBypass ? r : st.release;
    if (ta <= 0.0 || st.attack > o_r) {
        st.attack = o_r;
    } else {
        st.attack = o_r + attack_coeff * (st.attack - o_r);
    }
    const double o_a = c.attack_mode == kBypass ? o_r : st.attack;
    return EnvelopeOutput{c.downward != 0 ? -o_a : o_a, ta, tr};
}

}  // namespace detail

// [audio-thread] One oversampled sample of gain reduction R with the detector's ln C.
inline EnvelopeOutput run_envelopes(EnvelopeState& st, const ModuleCoeffs& c,
                                    const EnvelopeSetup& s, double reduction,
                                    double log_crest, double fs) noexcept {
    const double h = 3.0 * log_crest;
    const bool crest_finite = std::isfinite(h);
    const bool release_fixed = c.auto_release_weight == 0.0 && crest_finite;
    const bool attack_fixed = c.auto_attack_weight == 0.0 && crest_finite;
    double tr = s.fixed_release_ms;
    double br = s.fixed_release_coeff;
    if (!release_fixed) {
        tr = fast::exp(s.log_release - h * c.auto_release_weight);
        br = stage_coeff(tr, fs);
    }
    double ta = s.fixed_attack_ms;
    double ba = s.fixed_attack_coeff;
    if (!attack_fixed) {
        ta = fast::exp(s.log_attack - h * c.auto_attack_weight);
        ba = stage_coeff(ta, fs);
    }
    return detail::envelope_stages(st, c, reduction, tr, br, ta, ba);
}

// [audio-thread] Whether one module's envelopes rest: both stage states hold the same
// finite value other than -0, and a finite crest factor gives its times no NaN. A
// sample whose gain reduction R has that value's bits then leaves both states as they
// are and gives G = -+R, whatever its times and their coefficients: each stage either
// jumps to R or decays onto R + b (R - R) = R + 0 = R, b being in [0, 1]. (The sum
// would turn -0 into +0, and an infinite R would give a NaN.)
inline bool envelope_at_rest(const EnvelopeState& st, const ModuleCoeffs& c, const EnvelopeSetup& s) noexcept {
    const double v = st.release;
    return std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(st.attack) && v - v == 0.0 &&
           std::bit_cast<std::uint64_t>(v) != 0x8000000000000000ULL && s.log_release == s.log_release &&
           s.log_attack == s.log_attack && c.auto_release_weight - c.auto_release_weight == 0.0 &&
           c.auto_attack_weight - c.auto_attack_weight == 0.0;
}

// The inputs of one module's envelopes for run_envelope_pair.
struct EnvelopeInput {
    EnvelopeState* state;
    const ModuleCoeffs* coeffs;
    const EnvelopeSetup* setup;
    double reduction;
    double log_crest;
};

// One module's momentary times and their stage coefficients.
struct EnvelopeTimes {
    double release_ms;
    double release_coeff;
    double attack_ms;
    double attack_coeff;
};

// [audio-thread] The times of run_envelopes() for both modules, the crest-dependent
// ones and their coefficients in the two lanes of one vector.
[[gnu::always_inline]] inline void envelope_times_pair(const EnvelopeInput& a, const EnvelopeInput& b, double fs,
                                                       EnvelopeTimes& out_a, EnvelopeTimes& out_b) noexcept {
    const double h_a = 3.0 * a.log_crest;
    const double h_b = 3.0 * b.log_crest;
    const bool finite_a = std::isfinite(h_a);
    const bool finite_b = std::isfinite(h_b);
    const bool release_fixed_a = a.coeffs->auto_release_weight == 0.0 && finite_a;
    const bool release_fixed_b = b.coeffs->auto_release_weight == 0.0 && finite_b;
    const bool attack_fixed_a = a.coeffs->auto_attack_weight == 0.0 && finite_a;
    const bool attack_fixed_b = b.coeffs->auto_attack_weight == 0.0 && finite_b;
    double tr_a = a.setup->fixed_release_ms, br_a = a.setup->fixed_release_coeff;
    double tr_b = b.setup->fixed_release_ms, br_b = b.setup->fixed_release_coeff;
    if (!release_fixed_a || !release_fixed_b) {
        const fast::Double2 t = fast::exp(fast::Double2{a.setup->log_release - h_a * a.coeffs->auto_release_weight,
                                                        b.setup->log_release - h_b * b.coeffs->auto_release_weight});
        const fast::Double2 k = stage_coeff(t, fs);
        if (!release_fixed_a) {
            tr_a = t[0];
            br_a = k[0];
        }
        if (!release_fixed_b) {
            tr_b = t[1];
            br_b = k[1];
        }
    }
    double ta_a = a.setup->fixed_attack_ms, ba_a = a.setup->fixed_attack_coeff;
    double ta_b = b.setup->fixed_attack_ms, ba_b = b.setup->fixed_attack_coeff;
    if (!attack_fixed_a || !attack_fixed_b) {
        const fast::Double2 t = fast::exp(fast::Double2{a.setup->log_attack - h_a * a.coeffs->auto_attack_weight,
                                                        b.setup->log_attack - h_b * b.coeffs->auto_attack_weight});
        const fast::Double2 k = stage_coeff(t, fs);
        if (!attack_fixed_a) {
            ta_a = t[0];
            ba_a = k[0];
        }
        if (!attack_fixed_b) {
            ta_b = t[1];
            ba_b = k[1];
        }
    }
    out_a = EnvelopeTimes{tr_a, br_a, ta_a, ba_a};
    out_b = EnvelopeTimes{tr_b, br_b, ta_b, ba_b};
}

// [audio-thread] run_envelopes() of both modules, the crest-dependent times and their
// coefficients in the two lanes of one vector.
[[gnu::always_inline]] inline void run_envelope_pair(const EnvelopeInput& a, const EnvelopeInput& b, double fs,
                                                     EnvelopeOutput& out_a, EnvelopeOutput& out_b) noexcept {
    EnvelopeTimes t_a;
    EnvelopeTimes t_b;
    envelope_times_pair(a, b, fs, t_a, t_b);
    out_a = detail::envelope_stages(*a.state, *a.coeffs, a.reduction, t_a.release_ms, t_a.release_coeff,
                                    t_a.attack_ms, t_a.attack_coeff);
    out_b = detail::envelope_stages(*b.state, *b.coeffs, b.reduction, t_b.release_ms, t_b.release_coeff,
                                    t_b.attack_ms, t_b.attack_coeff);
}

using fast::lane_mask;
using fast::LaneMask;

// Both modules' envelope modes as lane masks, taken once for a run of samples.
struct EnvelopePairModes {
    LaneMask release_bypass;
    LaneMask attack_bypass;
    LaneMask downward;
};
inline EnvelopePairModes envelope_pair_modes(const ModuleCoeffs& a, const ModuleCoeffs& b) noexcept {
    return {lane_mask(a.release_mode == kBypass, b.release_mode == kBypass),
            lane_mask(a.attack_mode == kBypass, b.attack_mode == kBypass),
            lane_mask(a.downward != 0, b.downward != 0)};
}

// [audio-thread] detail::envelope_stages() of both modules in the two lanes, its
// branches as selects (the same operations per lane, so the same bits); answers G.
[[gnu::always_inline]] inline fast::Double2 envelope_stages_pair(fast::Double2& release, fast::Double2& attack,
                                                                 const EnvelopePairModes& m, fast::Double2 r,
                                                                 fast::Double2 tr, fast::Double2 release_coeff,
                                                                 fast::Double2 ta,
                                                                 fast::Double2 attack_coeff) noexcept {
    const LaneMask release_jumps = (tr <= 0.0) | (r > release);
    release = release_jumps ? r : r + release_coeff * (release - r);
    const fast::Double2 o_r = m.release_bypass ? r : release;
    const LaneMask attack_jumps = (ta <= 0.0) | (attack > o_r);
    attack = attack_jumps ? o_r : o_r + attack_coeff * (attack - o_r);
    const fast::Double2 o_a = m.attack_bypass ? o_r : attack;
    return m.downward ? -o_a : o_a;
}

}  // namespace parvolent::engine
