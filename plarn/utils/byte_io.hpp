#pragma once
// Little-endian field access for the binary formats of this folder. Readers take
// an offset already checked against the data's length by the caller.
// Every function here: [any-thread].
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plarn::bytes {

inline void store_u32(std::uint8_t* at, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void store_u64(std::uint8_t* at, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline void put_f64(std::vector<std::uint8_t>& out, double v) { put_u64(out, std::bit_cast<std::uint64_t>(v)); }

inline void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> d, std::size_t at) noexcept {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    }
    return v;
}

inline std::uint64_t get_u64(std::span<const std::uint8_t> d, std::size_t at) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    }
    return v;
}

inline double get_f64(std::span<const std::uint8_t> d, std::size_t at) noexcept {
    return std::bit_cast<double>(get_u64(d, at));
}

// True when `count` bytes starting at `at` lie inside a buffer of `len` bytes,
// without overflowing on huge counts.
inline bool fits(std::size_t len, std::size_t at, std::uint64_t count) noexcept {
    return at <= len && count <= static_cast<std::uint64_t>(len - at);
}

}  // namespace plarn::bytes
