#pragma once
// The interface stamp of the hot-reload entry points. An outside loader that keeps
// the engine state while it swaps the library's code reads the stamp first and
// refuses a library whose stamp differs from its own; every other record crossing
// those entry points is the framework's own, so the loader must be built from the
// same definitions.
#include <cstddef>
#include <cstdint>

#include "plarn/plugin/plugin_identity.hpp"

namespace plarn::au {

// 144 bytes; the reserved bytes are never written.
struct AbiCanary {
    std::uint32_t interface_version;  // 6
    std::uint8_t reserved0[4];
    std::uint64_t record_sizes[12];
    std::uint64_t pointer_size;       // 8
    std::uint64_t float_size;         // 4
    std::uint8_t marker0;             // 0
    std::uint8_t marker1;             // 1
    std::uint8_t marker2;             // 2
    std::uint8_t reserved1[5];
    std::uint64_t fingerprint;
    std::uint8_t lanes;               // 64
    std::uint8_t reserved2[7];
};

static_assert(sizeof(AbiCanary) == 144);
static_assert(offsetof(AbiCanary, record_sizes) == 8 && offsetof(AbiCanary, pointer_size) == 104 &&
              offsetof(AbiCanary, float_size) == 112 && offsetof(AbiCanary, marker0) == 120 &&
              offsetof(AbiCanary, marker1) == 121 && offsetof(AbiCanary, marker2) == 122 &&
              offsetof(AbiCanary, fingerprint) == 128 && offsetof(AbiCanary, lanes) == 136);

inline constexpr std::uint32_t kAbiInterfaceVersion = 6;
inline constexpr std::uint64_t kAbiRecordSizes[12] = {56, 80, 8, 72, 64, 64, 44, 176, 168, 16, 24, 16};

// [any-thread] This revision of the entry-point set.
constexpr std::uint64_t abi_fingerprint() noexcept { return fnv1a64("plarn hot-reload entry points, revision 2"); }

}  // namespace plarn::au
