/*
 * Turns a plain parameter value into display text. format_param_value switches on the unit code,
 * sends the value to format_fixed, to 64-bit integer rounding or to pan_text, and appends a suffix
 * where the unit has one. The paths round ties differently: fixed notation goes to even, while
 * integers and pan go away from zero. No state is kept between calls.
 */
#include "plarn/params/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "plarn/params/rounding.hpp"

namespace plarn {
namespace {

std::string with_suffix(std::string text, const char* suffix) {
    text += suffix;
    return text;
}

std::string pan_text(double v) {
    const double r = round_half_away(v * 100.0);
    std::int32_t p = 0;
    // Casting NaN or an out-of-range double to a 32-bit integer is undefined, so NaN leaves p at
    // 0, shown as C, and both limits are handled before the cast.
    if (!std::isnan(r)) {
        if (r >= 2147483647.0) {
            p = std::numeric_limits<std::int32_t>::max();
        } else if (r <= -2147483648.0) {
            p = std::numeric_limits<std::int32_t>::min();
        } else {
            p = static_cast<std::int32_t>(r);
        }
    }
    if (p == 0) return "C";
    // Widen before negating: the magnitude of the most negative 32-bit value does
    // not fit in 32 bits.
    const std::int64_t p64 = p;
    if (p64 > 0) return std::to_string(p64) + "R";
    return std::to_string(-p64) + "L";
}

}  // namespace

std::string format_fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Largest finite double in fixed notation: 309 integer digits, plus sign,
    // point and the decimals asked for.
    char buf[400];
    const int precision = decimals < 0 ? 0 : (decimals > 40 ? 40 : decimals);
    // At 40 decimals the longest text is 1 + 309 + 1 + 40 = 351 characters, which fits in buf.
    // to_chars writes no terminator, so res.ptr marks the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return std::string(buf, res.ptr);
}

std::string format_param_value(const ParamInfo& info, double v) {
    const bool integer = info.value_kind == ValueKind::Integer;
    const auto number = [&](int decimals) {
        return integer ? std::to_string(round_to_i64(v)) : format_fixed(v, decimals);
    };
    switch (info.unit) {
        case ParamUnit::None:
            return number(2);
        case ParamUnit::Decibels:
            return with_suffix(number(1), " dB");
        case ParamUnit::Hertz:
            // Chosen before rounding, so 999.9 becomes 1000 Hz, not 1.0 kHz. NaN fails the
            // comparison and reads NaN Hz.
            if (v >= 1000.0) return with_suffix(format_fixed(v / 1000.0, 1), " kHz");
            return with_suffix(format_fixed(v, 0), " Hz");
        case ParamUnit::Milliseconds:
            return with_suffix(number(1), " ms");
        case ParamUnit::Seconds:
            if (v >= 1.0) return with_suffix(format_fixed(v, 2), " s");
            return with_suffix(format_fixed(v * 1000.0, 0), " ms");
        case ParamUnit::Percent:
            return with_suffix(format_fixed(v * 100.0, 0), "%");
        case ParamUnit::Semitones:
            return with_suffix(number(1), " st");
        case ParamUnit::Pan:
            return pan_text(v);
        case ParamUnit::Degrees:
            return with_suffix(number(1), "\u00B0");
    }
    // An out-of-range unit code read from a record: show the bare number.
    return number(2);
}

}  // namespace plarn
