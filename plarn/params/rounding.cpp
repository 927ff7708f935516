/*
 * Turns doubles into integers without an out-of-range cast, which would be undefined behaviour:
 * NaN is answered first, then the rounded value is held against the limits, and only what fits is
 * cast.
 */
#include "plarn/params/rounding.hpp"

#include <limits>

namespace plarn {

std::int64_t round_to_i64(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double r = round_half_away(x);
    // 2^63 is exactly representable; anything at or above it saturates.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::uint32_t round_to_u32(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double r = round_half_away(x);
    // Takes negatives and the -0.0 that -0.3 rounds to.
    if (r <= 0.0) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

}  // namespace plarn
