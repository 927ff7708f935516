/*
 * Moves texts between a parameter set and C callers, answering 0, false or an empty text when
 * there is nothing to give. Formatting asks the set for its text, shortens it with utf8_cut and
 * copies it out; parsing checks the pointers and the encoding before the set's parser sees the
 * text.
 */
#include "plarn/wrapper/value_text.hpp"

#include <cstring>
#include <optional>

#include "plarn/utils/utf8.hpp"

namespace plarn::wrapper {

// text[n] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut lies
// inside a character and moves back. When n equals the size, nothing is cut and text[n] is not
// read.
std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept {
    std::size_t n = limit < text.size() ? limit : text.size();
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    return n;
}

std::uint32_t format_value_into(const Params& params, std::uint32_t id, double plain, char* buffer,
                                std::uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const std::optional<std::string> text = params.format_value(id, plain);
    if (!text) return 0;
    // One byte is kept for the NUL; capacity is at least 1 here, so the subtraction cannot wrap.
    const std::size_t n = utf8_cut(*text, capacity - 1u);
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return static_cast<std::uint32_t>(n);
}

bool parse_value_into(const Params& params, std::uint32_t id, const char* text, double* out) {
    if (text == nullptr || out == nullptr) return false;
    const std::string_view view(text);
    if (!utf8::is_valid(view)) return false;
    const std::optional<double> value = params.parse_value(id, view);
    if (!value) return false;
    *out = *value;
    return true;
}

std::string nul_free(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return {};
    return std::string(text);
}

const char* unit_text(ParamUnit unit) noexcept {
    switch (unit) {
        case ParamUnit::Decibels: return "dB";
        case ParamUnit::Hertz: return "Hz";
        case ParamUnit::Milliseconds: return "ms";
        case ParamUnit::Seconds: return "s";
        case ParamUnit::Percent: return "%";
        case ParamUnit::Semitones: return "st";
        case ParamUnit::Degrees: return "\u00B0";
        case ParamUnit::None:
        case ParamUnit::Pan: return "";
    }
    // Reached only by a value outside the cases above.
    return "";
}

}  // namespace plarn::wrapper
