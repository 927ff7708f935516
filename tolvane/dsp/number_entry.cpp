#include "tolvane/dsp/number_entry.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace tolvane::dsp::math {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Trimming white space first would change nothing: the number starts at the first
// ASCII digit and stops at the first character that is neither a digit nor the
// one full stop, and no white space character (in any UTF-8 encoding) is either.
std::optional<double> parse_numeric_input(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size() && !is_digit(text[start])) ++start;
    if (start == text.size()) return std::nullopt;

    std::size_t end = start;
    bool seen_point = false;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '.' && !seen_point) {
            seen_point = true;
        } else if (!is_digit(c)) {
            break;
        }
        ++end;
    }
    // "5." is the number before its full stop.
    if (text[end - 1] == '.') --end;

    const char* first = text.data() + start;
    const char* last = text.data() + end;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Out of range is either too large (any non-zero digit before the point)
        // or a non-zero value too small for a double, which rounds to zero.
        for (const char* p = first; p != last && *p != '.'; ++p) {
            if (*p != '0') return std::numeric_limits<double>::infinity();
        }
        return 0.0;
    }
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return value;
}

}  // namespace tolvane::dsp::math
