#pragma once
// Little-endian loads and stores at byte offsets. Records that cross a component
// boundary are defined byte by byte, so they are read the same way on any host
// and never through a reinterpret_cast of unaligned storage.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace plarn::bytes {

template <typename T>
inline T load_le(const std::uint8_t* p) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T));
    if constexpr (std::endian::native == std::endian::little) {
        // The same bytes in the same order: one load (the byte loop below is not
        // always merged into one, and events and transports are read every block).
        U u;
        std::memcpy(&u, p, sizeof u);
        return std::bit_cast<T>(u);
    }
    U u = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    }
    return std::bit_cast<T>(u);
}

template <typename T>
inline void store_le(std::uint8_t* p, T value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    static_assert(sizeof(U) == sizeof(T));
    const U u = std::bit_cast<U>(value);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &u, sizeof u);
        return;
    }
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        p[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
}

}  // namespace plarn::bytes
