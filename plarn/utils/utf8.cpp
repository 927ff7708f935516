/*
 * Walks UTF-8 text one scalar value at a time. decode_next does the checking, and validation,
 * trimming and lower-casing are loops over it that differ in what a bad byte means: validation
 * stops there, trimming keeps it as text, lower-casing copies it. append is the reverse step and
 * writes the lowered characters back.
 */
#include "plarn/utils/utf8.hpp"

#include <locale.h>
#include <wctype.h>


namespace plarn::utf8 {

// pos must be below text.size(), since the first byte is read without a check.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, so it is
    // refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // The lead byte counts too: E2 82 has 2 bytes left but needs extra + 1 = 3, so it is cut
    // short.
    if (text.size() - pos <= extra) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += extra + 1;
    return cp;
}

bool is_valid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_next(text, pos)) {
            return false;
        }
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto c = decode_next(text, pos);
        // end moves past each kept character, so inner spaces survive: in " a b " begin is 1 and
        // end is 4, which gives "a b".
        if (!c || !is_white_space(*c)) {
            if (!seen) {
                begin = at;
                seen = true;
            }
            end = pos;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

namespace {

// The C library's case tables for all of Unicode, without touching the process's
// own locale (which a host or the user may have set to anything).
locale_t utf8_locale() {
    // Made once, on first use, and kept for the life of the process.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t lower_one(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    const locale_t loc = utf8_locale();
    // Without that locale only ASCII letters are lowered.
    if (loc == static_cast<locale_t>(nullptr)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

// c is not checked, so the caller must pass a scalar value. U+00E9 becomes C3 A9: 0xC0 | 3, then
// 0x80 | 0x29.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = decode_next(text, pos);
        if (!c) {
            // decode_next moved on by one byte, so this copies exactly the byte it skipped.
            out.push_back(text[start]);
            continue;
        }
        append(out, lower_one(*c));
    }
    return out;
}

}  // namespace plarn::utf8
