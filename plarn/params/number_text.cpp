#include "plarn/params/number_text.hpp"

#include <charconv>
#include <cmath>

namespace plarn {

std::string display_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The longest fixed-notation double (the smallest subnormal) needs about 330
    // characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

}  // namespace plarn
