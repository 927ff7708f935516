#include "plarn/vst3/vst3_text.hpp"

#include <cstring>

namespace plarn::vst3 {

void copy_text(char* out, std::size_t capacity, const char* text) noexcept {
    if (out == nullptr || capacity == 0) return;
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > capacity - 1) {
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

}  // namespace plarn::vst3
