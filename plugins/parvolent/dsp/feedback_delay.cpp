/*
 * Turns one side's delay parameters into its base time, longest reach and per-call constants. The
 * base time, resolved from the sync mode by the shared library, feeds the other two. Its logarithm
 * is taken once here so that feedback_time_ms() can add modulation as a sum inside one
 * exponential.
 */
#include "plugins/parvolent/dsp/feedback_delay.hpp"

#include "tolvane/dsp/division.hpp"
#include "tolvane/dsp/lookahead.hpp"

namespace parvolent::engine {

double effective_tempo(double host_tempo) noexcept {
    if (std::isfinite(host_tempo) && host_tempo > 10.0 && host_tempo < 1000.0) return host_tempo;
    return 120.0;
}

double feedback_base_ms(const FeedbackDelayParams& p, double tuning_hz, double tempo) noexcept {
    const std::uint32_t div = p.division < tolvane::dsp::BeatDivision::kCount ? p.division : 0;
    return tolvane::dsp::feedback_delay_base_ms(p.sync_mode, p.time_ms,
                                                tolvane::dsp::BeatDivision::factor(div), p.pitch,
                                                tuning_hz, tempo);
}

double feedback_reach_ms(const FeedbackDelayParams& p, double tuning_hz, double tempo) noexcept {
    const std::uint8_t mode = feedback_mode(p.mode);
    if (mode == kDelayOff) return 0.0;
    const double base = std::fmax(feedback_base_ms(p, tuning_hz, 120.0), feedback_base_ms(p, tuning_hz, tempo));
    // feedback_time_ms() with the telemetry at its top, 1, for a rising modulation.
    const double depth = p.auto_mod_pct / 100.0 * 9.210340371976184;
    // A depth that is negative or NaN cannot lengthen the delay, so the base stands. At +50 depth
    // is 4.605, a factor of 100: 20 ms reaches 2000 ms; at +100 it would be 200000 and is cut to
    // 32000.
    if (mode == kDelayManual || std::fabs(p.auto_mod_pct) < 1e-6 || !(depth > 0.0)) return base;
    return std::fmin(std::fmax(std::exp(depth + std::log(std::fmax(base, 0.2))), base), 32000.0);
}

FeedbackModuleSetup feedback_module_setup(const FeedbackDelayParams& p, double tuning_hz,
                                          double tempo, double oversampled_rate) noexcept {
    FeedbackModuleSetup s;
    s.mode = feedback_mode(p.mode);
    s.base_ms = feedback_base_ms(p, tuning_hz, tempo);
    s.depth = p.auto_mod_pct / 100.0 * 9.210340371976184;
    s.unmodulated = std::fabs(p.auto_mod_pct) < 1e-6;
    s.ln_base = std::log(std::fmax(s.base_ms, 0.2));
    double pitch = p.pitch_shift_pct / 100.0;
    // fmax() takes a NaN to 0, which leaves the glide off.
    pitch = std::fmin(std::fmax(pitch, 0.0), 1.0);
    s.glide = pitch > 0.0001;
    if (s.glide) {
        // Time constant in seconds: 0.05 at 100 %, which at 96 kHz gives a coefficient of about
        // 0.00021 per sample.
        const double tau = std::fmax(0.05 * pitch, 0.0001);
        s.glide_coeff = 1.0 - std::exp(-1.0 / (tau * oversampled_rate));
    }
    return s;
}

}  // namespace parvolent::engine
