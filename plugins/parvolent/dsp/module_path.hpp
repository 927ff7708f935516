#pragma once
// One module's path for one oversampled sample, in its fixed order: key conditioning
// and detector filter, detectors, gain computer, attack and release envelopes.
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

// ModuleCoeffs plus the set-ups the path derives from them once per host sample.
struct ModuleHostCoeffs {
    ModuleCoeffs c{};
    GainComputerSetup gain{};
    EnvelopeSetup envelope{};
};

// Recomputes the coefficients only when an input differs bit for bit from the
// last host sample's.
struct ModuleCoeffCache {
    ModuleInputs last{};
    ModuleHostCoeffs coeffs{};
    bool valid = false;

    // [audio-thread]
    const ModuleHostCoeffs& update(const ModuleInputs& in) noexcept {
        if (!valid || !same_inputs(in, last)) {
            last = in;
            coeffs.c = compute_module_coeffs(in);
            coeffs.gain = prepare_gain_computer(coeffs.c);
            coeffs.envelope = prepare_envelopes(coeffs.c, in.oversampled_rate);
            valid = true;
        }
        return coeffs;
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

// run_detectors() without its crest logarithm, which costs more than the rest of the
// detectors together. Only the crest-dependent envelope times and the crest telemetry
// read ln C; when neither does, log_crest is 0 for a finite crest factor (what h x 0
// gives in the envelopes either way) and the logarithm itself otherwise, so the
// envelopes take the same branch and produce the same bits.
// [audio-thread]
[[gnu::always_inline]] inline DetectorReading run_detectors_lazy(DetectorState& st, double f,
                                                                 double rms_coeff, std::uint8_t gc_input,
                                                                 bool need_log) noexcept {
    const double q = rms_coeff;
    const double e = f * f;
    st.mean = e + q * (st.mean - e);
    if (st.peak < e) {
        st.peak = e;
    } else {
        st.peak = e + q * (st.peak - e);
    }
    DetectorReading d;
    d.power = e;
    d.mean = st.mean;
    d.peak = st.peak;
    d.crest = std::max(st.peak / std::max(st.mean, kDblMin), 1.0);
    d.log_crest = (need_log || !std::isfinite(d.crest)) ? std::log(d.crest) : 0.0;
    const double x = gc_input == kPeak ? st.peak : gc_input == kRms ? st.mean : e;
    d.level_db = x > 1e-12 ? 20.0 * std::log10(x) * 0.5 : kLevelFloorDb;
    return d;
}

// Whether the envelopes read ln C at all (a crest weight other than 0).
inline bool envelopes_read_crest(const ModuleCoeffs& c) noexcept {
    return c.auto_attack_weight != 0.0 || c.auto_release_weight != 0.0;
}

// What one oversampled sample of a module hands on.
struct ModuleSample {
    ConditionedSample conditioned{};
    DetectorReading detector{};
    GainComputerOutput gain{};
    EnvelopeOutput envelope{};
};

// [audio-thread] One oversampled sample of one module. With telemetry false the
// reading's log_crest is only what the envelopes need (see run_detectors_lazy); the
// telemetry must then not be read from it.
[[gnu::always_inline]] inline void module_step(ModuleState& s, const ModuleHostCoeffs& k,
                                               double oversampled_rate, double dc_coeff, bool dc_coupled,
                                               double x, double key, bool telemetry,
                                               ModuleSample& out) noexcept {
    const ModuleCoeffs& c = k.c;
    out.conditioned = condition_sample(s.filter, c, x, key, dc_coeff, dc_coupled);
    out.detector = run_detectors_lazy(s.detector, out.conditioned.detector, c.rms_coeff, c.gc_input,
                                      telemetry || envelopes_read_crest(c));
    out.gain = compute_gain(s.gain, c, k.gain, out.detector.level_db);
    out.envelope = run_envelopes(s.envelope, c, k.envelope, out.gain.reduction,
                                 out.detector.log_crest, oversampled_rate);
}

}  // namespace parvolent::engine
