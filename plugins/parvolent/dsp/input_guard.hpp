#pragma once
// What the engine makes of a host's input samples before any state sees them. Every
// state of the path is recursive (DC blockers, halfband sections, detector filter and
// powers, envelopes, the feedback ring), so a single NaN would stay in it until a
// reset, and an infinity turns into NaN at the first blocker. A non-finite sample is
// therefore read as 0. A finite one beyond kInputLimit is held at the limit: far
// above any signal (so every ordinary input keeps its bits), and low enough that the
// detector powers, the path's largest products, stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>


namespace parvolent::engine {

// 2^64: its square, times the input gain's and the filters' headroom, is still
// far from the largest double.
inline constexpr double kInputLimit = 0x1p64;

// [any-thread] One input sample as the engine reads it.
inline double guard_input(double x) noexcept {
    if (std::fabs(x) <= kInputLimit) return x;
    return std::isfinite(x) ? std::copysign(kInputLimit, x) : 0.0;
}

// [any-thread] Whether guard_input() leaves every one of the first n samples of the
// channels as it is (answering false may also mean that some are merely close to
// the limit), so the caller can read them directly. The magnitudes are summed, four
// samples of a channel to a vector: a sum of magnitudes is at least the largest of
// them, and a NaN or an infinity carries through it. That is two instructions per four
// samples, against a test per sample on the path. Out of line, so the engine's frame
// keeps its own register use.
bool inputs_within_limit(const double* const* channels, std::size_t count, std::size_t n) noexcept;

}  // namespace parvolent::engine
