/*
 * Four independent conversions with no shared state: two move UTF-8 into bounded arrays, two turn
 * numbers into text and back. The writers refuse a null or zero-sized target first and keep one
 * unit of the capacity for the terminator.
 */
#include "plarn/vst3/vst3_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace plarn::vst3 {

void copy_text(char* out, std::size_t capacity, const char* text) noexcept {
    if (out == nullptr || capacity == 0) return;
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > capacity - 1) {
        // text[n] is the first byte left out; while it is a continuation byte the cut lies inside
        // a character, so n moves back to its lead. For "aé" (61 C3 A9) with capacity 3, n goes
        // from 2 to 1 and "a" remains.
        n = capacity - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    }
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
}

std::size_t utf8_to_utf16(const char* text, char16_t* out, std::size_t capacity) noexcept {
    if (out == nullptr || capacity == 0) return 0;
    std::size_t written = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*p != 0) {
        const unsigned char lead = *p;
        std::uint32_t code = 0;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else {
            std::size_t follow = 0;
            if (lead >= 0xC0 && lead <= 0xDF) {
                follow = 1;
                code = lead & 0x1Fu;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                follow = 2;
                code = lead & 0x0Fu;
            } else if (lead >= 0xF0 && lead <= 0xF7) {
                follow = 3;
                code = lead & 0x07u;
            }
            bool complete = follow > 0;
            // Stops at the first byte that is no continuation, the NUL included, so a truncated
            // sequence is not read past its end.
            for (std::size_t i = 1; complete && i <= follow; ++i) {
                if ((p[i] & 0xC0u) != 0x80u) {
                    complete = false;
                } else {
                    code = (code << 6) | (p[i] & 0x3Fu);
                }
            }
            if (complete) {
                length = follow + 1;
            } else {
                code = 0xFFFD;
            }
        }
        if (code > 0xFFFF) {
            if (written + 2 > capacity - 1) break;
            // U+1F600 leaves 0xF600, which gives the pair D83D DE00.
            code -= 0x10000;
            out[written++] = static_cast<char16_t>(0xD800 + (code >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            if (written + 1 > capacity - 1) break;
            out[written++] = static_cast<char16_t>(code);
        }
        p += length;
    }
    out[written] = 0;
    return written;
}

std::size_t format_fixed(double value, int decimals, char* out, std::size_t capacity) noexcept {
    if (out == nullptr || capacity == 0) return 0;
    // The largest double needs 309 digits, so with sign and point 89 decimals still fit; beyond
    // that to_chars reports an error and the answer is 0.
    char text[400];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    const std::size_t n = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - text) : 0;
    if (n == 0 || n > capacity - 1) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

std::optional<double> parse_decimal(const char* text) noexcept {
    if (text == nullptr) return std::nullopt;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
    // from_chars does not accept a leading plus sign.
    if (*text == '+') ++text;
    const char* end = text + std::strlen(text);
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(text, end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which the finite test refuses. Text after the number
    // is ignored: "12 dB" gives 12.
    if (r.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace plarn::vst3
