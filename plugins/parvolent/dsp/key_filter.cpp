/*
 * Reduces one module's filter controls to the clamped cutoff, its logarithm and the depth that
 * modulated_cutoff() combines per host sample.
 */
#include "plugins/parvolent/dsp/key_filter.hpp"

#include <algorithm>
#include <cmath>

namespace parvolent::engine {

CutoffSetup setup_filter_cutoff(bool pitch_track, std::uint32_t filter_note, double tuning_hz,
                                double filter_freq_hz, double note_offset,
                                std::uint32_t mod_mode, double mod_percent) noexcept {
    const double r = std::exp2(note_offset / 12.0);
    double b;
    if (pitch_track) {
        // Index 57 is A4, which sounds at the tuning frequency.
        const std::uint32_t n = filter_note > 123 ? 0 : filter_note;
        // Note 69 at zero offset gives twice tuning_hz.
        b = std::exp2((static_cast<double>(n) - 57.0) / 12.0) * tuning_hz * r;
    } else {
        b = filter_freq_hz * r;
    }
    CutoffSetup s;
    s.base_hz = std::min(std::max(b, kMinCutoffHz), kMaxCutoffHz);
    s.mod_mode = mod_mode > 5 ? 0 : mod_mode;
    // At 50 % this is about 3.45, so telemetry of 1 scales the cutoff by about 31.6 before
    // clamping.
    s.depth = mod_percent / 100.0 * 6.907755278982137;  // ln 1000: +-100 % spans x1000
    // Tests the mode already reduced above, so modes past 5 also skip the per-sample exponential.
    s.unmodulated = std::fabs(mod_percent) < 1e-6 || s.mod_mode == 0;
    s.log_base = std::log(std::max(s.base_hz, kMinCutoffHz));
    return s;
}

}  // namespace parvolent::engine
