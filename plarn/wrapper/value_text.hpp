#pragma once
// Texts handed across a host's C interface: value texts written into a host's
// fixed buffer, parsing a host's text, the NUL rule of every text a registration
// keeps, and the unit suffixes.
#include <cstdint>
#include <string>
#include <string_view>

#include "plarn/params/param_info.hpp"
#include "plarn/params/params.hpp"

namespace plarn::wrapper {

// [any-thread] Writes the parameter set's text for `plain` into `buffer` with a NUL
// and answers the bytes written before the NUL; 0 (nothing written) for a null
// buffer, capacity 0 or no text. The text is cut at capacity - 1 bytes, and a cut
// that falls inside a UTF-8 character drops that whole character, so the host never
// receives a broken sequence.
std::uint32_t format_value_into(const Params& params, std::uint32_t id, double plain, char* buffer,
                                std::uint32_t capacity);

// [any-thread] The cut format_value_into makes: the longest prefix of at most
// `limit` bytes that ends on a character boundary.
std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept;

// [main-thread] Offers a host's NUL-terminated text to the parameter set's parser;
// false for a null text or out pointer, text that is not UTF-8, or no value.
// `out` is written only on success.
bool parse_value_into(const Params& params, std::uint32_t id, const char* text, double* out);

// [any-thread] The copy a registration keeps of a text: the text itself, or the
// empty text when it contains a NUL byte, which a C reader would cut short.
std::string nul_free(std::string_view text);

// [any-thread] "dB", "Hz", "ms", "s", "%", "st", "°"; empty for none and pan.
const char* unit_text(ParamUnit unit) noexcept;

}  // namespace plarn::wrapper
