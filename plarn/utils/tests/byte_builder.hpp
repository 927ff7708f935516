/*
 * Appends each field to one growing vector and returns the builder itself, so a test chains fields
 * in file order and ends with build(), which copies the bytes out. Lengths are neither computed
 * nor checked, so a test can state a false one.
 */
#pragma once
// Builds crafted byte strings for the reader tests, field by field.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace plarn::testing {

class ByteBuilder {
public:
    ByteBuilder& text(std::string_view s) {
        for (const char c : s) {
            bytes_.push_back(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    ByteBuilder& u32(std::uint32_t v) { return le(v, 4); }
    ByteBuilder& u64(std::uint64_t v) { return le(v, 8); }
    ByteBuilder& f64(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return le(bits, 8);
    }
    ByteBuilder& raw(std::vector<std::uint8_t> b) {
        for (const std::uint8_t x : b) {
            bytes_.push_back(x);
        }
        return *this;
    }
    ByteBuilder& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    std::vector<std::uint8_t> build() const { return bytes_; }

private:
    // Emits the low n bytes, least significant first, whatever the machine's byte order: u32(1)
    // appends 1, 0, 0, 0.
    ByteBuilder& le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace plarn::testing
