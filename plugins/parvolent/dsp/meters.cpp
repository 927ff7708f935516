/*
 * Turns the host rate into per-sample meter decay factors and a hold length, and instantiates the
 * publication template for MeterSink.
 */
#include "plugins/parvolent/dsp/meters.hpp"

#include <cmath>

namespace parvolent::engine {

MeterBallistics meter_ballistics(double host_rate) noexcept {
    MeterBallistics b;
    b.rms_coeff = std::exp(-1.0 / (0.25 * host_rate));
    // At 48000 Hz, 14400 falling samples scale a held value by 1/e.
    b.fall_coeff = std::exp(-1.0 / (0.3 * host_rate));
    const double hold = 0.5 * host_rate;
    // Truncation toward zero; NaN and negative rates give no hold.
    if (hold >= 18446744073709551615.0) {
        // The bound rounds to 2^64 as a double, and casting from there up would be undefined.
        b.hold_samples = UINT64_MAX;
    } else if (hold > 0.0) {
        b.hold_samples = static_cast<std::uint64_t>(hold);
    }
    return b;
}

void publish_meters(const MeterPublication& p, const MeterSink& sink) noexcept { publish_meters_with(p, sink); }

}  // namespace parvolent::engine
