#pragma once
// Attack and release of one module: two one-pole stages in series on the gain reduction,
// first a release stage (rises at once, falls with the release time), then an attack
// stage (falls at once, rises with the attack time). The crest factor shortens both
// times by C^(-3w), w from Auto Attack / Auto Release.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

// [any-thread] The stage coefficient of a time in ms at oversampled rate fs.
// The envelopes take it per oversampled sample when the crest factor moves the times.
inline double stage_coeff(double time_ms, double fs) noexcept {
    return fast::exp(-1.0 / (std::max(0.001 * time_ms, kDblMin) * fs));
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

// [audio-thread] One oversampled sample of gain reduction R with the detector's ln C.
inline EnvelopeOutput run_envelopes(EnvelopeState& st, const ModuleCoeffs& c,
                                    const EnvelopeSetup& s, double reduction,
                                    double log_crest, double fs) noexcept {
    const double h = 3.0 * log_crest;
    const bool crest_finite = std::isfinite(h);
    const double r = reduction;

    const bool release_fixed = c.auto_release_weight == 0.0 && crest_finite;
    const double tr =
        release_fixed ? s.fixed_release_ms : fast::exp(s.log_release - h * c.auto_release_weight);
    if (tr <= 0.0 || r > st.release) {
        st.release = r;
    } else {
        const double b = release_fixed ? s.fixed_release_coeff : stage_coeff(tr, fs);
        st.release = r + b * (st.release - r);
    }
    const double o_r = c.release_mode == kBypass ? r : st.release;

    const bool attack_fixed = c.auto_attack_weight == 0.0 && crest_finite;
    const double ta =
        attack_fixed ? s.fixed_attack_ms : fast::exp(s.log_attack - h * c.auto_attack_weight);
    if (ta <= 0.0 || st.attack > o_r) {
        st.attack = o_r;
    } else {
        const double b = attack_fixed ? s.fixed_attack_coeff : stage_coeff(ta, fs);
        st.attack = o_r + b * (st.attack - o_r);
    }
    const double o_a = c.attack_mode == kBypass ? o_r : st.attack;

    return EnvelopeOutput{c.downward != 0 ? -o_a : o_a, ta, tr};
}

}  // namespace parvolent::engine
