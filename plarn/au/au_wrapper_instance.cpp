/*
 * Converts host transport records and silences output channels for the processing code. Both
 * functions allocate nothing and cannot throw, so the render thread can call them, even while
 * handling a failed block.
 */
#include "plarn/au/au_wrapper_instance.hpp"

namespace plarn::au {

namespace {

std::int64_t saturating_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    // Casting a double outside the 64-bit range is undefined, so both limits are tested first.
    // This constant rounds up to 2^63 as a double, hence >= and not >.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::uint8_t clamp_u8(std::int64_t v) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

}  // namespace

TransportInfo transport_from_au(const AuTransport* record, double sample_rate) noexcept {
    TransportInfo info;
    if (record == nullptr || record->valid == 0) return info;
    info.set_tempo(record->tempo);
    info.set_position_samples(saturating_i64(record->position_samples));
    // Divides the original double, so seconds keep the fraction that the integer sample position
    // drops: 22050.5 samples at 44100 Hz still count the half sample.
    info.set_position_seconds(sample_rate > 0.0 ? record->position_samples / sample_rate : 0.0);
    info.set_position_beats(record->position_beats);
    info.set_bar_start_beats(record->bar_start_beats);
    info.set_loop_start_beats(record->loop_start_beats);
    info.set_loop_end_beats(record->loop_end_beats);
    info.set_time_sig_numerator(clamp_u8(record->time_sig_numerator));
    info.set_time_sig_denominator(clamp_u8(static_cast<std::int32_t>(record->time_sig_denominator)));
    info.set_playing(record->playing != 0);
    info.set_recording(record->recording != 0);
    info.set_loop_active(record->looping != 0);
    return info;
}

void zero_channels(float* const* outputs, std::uint32_t count, std::uint32_t frames) noexcept {
    if (outputs == nullptr) return;
    for (std::uint32_t ch = 0; ch < count; ++ch) {
        if (outputs[ch] != nullptr) std::fill(outputs[ch], outputs[ch] + frames, 0.0f);
    }
}

}  // namespace plarn::au
