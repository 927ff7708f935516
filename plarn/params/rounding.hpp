#pragma once
// The framework's one rounding rule and the saturating conversions built on it.
// Ranges, value texts and parameter sets must agree on how a plain value lands on
// an integer, so they all go through these.
#include <cmath>
#include <cstdint>

namespace plarn {

// Half away from zero. Adding the largest double below one half (rather than 0.5)
// keeps 0.49999999999999994 from rounding up through the addition itself.
// [any-thread]
inline double round_half_away(double x) noexcept {
    return std::trunc(x + std::copysign(0.49999999999999994, x));
}

// round_half_away, then saturated into the signed 64-bit range; NaN gives 0.
// [any-thread]
std::int64_t round_to_i64(double x) noexcept;

// round_half_away, then saturated into 0..4294967295; NaN gives 0.
// [any-thread]
std::uint32_t round_to_u32(double x) noexcept;

}  // namespace plarn
