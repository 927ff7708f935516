#pragma once
// The standalone's own tempo and position. The output callback advances it and
// the window toggles playback, so every field is a single word read and written
// whole, without a lock.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

namespace plarn::standalone {

struct Transport {
    static constexpr std::uint64_t kDefaultTempo = 120000;  // 120 BPM

    // Thousandths of a beat per minute.
    std::atomic<std::uint64_t> tempo{kDefaultTempo};
    // Millionths of a beat.
    std::atomic<std::uint64_t> position{0};
    // The output stream's rate, Hz.
    std::atomic<std::uint64_t> sample_rate{0};
    std::atomic<bool> playing{false};

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// [any-thread] milli-BPM from --bpm: truncated; a negative or NaN tempo gives 0
// and one beyond the word saturates, so a wild command line cannot wrap around.
inline std::uint64_t tempo_from_bpm(std::optional<double> bpm) noexcept {
    if (!bpm) return Transport::kDefaultTempo;
    const double milli = *bpm * 1000.0;
    if (std::isnan(milli) || milli <= 0.0) return 0;
    // 2^64 is exactly representable; everything at or above it saturates.
    if (milli >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(milli);
}

}  // namespace plarn::standalone
