#pragma once
// One module's path for one oversampled sample, in its fixed order: key conditioning
// and detector filter, detectors, gain computer, attack and release envelopes.
//
// The per-host-sample part (ModuleCoeffs and the set-ups derived from it) is cached
// while its inputs rest: rebuilding it costs a dozen exp/log calls per module and
// host sample, and with resting inputs it would give the same bits again.
#include <bit>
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

// What one oversampled sample of a module hands on.
struct ModuleSample {
    ConditionedSample conditioned{};
    DetectorReading detector{};
    GainComputerOutput gain{};
    EnvelopeOutput envelope{};
};

// [audio-thread] One oversampled sample of one module.
inline void module_step(ModuleState& s, const ModuleHostCoeffs& k, double oversampled_rate,
                        double dc_coeff, bool dc_coupled, double x, double key,
                        ModuleSample& out) noexcept {
    const ModuleCoeffs& c = k.c;
    out.conditioned = condition_sample(s.filter, c, x, key, dc_coeff, dc_coupled);
    out.detector = run_detectors(s.detector, out.conditioned.detector, c.rms_coeff, c.gc_input);
    out.gain = compute_gain(s.gain, c, k.gain, out.detector.level_db);
    out.envelope = run_envelopes(s.envelope, c, k.envelope, out.gain.reduction,
                                 out.detector.log_crest, oversampled_rate);
}

}  // namespace parvolent::engine
