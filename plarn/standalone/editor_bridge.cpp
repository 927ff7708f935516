/*
 * Turns the standalone's shared handles into the callbacks an editor calls, and the atomic
 * transport fields into one TransportInfo. The lambdas that touch shared data hold their own
 * shared_ptr, so the data lives as long as the callback. Parameter and meter calls go straight to
 * their stores, while a resize or a new state is only left in a cell or queue to be picked up
 * later.
 */
#include "plarn/standalone/editor_bridge.hpp"

#include <cmath>
#include <functional>

namespace plarn::standalone {

namespace {

// Converting a NaN or out-of-range double to an integer is undefined behaviour, so those cases are
// settled first. The bounds are exactly 2^63 and -2^63, because INT64_MAX has no exact double.
// Fractions are cut toward zero.
std::int64_t samples_from(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

}  // namespace

TransportInfo transport_snapshot(const Transport& transport) noexcept {
    // The cells hold integers, tempo in thousandths and position in millionths of a beat: 120000
    // and 2500000 read as 120.0 and 2.5 beats.
    const double tempo = static_cast<double>(transport.tempo.load(std::memory_order_relaxed)) / 1000.0;
    const double beats = static_cast<double>(transport.position.load(std::memory_order_relaxed)) / 1000000.0;
    const double rate = static_cast<double>(transport.sample_rate.load(std::memory_order_relaxed));
    const bool playing = transport.playing.load(std::memory_order_relaxed);

    TransportInfo info;
    info.set_tempo(tempo);
    info.set_position_beats(beats);
    if (tempo > 0.0) {
        // 2.5 beats at tempo 120 give 1.25 seconds, which is 60000 samples at a rate of 48000.
        const double seconds = beats * 60.0 / tempo;
        info.set_position_seconds(seconds);
        info.set_position_samples(samples_from(seconds * rate));
    }
    info.set_time_sig_numerator(4);
    info.set_time_sig_denominator(4);
    info.set_playing(playing);
    return info;
}

namespace editor_bridge {

ClosureCallbacks callbacks(std::shared_ptr<Params> params, std::shared_ptr<MeterStore> meters,
                           std::function<std::vector<std::uint8_t>()> get_state,
                           std::shared_ptr<PendingStateQueue> pending_state, std::shared_ptr<Transport> transport,
                           std::shared_ptr<PendingResizeCell> pending_resize) {
    // Checked once here because the lambdas dereference their handles without looking.
    if (!params || !meters || !get_state || !pending_state || !transport || !pending_resize) {
        throw Fatal("the standalone editor bridge needs every shared handle");
    }
    ClosureCallbacks c;
    c.begin_edit = [](std::uint32_t) {};
    c.set_param = [params](std::uint32_t id, double normalized) { params->set_normalized(id, normalized); };
    c.end_edit = [](std::uint32_t) {};
    c.request_resize = [pending_resize](std::uint32_t width, std::uint32_t height) {
        // Refusing a zero side keeps the packed value from being 0, which the cell reserves for no
        // pending resize.
        if (width == 0 || height == 0) return false;
        pending_resize->store(std::uint64_t{width} << 32 | height, std::memory_order_release);
        return true;
    };
    // An id without a value reads as 0.0 instead of failing.
    c.get_param = [params](std::uint32_t id) { return params->get_normalized(id).value_or(0.0); };
    c.get_param_plain = [params](std::uint32_t id) { return params->get_plain(id).value_or(0.0); };
    c.format_param = [params](std::uint32_t id) {
        const double plain = params->get_plain(id).value_or(0.0);
        return params->format_value(id, plain).value_or(std::string());
    };
    c.get_meter = [meters](std::uint32_t meter_id) { return meters->read(meter_id); };
    c.get_state = std::move(get_state);
    c.set_state = [pending_state](std::vector<std::uint8_t> bytes) {
        // A state the audio thread has not applied yet is replaced: only the newest counts.
        (void)pending_state->force_push(std::move(bytes));
    };
    c.transport = [transport]() -> std::optional<TransportInfo> { return transport_snapshot(*transport); };
    return c;
}

}  // namespace editor_bridge

}  // namespace plarn::standalone
