#pragma once
// The modules' path for one oversampled sample, in its fixed order: key conditioning
// and detector filter, detectors, gain computer, attack and release envelopes. Both
// modules run side by side, their costliest steps in the two lanes of one vector.
//
// The per-host-sample part (ModuleCoeffs and the set-ups derived from it) is cached
// while its inputs rest: rebuilding it costs a dozen exp/log calls per module and
// host sample, and with resting inputs it would give the same bits again.
#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plugins/parvolent/dsp/detectors.hpp"
#include "plugins/parvolent/dsp/envelopes.hpp"
#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/gain_computer.hpp"
#include "plugins/parvolent/dsp/key_filter.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

// Signal history of one module's path; all zero after a reset.
struct ModuleState {
    KeyFilterState filter;
    DetectorState detector;
    GainComputerState gain;
    EnvelopeState envelope;
};
static_assert(sizeof(ModuleState) == 9 * sizeof(double));

// Whether the envelopes read ln C at all (a crest weight other than 0).
inline bool envelopes_read_crest(const ModuleCoeffs& c) noexcept {
    return c.auto_attack_weight != 0.0 || c.auto_release_weight != 0.0;
}

// ModuleCoeffs plus the set-ups the path derives from them once per host sample.
struct ModuleHostCoeffs {
    ModuleCoeffs c{};
    GainComputerSetup gain{};
    EnvelopeSetup envelope{};
    bool reads_crest = false;  // envelopes_read_crest(c)
};

// Recomputes the coefficients only when an input differs bit for bit from the
// last host sample's, and then only those the changed inputs feed.
struct ModuleCoeffCache {
    ModuleInputs last{};
    ModuleHostCoeffs coeffs{};
    bool valid = false;
    // Moves on at every update that may have changed coeffs, so that what is formed
    // from them can be kept while it stands still.
    std::uint64_t generation = 0;

    // [audio-thread] may_change as for update_module_coeffs(): narrower than all, the
    // caller vouches that the other inputs are those of the last update.
    const ModuleHostCoeffs& update(const ModuleInputs& in, std::uint32_t may_change = kAllCoeffInputs) noexcept {
        if (!valid) {
            coeffs.c = compute_module_coeffs(in);
            coeffs.envelope = prepare_envelopes(coeffs.c, in.oversampled_rate);
        } else if (may_change != kAllCoeffInputs) {
            // Only the named inputs can differ from the last ones.
            update_module_coeffs(coeffs.c, in, last, may_change);
            if ((may_change & (kAttackBit | kReleaseBit)) != 0) {
                coeffs.envelope = prepare_envelopes(coeffs.c, in.oversampled_rate);
            }
            for (std::uint32_t m = may_change & 0xFFFFu; m != 0; m &= m - 1) {
                double ModuleInputs::*const field = kCoeffInputFields[std::countr_zero(m)];
                last.*field = in.*field;
            }
            coeffs.gain = prepare_gain_computer(coeffs.c);
            coeffs.reads_crest = envelopes_read_crest(coeffs.c);
            ++generation;
            return coeffs;
        } else if (!same_inputs(in, last)) {
            const double attack_ms = coeffs.c.attack_ms;
            const double release_ms = coeffs.c.release_ms;
            update_module_coeffs(coeffs.c, in, last, may_change);
            // The envelope set-up reads only the two times and the rate.
            if (!same_bits(attack_ms, coeffs.c.attack_ms) || !same_bits(release_ms, coeffs.c.release_ms) ||
                !same_bits(in.oversampled_rate, last.oversampled_rate)) {
                coeffs.envelope = prepare_envelopes(coeffs.c, in.oversampled_rate);
            }
        } else {
            return coeffs;
        }
        last = in;
        coeffs.gain = prepare_gain_computer(coeffs.c);
        coeffs.reads_crest = envelopes_read_crest(coeffs.c);
        valid = true;
        ++generation;
        return coeffs;
    }

    // [audio-thread] update() for a caller that vouches that every input but the cutoff
    // is that of the last update (a kept call's first update): the coefficients as they
    // are while the cutoff is too, without comparing the rest.
    const ModuleHostCoeffs& update_cutoff_only(const ModuleInputs& in) noexcept {
        if (valid && same_bits(in.filter_cutoff_hz, last.filter_cutoff_hz)) return coeffs;
        return update(in, valid ? kCutoffBit : kAllCoeffInputs);
    }

private:
    static bool same_bits(double a, double b) noexcept {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
    static bool same_inputs(const ModuleInputs& a, const ModuleInputs& b) noexcept {
        return same_bits(a.oversampled_rate, b.oversampled_rate) && same_bits(a.input_gain_db, b.input_gain_db) &&
               same_bits(a.rms_time_ms, b.rms_time_ms) && same_bits(a.feed_mix, b.feed_mix) &&
               same_bits(a.threshold_db, b.threshold_db) && same_bits(a.ratio, b.ratio) &&
               same_bits(a.soft_knee_db, b.soft_knee_db) &&
               same_bits(a.auto_knee_smooth_s, b.auto_knee_smooth_s) &&
               same_bits(a.attack_ms, b.attack_ms) && same_bits(a.release_ms, b.release_ms) &&
               same_bits(a.auto_attack, b.auto_attack) && same_bits(a.auto_release, b.auto_release) &&
               same_bits(a.output_gain_db, b.output_gain_db) && same_bits(a.warm_gain_db, b.warm_gain_db) &&
               same_bits(a.diff_mix, b.diff_mix) && same_bits(a.wet_gain_db, b.wet_gain_db) &&
               same_bits(a.filter_cutoff_hz, b.filter_cutoff_hz) && same_bits(a.warm_blend, b.warm_blend) &&
               a.filter_function == b.filter_function && a.filter_response == b.filter_response &&
               a.gc_input == b.gc_input && a.knee_mode == b.knee_mode && a.attack_mode == b.attack_mode &&
               a.release_mode == b.release_mode && a.output_gain_mode == b.output_gain_mode &&
               a.diff_mix_mode == b.diff_mix_mode && a.negative == b.negative &&
               a.downward == b.downward && a.compress == b.compress;
    }
};

// What one oversampled sample of a module hands on.
struct ModuleSample {
    ConditionedSample conditioned{};
    DetectorReading detector{};
    GainComputerOutput gain{};
    EnvelopeOutput envelope{};
};

// [audio-thread] One oversampled sample of both modules, A's steps before B's, the
// logarithms of the two in the lanes of one vector. Only the crest-dependent envelope
// times and the crest telemetry read ln C, and its logarithm costs more than the rest
// of the detectors together; a module whose envelopes do not read it and whose
// telemetry is not read now gets log_crest 0 for a finite crest factor (what h x 0
// gives in the envelopes either way) and the logarithm itself otherwise, so the
// envelopes take the same branch and produce the same bits. Its crest telemetry must
// then not be read from the reading.
[[gnu::always_inline]] inline void module_pair_step(ModuleState& sa, const ModuleHostCoeffs& ka,
                                                    ModuleState& sb, const ModuleHostCoeffs& kb,
                                                    double oversampled_rate, double dc_coeff, bool dc_coupled,
                                                    double x_a, double key_a, double x_b, double key_b,
                                                    bool telemetry, ModuleSample& out_a,
                                                    ModuleSample& out_b) noexcept {
    condition_pair(sa.filter, ka.c, sb.filter, kb.c, x_a, key_a, x_b, key_b, dc_coeff, dc_coupled, out_a.conditioned,
                   out_b.conditioned);
    DetectorReading& da = out_a.detector;
    DetectorReading& db = out_b.detector;
    da = detector_powers(sa.detector, out_a.conditioned.detector, ka.c.rms_coeff);
    db = detector_powers(sb.detector, out_b.conditioned.detector, kb.c.rms_coeff);
    const double pa = level_power(da, ka.c.gc_input);
    const double pb = level_power(db, kb.c.gc_input);
    const fast::Double2 levels = fast::log10(fast::Double2{pa, pb});
    da.level_db = level_db_from_log(pa, levels[0]);
    db.level_db = level_db_from_log(pb, levels[1]);
    const bool log_a = telemetry || ka.reads_crest || !std::isfinite(da.crest);
    const bool log_b = telemetry || kb.reads_crest || !std::isfinite(db.crest);
    if (log_a || log_b) {
        const fast::Double2 logs = fast::log(fast::Double2{da.crest, db.crest});
        if (log_a) da.log_crest = logs[0];
        if (log_b) db.log_crest = logs[1];
    }
    out_a.gain = compute_gain(sa.gain, ka.c, ka.gain, da.level_db);
    out_b.gain = compute_gain(sb.gain, kb.c, kb.gain, db.level_db);
    run_envelope_pair({&sa.envelope, &ka.c, &ka.envelope, out_a.gain.reduction, da.log_crest},
                      {&sb.envelope, &kb.c, &kb.envelope, out_b.gain.reduction, db.log_crest}, oversampled_rate,
                      out_a.envelope, out_b.envelope);
}

}  // namespace parvolent::engine
