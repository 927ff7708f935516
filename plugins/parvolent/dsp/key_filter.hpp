#pragma once
// Key conditioning and the detector filter of one module: DC blocking, input gain and
// the static soft clip, the Feed Mix blend of key and input, and the one-pole detector
// filter whose cutoff is set per block and modulated per host sample by the module's own
// telemetry. Filter Function then decides which part of the input the gain acts on.
#include <algorithm>
#include <cmath>
#include <cstdint>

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
    const double f = c.filter_response == kLowpass    ? st.lowpass
                     : c.filter_response == kBandpass ? st.bandpass
                                                      : h;
    ConditionedSample out;
    out.detector = f;
    out.clip_excess = y - clipped;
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

}  // namespace parvolent::engine
