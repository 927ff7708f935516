#pragma once
// The keys a call compares its set-up inputs by: doubles by their bits (so -0, +0 and
// each NaN stay apart, as what is formed from them may), and whole keys at once.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace parvolent::engine {

// [any-thread]
inline std::uint64_t bits(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }

// [any-thread] Without a library call or an early exit: keys are short, and the answer
// is nearly always "the same".
template <std::size_t N>
inline bool same_key(const std::array<std::uint64_t, N>& a, const std::array<std::uint64_t, N>& b) noexcept {
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < N; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

}  // namespace parvolent::engine
