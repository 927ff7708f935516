#include "plugins/parvolent/dsp/input_guard.hpp"

#include <cmath>

#include "plarn/core/target_clones.hpp"
#include "plugins/parvolent/dsp/fast_math.hpp"

// The vectors stay inside the function.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace parvolent::engine {

namespace {

// Sum of the magnitudes of C channels' first n samples, a vector sum per channel.
template <std::size_t C>
[[gnu::always_inline]] inline double magnitude_sum(const double* const* channels, std::size_t n) noexcept {
    using fast::Double4;
    using Bits = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffULL;
    Double4 sum[C] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t c = 0; c < C; ++c) {
            Bits b;
            __builtin_memcpy(&b, channels[c] + i, sizeof b);
            b &= kMagnitude;
            // A copy, where std::bit_cast would pass the vector by value.
            Double4 m;
            __builtin_memcpy(&m, &b, sizeof m);
            sum[c] += m;
        }
    }
    double total = 0.0;
    for (std::size_t c = 0; c < C; ++c) {
        total += (sum[c][0] + sum[c][1]) + (sum[c][2] + sum[c][3]);
        for (std::size_t j = i; j < n; ++j) total += std::fabs(channels[c][j]);
    }
    return total;
}

// Bit 62 of a double is set exactly when its magnitude is 2 or more, or it is not
// finite. OR-ing every sample's bits (one instruction per four samples) thus shows
// at once that a block of ordinary audio is clean; only a block with a sample at 2 or
// beyond takes the sum of magnitudes.
template <std::size_t C>
[[gnu::always_inline]] inline bool all_below_two(const double* const* channels, std::size_t n) noexcept {
    using Bits = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::uint64_t kBit62 = std::uint64_t{1} << 62;
    Bits any0{};
    Bits any1{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t c = 0; c < C; ++c) {
            Bits a;
            Bits b;
            __builtin_memcpy(&a, channels[c] + i, sizeof a);
            __builtin_memcpy(&b, channels[c] + i + 4, sizeof b);
            any0 |= a;
            any1 |= b;
        }
    }
    any0 |= any1;
    std::uint64_t any = any0[0] | any0[1] | any0[2] | any0[3];
    for (std::size_t c = 0; c < C; ++c) {
        for (std::size_t j = i; j < n; ++j) {
            std::uint64_t b;
            __builtin_memcpy(&b, channels[c] + j, sizeof b);
            any |= b;
        }
    }
    return (any & kBit62) == 0;
}

template <std::size_t C>
[[gnu::always_inline]] inline bool within_limit(const double* const* channels, std::size_t n) noexcept {
    return all_below_two<C>(channels, n) || magnitude_sum<C>(channels, n) <= kInputLimit;
}

}  // namespace

// Built for AVX2 as well, as the frame is, for the four-lane vectors.
PLARN_TARGET_CLONES bool inputs_within_limit(const double* const* channels, std::size_t count,
                                             std::size_t n) noexcept {
    switch (count) {
        case 0: return true;
        case 1: return within_limit<1>(channels, n);
        case 2: return within_limit<2>(channels, n);
        case 3: return within_limit<3>(channels, n);
        default: return within_limit<4>(channels, n);
    }
}

}  // namespace parvolent::engine
