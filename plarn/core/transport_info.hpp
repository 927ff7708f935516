#pragma once
// The host's musical position. A fixed 64-byte little-endian record: it is both the
// transport of a block and the body of a transport event, and it is handed between
// separately built components, so the byte layout is the interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plarn/core/byte_order.hpp"

namespace plarn {

class alignas(8) TransportInfo {
public:
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kTempoOffset = 0;
    static constexpr std::size_t kPositionSamplesOffset = 8;
    static constexpr std::size_t kPositionSecondsOffset = 16;
    static constexpr std::size_t kPositionBeatsOffset = 24;
    static constexpr std::size_t kBarStartBeatsOffset = 32;
    static constexpr std::size_t kLoopStartBeatsOffset = 40;
    static constexpr std::size_t kLoopEndBeatsOffset = 48;
    static constexpr std::size_t kTimeSigNumeratorOffset = 56;
    static constexpr std::size_t kTimeSigDenominatorOffset = 57;
    static constexpr std::size_t kPlayingOffset = 58;
    static constexpr std::size_t kRecordingOffset = 59;
    // Doubles as the tag byte when the record is an event body, which is why the
    // flag is always stored as exactly 0 or 1.
    static constexpr std::size_t kLoopActiveOffset = 60;

    // All zero: stopped, tempo 0, position 0.
    constexpr TransportInfo() noexcept = default;

    // [any-thread] Takes the 64 bytes as they are.
    static TransportInfo from_bytes(const std::uint8_t* bytes) noexcept {
        TransportInfo t;
        for (std::size_t i = 0; i < kSize; ++i) t.bytes_[i] = bytes[i];
        return t;
    }
    // [any-thread]
    const std::array<std::uint8_t, kSize>& bytes() const noexcept { return bytes_; }

    // All accessors: [any-thread] (on the caller's own copy).
    double tempo() const noexcept { return get<double>(kTempoOffset); }
    std::int64_t position_samples() const noexcept { return get<std::int64_t>(kPositionSamplesOffset); }
    double position_seconds() const noexcept { return get<double>(kPositionSecondsOffset); }
    double position_beats() const noexcept { return get<double>(kPositionBeatsOffset); }
    double bar_start_beats() const noexcept { return get<double>(kBarStartBeatsOffset); }
    double loop_start_beats() const noexcept { return get<double>(kLoopStartBeatsOffset); }
    double loop_end_beats() const noexcept { return get<double>(kLoopEndBeatsOffset); }
    std::uint8_t time_sig_numerator() const noexcept { return bytes_[kTimeSigNumeratorOffset]; }
    std::uint8_t time_sig_denominator() const noexcept { return bytes_[kTimeSigDenominatorOffset]; }
    bool playing() const noexcept { return bytes_[kPlayingOffset] != 0; }
    bool recording() const noexcept { return bytes_[kRecordingOffset] != 0; }
    bool loop_active() const noexcept { return bytes_[kLoopActiveOffset] != 0; }

    void set_tempo(double v) noexcept { put(kTempoOffset, v); }
    void set_position_samples(std::int64_t v) noexcept { put(kPositionSamplesOffset, v); }
    void set_position_seconds(double v) noexcept { put(kPositionSecondsOffset, v); }
    void set_position_beats(double v) noexcept { put(kPositionBeatsOffset, v); }
    void set_bar_start_beats(double v) noexcept { put(kBarStartBeatsOffset, v); }
    void set_loop_start_beats(double v) noexcept { put(kLoopStartBeatsOffset, v); }
    void set_loop_end_beats(double v) noexcept { put(kLoopEndBeatsOffset, v); }
    void set_time_sig_numerator(std::uint8_t v) noexcept { bytes_[kTimeSigNumeratorOffset] = v; }
    void set_time_sig_denominator(std::uint8_t v) noexcept { bytes_[kTimeSigDenominatorOffset] = v; }
    void set_playing(bool v) noexcept { bytes_[kPlayingOffset] = v ? 1 : 0; }
    void set_recording(bool v) noexcept { bytes_[kRecordingOffset] = v ? 1 : 0; }
    void set_loop_active(bool v) noexcept { bytes_[kLoopActiveOffset] = v ? 1 : 0; }

    friend bool operator==(const TransportInfo&, const TransportInfo&) = default;

private:
    template <typename T>
    T get(std::size_t offset) const noexcept { return bytes::load_le<T>(bytes_.data() + offset); }
    template <typename T>
    void put(std::size_t offset, T v) noexcept { bytes::store_le<T>(bytes_.data() + offset, v); }

    std::array<std::uint8_t, kSize> bytes_{};
};

static_assert(sizeof(TransportInfo) == 64);
static_assert(alignof(TransportInfo) == 8);
static_assert(std::is_trivially_copyable_v<TransportInfo>);
static_assert(std::is_standard_layout_v<TransportInfo>);
static_assert(TransportInfo::kLoopEndBeatsOffset + 8 == TransportInfo::kTimeSigNumeratorOffset);
static_assert(TransportInfo::kLoopActiveOffset + 1 + 3 == TransportInfo::kSize);

}  // namespace plarn
