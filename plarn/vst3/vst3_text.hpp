#pragma once
// Texts into the host's fixed arrays: UTF-8 into a byte array, cut on a character
// boundary, and UTF-8 into the UTF-16 arrays (String128 and the factory's unicode
// class record). [any-thread], allocation-free.
#include <cstddef>
#include <optional>

#include "plarn/vst3/vst3_base.hpp"

namespace plarn::vst3 {

// Copies at most capacity - 1 bytes of `text` (null reads as empty) and a NUL; a cut
// inside a UTF-8 character drops the whole character. Nothing for capacity 0.
void copy_text(char* out, std::size_t capacity, const char* text) noexcept;

// Decodes 1- to 4-byte sequences; code points above U+FFFF become surrogate pairs; a
// byte of 0x80 or above that starts no complete sequence gives U+FFFD and consumes
// one byte. Writes at most capacity - 1 units and always a terminating zero (nothing
// for capacity 0); a pair that no longer fits ends the text. Answers the units
// written before the zero.
std::size_t utf8_to_utf16(const char* text, char16_t* out, std::size_t capacity) noexcept;

// `value` with `decimals` digits after a '.' ("%.2f" as the C locale prints it),
// whatever locale the host set: hosts call setlocale(LC_ALL, ""), and a decimal
// comma would change every text the controller hands out. Writes at most capacity - 1
// bytes and a NUL; answers the bytes before the NUL (0 when it does not fit).
std::size_t format_fixed(double value, int decimals, char* out, std::size_t capacity) noexcept;

// The decimal number at the start of `text` after leading blanks ('.' as the
// separator in every locale, as strtod reads it in the C locale); none when there
// is no number or it is not finite.
std::optional<double> parse_decimal(const char* text) noexcept;

}  // namespace plarn::vst3
