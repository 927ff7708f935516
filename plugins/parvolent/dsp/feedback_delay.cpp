#include "plugins/parvolent/dsp/feedback_delay.hpp"

#include "tolvane/dsp/division.hpp"

namespace parvolent::engine {

double effective_tempo(double host_tempo) noexcept {
    if (std::isfinite(host_tempo) && host_tempo > 10.0 && host_tempo < 1000.0) return host_tempo;
    return 120.0;
}

double feedback_base_ms(const FeedbackDelayParams& p, double tuning_hz, double tempo) noexcept {
    double d;
    switch (p.sync_mode) {
        case 1: {
            const std::uint32_t div = p.division < tolvane::dsp::BeatDivision::kCount ? p.division : 0;
            d = 240000.0 / tempo * tolvane::dsp::BeatDivision::factor(div);
            break;
        }
        case 2: {
            const std::uint32_t n = p.pitch <= 144 ? p.pitch : 0;
            const double f = tuning_hz * std::exp2((39.0 - static_cast<double>(n)) / 12.0);
            d = f > 0.0 ? 1000.0 / f : 20.0;
            break;
        }
        default: d = p.time_ms; break;
    }
    return std::fmin(std::fmax(d, 0.2), 32000.0);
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
    pitch = std::fmin(std::fmax(pitch, 0.0), 1.0);
    s.glide = pitch > 0.0001;
    if (s.glide) {
        const double tau = std::fmax(0.05 * pitch, 0.0001);
        s.glide_coeff = 1.0 - std::exp(-1.0 / (tau * oversampled_rate));
    }
    return s;
}

}  // namespace parvolent::engine
