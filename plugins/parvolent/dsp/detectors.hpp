#pragma once
// Detectors of one module's filtered detector signal: instantaneous, mean and peak power
// (mean and peak share the RMS Time coefficient), the crest factor, and the level in dB
// the gain computer compares with the threshold; plus the 0..1 telemetry that drives the
// feedback-delay and filter-cutoff modulation of the following samples.
//
// The per-sample functions are inline: they run per oversampled sample and module.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

struct DetectorState {
    double mean = 0.0;  // r
    double peak = 0.0;  // p
};

struct DetectorReading {
    double power;      // e = f^2
    double mean;       // r after this sample
    double peak;       // p after this sample
    double crest;      // C >= 1
    double log_crest;  // ln C
    double level_db;   // L, the level for the gain computer and the meters
};

inline constexpr double kLevelFloorDb = -120.0;

// [audio-thread] The recursions and the crest factor of one oversampled sample f,
// without the logarithms (log_crest and level_db are left 0).
[[gnu::always_inline]] inline DetectorReading detector_powers(DetectorState& st, double f,
                                                              double rms_coeff) noexcept {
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
    d.log_crest = 0.0;
    d.level_db = 0.0;
    return d;
}

// [any-thread] The power the gain computer's level is taken from. gc_input: 0
// "Magnitude", 1 "Peak", 2 "Rms".
inline double level_power(const DetectorReading& d, std::uint8_t gc_input) noexcept {
    return gc_input == kPeak ? d.peak : gc_input == kRms ? d.mean : d.power;
}

// [any-thread] The level in dB of a power x from its log10: half of 20 log10 of a
// power is the level of the amplitude.
inline double level_db_from_log(double x, double log10_x) noexcept {
    return x > 1e-12 ? 20.0 * log10_x * 0.5 : kLevelFloorDb;
}

// [audio-thread] One oversampled sample f of the detector signal. The engine runs
// the same steps for both modules at once, with the logarithms in two lanes.
inline DetectorReading run_detectors(DetectorState& st, double f, double rms_coeff,
                                     std::uint8_t gc_input) noexcept {
    DetectorReading d = detector_powers(st, f, rms_coeff);
    d.log_crest = fast::log(d.crest);
    const double x = level_power(d, gc_input);
    d.level_db = level_db_from_log(x, fast::log10(x));
    return d;
}

// The engine keeps eight telemetry values in this order.
enum TelemetrySlot : std::uint8_t {
    kCrestA = 0, kCrestB, kPeakA, kPeakB, kRmsA, kRmsB, kEnvelopeA, kEnvelopeB,
};
inline constexpr std::size_t kTelemetryCount = 8;

struct TelemetryReading {
    double crest;
    double peak;
    double rms;
    double envelope;
};

namespace detail {
inline double power_to_unit(double power) noexcept {
    // -60 dB maps to 0, 0 dB to 1.
    return std::min(std::max((20.0 * fast::log10(std::max(power, 1e-12)) * 0.5 + 60.0) / 60.0, 0.0),
                    1.0);
}
}  // namespace detail

// [audio-thread] Telemetry of one module after its envelopes produced the gain change G.
inline TelemetryReading read_telemetry(const DetectorReading& d, double gain_change_db) noexcept {
    TelemetryReading t;
    // ln 400: a power ratio of 400 (26 dB) is full scale.
    t.crest = std::min(std::max(d.log_crest / 5.991464547107982, 0.0), 1.0);
    t.peak = detail::power_to_unit(d.peak);
    t.rms = detail::power_to_unit(d.mean);
    t.envelope = std::min(std::fabs(gain_change_db) / 24.0, 1.0);
    return t;
}

// [audio-thread] read_telemetry() of both modules, the four power logarithms in the
// lanes of one vector (the same operations per lane, so the same bits). The vector
// stays inside the always-inlined body (see fast_math.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline void read_telemetry_pair(const DetectorReading& a, double gain_change_a,
                                                       const DetectorReading& b, double gain_change_b,
                                                       TelemetryReading& ta, TelemetryReading& tb) noexcept {
    using Double4 = fast::Double4;
    const Double4 power{a.peak, b.peak, a.mean, b.mean};
    const Double4 floored = power < 1e-12 ? Double4{1e-12, 1e-12, 1e-12, 1e-12} : power;
    Double4 unit = (20.0 * fast::log10(floored) * 0.5 + 60.0) / 60.0;
    unit = unit < 0.0 ? Double4{} : unit;
    unit = 1.0 < unit ? Double4{1.0, 1.0, 1.0, 1.0} : unit;
    auto rest = [](const DetectorReading& d, double gain_change_db, double peak, double rms) {
        TelemetryReading t;
        t.crest = std::min(std::max(d.log_crest / 5.991464547107982, 0.0), 1.0);
        t.peak = peak;
        t.rms = rms;
        t.envelope = std::min(std::fabs(gain_change_db) / 24.0, 1.0);
        return t;
    };
    ta = rest(a, gain_change_a, unit[0], unit[2]);
    tb = rest(b, gain_change_b, unit[1], unit[3]);
}
#pragma GCC diagnostic pop

// [audio-thread] Stores both modules' telemetry into the engine's eight values.
inline void store_telemetry(double* telemetry, const TelemetryReading& a,
                            const TelemetryReading& b) noexcept {
    telemetry[kCrestA] = a.crest;
    telemetry[kCrestB] = b.crest;
    telemetry[kPeakA] = a.peak;
    telemetry[kPeakB] = b.peak;
    telemetry[kRmsA] = a.rms;
    telemetry[kRmsB] = b.rms;
    telemetry[kEnvelopeA] = a.envelope;
    telemetry[kEnvelopeB] = b.envelope;
}

// [audio-thread] The telemetry value a modulation mode selects for module 0 (A) or 1
// (B). Feedback Delay Mode and Filter Freq Mod Mode share the value texts: 2 "Crest",
// 3 "Peak", 4 "RMS", 5 "Envelope"; "Off", "Manual" and anything else read 0.
inline double telemetry_for_mode(const double* telemetry, unsigned module,
                                 std::uint32_t mode) noexcept {
    if (mode < 2 || mode > 5 || module > 1) return 0.0;
    return telemetry[(mode - 2) * 2 + module];
}

}  // namespace parvolent::engine
