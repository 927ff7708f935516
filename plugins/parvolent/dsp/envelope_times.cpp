/*
 * Turns the ln C values already stored for a run of samples into the momentary attack and release
 * times of both modules and their stage coefficients. Two samples go through at once in lanes
 * ordered A, B, A, B, and a last single sample uses the same arithmetic. No sample depends on
 * another, so a run may be split anywhere.
 */
#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/staged_path.hpp"

// The four-lane vectors stay inside the function.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine::staged {

// Covers samples from up to but not including n: n is an end index, not a count, and from >= n
// writes nothing. The set-ups and weights are read once, so they must hold for the whole run.
PLARN_TARGET_CLONES void envelope_times_run(StagedValues& st, std::uint32_t from, std::uint32_t n,
                                            const ModuleHostCoeffs& a, const ModuleHostCoeffs& b,
                                            double rate) noexcept {
    using fast::Double4;
    using Int4 = fast::detail::Int4;
    const EnvelopeSetup& sa = a.envelope;
    const EnvelopeSetup& sb = b.envelope;
    const Double4 log_release{sa.log_release, sb.log_release, sa.log_release, sb.log_release};
    const Double4 log_attack{sa.log_attack, sb.log_attack, sa.log_attack, sb.log_attack};
    const Double4 release_weight{a.c.auto_release_weight, b.c.auto_release_weight, a.c.auto_release_weight,
                                 b.c.auto_release_weight};
    const Double4 attack_weight{a.c.auto_attack_weight, b.c.auto_attack_weight, a.c.auto_attack_weight,
                                b.c.auto_attack_weight};
    const Double4 fixed_release_ms{sa.fixed_release_ms, sb.fixed_release_ms, sa.fixed_release_ms, sb.fixed_release_ms};
    const Double4 fixed_release_coeff{sa.fixed_release_coeff, sb.fixed_release_coeff, sa.fixed_release_coeff,
                                      sb.fixed_release_coeff};
    const Double4 fixed_attack_ms{sa.fixed_attack_ms, sb.fixed_attack_ms, sa.fixed_attack_ms, sb.fixed_attack_ms};
    const Double4 fixed_attack_coeff{sa.fixed_attack_coeff, sb.fixed_attack_coeff, sa.fixed_attack_coeff,
                                     sb.fixed_attack_coeff};
    const Int4 release_unweighted = release_weight == 0.0;
    const Int4 attack_unweighted = attack_weight == 0.0;
    // Two samples of both modules from h = 3 ln C of their lanes.
    struct Times {
        Double4 release_ms, release_coeff, attack_ms, attack_coeff;
    };
    auto times = [&](Double4 h) __attribute__((always_inline)) {
        // An infinite or NaN h gives NaN here and compares false. Such a lane keeps the formula's
        // result even at weight 0, as in run_envelopes().
        const Int4 finite = (h - h) == 0.0;  // std::isfinite()
        const Int4 release_fixed = release_unweighted & finite;
        const Int4 attack_fixed = attack_unweighted & finite;
        // Subtracting in the logarithm multiplies the time by C^(-3w): 100 ms with C = 2 and w =
        // 0.5 becomes 100 * 2^(-1.5), about 35.4 ms.
        const Double4 tr = fast::exp(Double4(log_release - h * release_weight));
        const Double4 ta = fast::exp(Double4(log_attack - h * attack_weight));
        const Double4 br = stage_coeff(tr, rate);
        const Double4 ba = stage_coeff(ta, rate);
        // Chosen per lane, so one module can keep its fixed times while the other follows the
        // crest factor.
        return Times{release_fixed ? fixed_release_ms : tr, release_fixed ? fixed_release_coeff : br,
                     attack_fixed ? fixed_attack_ms : ta, attack_fixed ? fixed_attack_coeff : ba};
    };
    std::uint32_t k = from;
    // With from = 0 and n = 5 this handles samples 0 to 3 and leaves sample 4 for the branch
    // below.
    for (; k + 1 < n; k += 2) {
        const Times t = times(3.0 * load4(st.log_crest, k));
        store4(st.release_ms(), k, t.release_ms);
        store4(st.release_coeff, k, t.release_coeff);
        store4(st.attack_ms(), k, t.attack_ms);
        store4(st.attack_coeff, k, t.attack_coeff);
    }
    // An odd last sample is padded with itself.
    if (k < n) {
        const fast::Double2 last = st.log_crest.v[k];
        const Times t = times(3.0 * Double4{last[0], last[1], last[0], last[1]});
        // Only lanes 0 and 1 are stored. The upper two repeat the same sample, and storing them
        // would write at index n.
        st.release_ms().v[k] = fast::Double2{t.release_ms[0], t.release_ms[1]};
        st.release_coeff.v[k] = fast::Double2{t.release_coeff[0], t.release_coeff[1]};
        st.attack_ms().v[k] = fast::Double2{t.attack_ms[0], t.attack_ms[1]};
        st.attack_coeff.v[k] = fast::Double2{t.attack_coeff[0], t.attack_coeff[1]};
    }
}

}  // namespace parvolent::engine::staged
