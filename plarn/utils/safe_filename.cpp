/*
 * Cleans text in two passes over whole UTF-8 characters. The first replaces unsafe runs, the
 * second finds the span left after trimming; trimming comes last because the replacement may
 * itself leave a "-" at an end.
 */
#include "plarn/utils/safe_filename.hpp"

#include <optional>

#include "plarn/utils/utf8.hpp"

namespace plarn {
namespace {

constexpr bool is_unsafe(char32_t c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_trimmed(char32_t c) noexcept { return c == U'-' || c == U'.' || utf8::is_white_space(c); }

}  // namespace

std::string safe_filename(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    bool in_run = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        // pos has to advance on invalid bytes too, or the loop would not end.
        const std::optional<char32_t> c = utf8::decode_next(text, pos);
        if (!c || is_unsafe(*c)) {
            // "a:/b" becomes "a-b". A "-" already in the text ends a run, so "a-:b" becomes
            // "a--b".
            if (!in_run) {
                replaced.push_back('-');
                in_run = true;
            }
            continue;
        }
        in_run = false;
        replaced.append(text.substr(at, pos - at));
    }

    // `replaced` is valid UTF-8 now, so every character decodes.
    std::size_t begin = replaced.size();
    std::size_t end = 0;
    pos = 0;
    while (pos < replaced.size()) {
        const std::size_t at = pos;
        const std::optional<char32_t> c = utf8::decode_next(replaced, pos);
        if (c && !is_trimmed(*c)) {
            if (begin == replaced.size()) {
                begin = at;
            }
            // Trimmed characters between kept ones survive: " .a b-." gives begin 2, end 5 and the
            // result "a b".
            end = pos;
        }
    }
    // With nothing kept, begin is still the size and end is 0.
    if (begin >= end) {
        return {};
    }
    return replaced.substr(begin, end - begin);
}

namespace preset {

void strip_line_breaks(std::string& target, std::string_view value) {
    for (const char ch : value) {
        if (ch != '\r' && ch != '\n') {
            target.push_back(ch);
        }
    }
}

}  // namespace preset
}  // namespace plarn
