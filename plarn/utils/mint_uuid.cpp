/*
 * Builds random-looking identifiers from a keyed hash instead of asking the system for random
 * bytes each time. A thread's first draw seeds its own pair of keys; every draw then hashes a salt
 * under them, advances one key and mixes in the clock's sub-second part. mint_uuid joins two draws
 * into 16 bytes, stamps the version and variant bits and prints them as hex.
 */
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "plarn/utils/preset_store.hpp"

namespace plarn::presets {
namespace {

// `b` must lie in 1..63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// SipHash-1-3 of one 64-bit word taken as its 8 little-endian bytes.
std::uint64_t siphash13_u64(std::uint64_t k0, std::uint64_t k1, std::uint64_t m) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
    // The length goes in the top byte, so 8 bytes give 0x0800000000000000.
    const std::uint64_t last = std::uint64_t{8} << 56;  // message length, no tail bytes
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    // This marks the switch from absorbing input to the three finishing rounds.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// getrandom may deliver only part, so the loop continues from `got`. On an error other than EINTR
// the device file refills the buffer from its start; false means both sources failed.
bool fill_random(unsigned char* out, std::size_t n) noexcept {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    if (got == n) {
        return true;
    }
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fread(out, 1, n, f) == n;
    std::fclose(f);
    return ok;
}

struct Keys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;

    Keys() noexcept {
        unsigned char raw[16] = {};
        if (!fill_random(raw, sizeof raw)) {
            // No random source at all: identities only need to differ, so fall back
            // to the clock and this thread's address.
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            // `this` is a thread-local object, so two live threads reading the same tick still get
            // different keys.
            k0 = now ^ reinterpret_cast<std::uintptr_t>(this);
            k1 = rotl(now, 29) ^ 0x9e3779b97f4a7c15ULL;
            return;
        }
        for (int i = 0; i < 8; ++i) {
            k0 |= std::uint64_t{raw[i]} << (8 * i);
            k1 |= std::uint64_t{raw[8 + i]} << (8 * i);
        }
    }
};

// Each thread owns its keys, so no lock is needed. Advancing k0 changes the hash input even when
// salt and time repeat.
std::uint64_t draw(std::uint64_t salt) noexcept {
    thread_local Keys keys;
    const std::uint64_t h = siphash13_u64(keys.k0, keys.k1, salt);
    keys.k0 += 1;

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t sub_ns = 0;
    if (since_epoch.count() >= 0) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        sub_ns = static_cast<std::uint64_t>(ns % 1'000'000'000);
    }
    // sub_ns stays below 2^30, so the shift loses nothing and the time touches only bits 17 to 46.
    return h ^ (sub_ns << 17);
}

}  // namespace

std::string mint_uuid() {
    const std::uint64_t a = draw(0x9e3779b9);
    const std::uint64_t b = draw(0x85ebca6b);
    unsigned char u[16];
    for (int i = 0; i < 8; ++i) {
        u[i] = static_cast<unsigned char>(a >> (8 * i));
        u[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[u[i] >> 4]);
        text.push_back(kHex[u[i] & 0x0F]);
    }
    return text;
}

}  // namespace plarn::presets
