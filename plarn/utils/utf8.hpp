#pragma once
// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above U+10FFFF)
// and the Unicode White_Space property, for the text rules of file names, preset
// headers and preset folders.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plarn::utf8 {

// Decodes the scalar value at `pos` and advances `pos` past it. On an invalid
// sequence returns nothing and advances `pos` by one byte.
// [any-thread]
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos) noexcept;

// [any-thread]
bool is_valid(std::string_view text) noexcept;

// The White_Space property.
// [any-thread]
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// `text` without White_Space characters at either end; `text` must be valid UTF-8
// at its ends for a character there to be recognised.
// [any-thread]
std::string_view trim_white_space(std::string_view text) noexcept;

// Appends the UTF-8 form of the scalar value `c`.
// [any-thread]
void append(std::string& out, char32_t c);

// Lower-cases every character Unicode gives a lower-case form, for comparing
// names case-blind. Bytes that are not UTF-8 are kept, so such a name still
// compares byte for byte.
// [any-thread]
std::string lower_case(std::string_view text);

}  // namespace plarn::utf8
