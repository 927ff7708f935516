#include "plugins/parvolent/dsp/meters.hpp"

#include <cmath>

namespace parvolent::engine {

MeterBallistics meter_ballistics(double host_rate) noexcept {
    MeterBallistics b;
    b.rms_coeff = std::exp(-1.0 / (0.25 * host_rate));
    b.fall_coeff = std::exp(-1.0 / (0.3 * host_rate));
    const double hold = 0.5 * host_rate;
    // Truncation toward zero; NaN and negative rates give no hold.
    if (hold >= 18446744073709551615.0) {
        b.hold_samples = UINT64_MAX;
    } else if (hold > 0.0) {
        b.hold_samples = static_cast<std::uint64_t>(hold);
    }
    return b;
}

namespace {

constexpr std::size_t kExcessSlots[8] = {56, 57, 58, 59, 82, 83, 84, 85};

void publish_module_pair(const MeterSink& sink, std::size_t slot_a, double a, double b) {
    sink(static_cast<std::uint32_t>(slot_a), a);
    sink(static_cast<std::uint32_t>(slot_a + 1), b);
}

}  // namespace

void publish_meters(const MeterPublication& p, const MeterSink& sink) noexcept {
    const ModuleMeterValues& a = *p.module_a;
    const ModuleMeterValues& b = *p.module_b;
    auto& channels = *p.channels;

    if (!p.collapsed) {
        if (sink) {
            for (std::size_t g = 0; g < kMeterGroups; ++g) {
                const MeterChannel& c0 = channels[2 * g];
                const MeterChannel& c1 = channels[2 * g + 1];
                const auto base = static_cast<std::uint32_t>(8 * g);
                sink(base + 0, c0.peak);
                sink(base + 1, c1.peak);
                sink(base + 2, std::sqrt(c0.held_square));
                sink(base + 3, std::sqrt(c1.held_square));
                sink(base + 4, std::sqrt(c0.mean_square));
                sink(base + 5, std::sqrt(c1.mean_square));
                sink(base + 6, std::sqrt(c0.held_mean_square));
                sink(base + 7, std::sqrt(c1.held_mean_square));
            }
        }
        for (MeterChannel& c : channels) c.peak = 0.0;
        if (sink) {
            publish_module_pair(sink, 60, a.detector_level_db, b.detector_level_db);
            publish_module_pair(sink, 68, a.static_gain_db, b.static_gain_db);
            publish_module_pair(sink, 80, a.linked_gain_db, b.linked_gain_db);
        }
    }

    if (sink) {
        publish_module_pair(sink, 78, a.makeup_db, b.makeup_db);
        publish_module_pair(sink, 62, a.auto_knee_db, b.auto_knee_db);
        publish_module_pair(sink, 64, a.meter_slope, b.meter_slope);
        publish_module_pair(sink, 66, a.knee_width_db, b.knee_width_db);
        publish_module_pair(sink, 70, a.attack_ms, b.attack_ms);
        publish_module_pair(sink, 72, a.release_ms, b.release_ms);
        publish_module_pair(sink, 74, a.auto_attack_weight, b.auto_attack_weight);
        publish_module_pair(sink, 76, a.auto_release_weight, b.auto_release_weight);
        publish_module_pair(sink, 86, a.wet_gain_db, b.wet_gain_db);
        publish_module_pair(sink, 88, a.feedback_delay_ms, b.feedback_delay_ms);
    }

    auto& held = *p.held_excess;
    for (std::size_t i = 0; i < 8; ++i) {
        const double peak = p.call_excess->peak[i];
        // A NaN peak fails the comparison and leaves the held value as it is.
        if (peak > held[i]) held[i] = peak;
        if (sink) sink(static_cast<std::uint32_t>(kExcessSlots[i]), held[i]);
        held[i] *= 0.88;
    }
}

}  // namespace parvolent::engine
