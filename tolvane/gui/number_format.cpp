#include "tolvane/gui/number_format.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "plarn/params/rounding.hpp"

namespace tolvane::gui {

namespace {

constexpr std::array<double, 10> kPowers{1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Beyond 2^52 every double is an integer, and scaling it would only lose bits.
constexpr double kAllIntegral = 4503599627370496.0;

std::string fixed_text(double v, int decimals) {
    std::array<char, 400> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    return std::string(buf.data(), res.ptr);
}

std::string non_finite_text(double x) {
    if (std::isnan(x)) return "NaN";
    return x > 0 ? "inf" : "-inf";
}

// A value rounded to `decimals` places is equal to an integer within 1e-4.
bool near_integer(double x) { return std::fabs(x - plarn::round_half_away(x)) < 1e-4; }

}  // namespace

std::string format_integral(double x) {
    if (!std::isfinite(x)) return non_finite_text(x);
    if (x == 0.0) x = 0.0;  // folds -0
    return fixed_text(x, 0);
}

std::string format_fixed(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite_text(x);
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    if (std::fabs(x) >= kAllIntegral) return fixed_text(x, decimals);
    const double p = kPowers[static_cast<std::size_t>(decimals)];
    double scaled = plarn::round_half_away(x * p);
    if (scaled == 0.0) scaled = 0.0;
    // The quotient is the double nearest the decimal k / p, which prints back as it.
    return fixed_text(scaled / p, decimals);
}

namespace layered_pot {

std::string format_knob_value(double x) {
    if (!std::isfinite(x)) return "---";
    if (std::fabs(x) < 1e-6) x = 0.0;
    const double a = plarn::round_half_away(x);
    if (std::fabs(x - a) < 1e-4 || std::fabs(x) >= 99.95) return format_integral(a);
    if (std::fabs(x) >= 9.995) {
        const double x1 = plarn::round_half_away(x * 10.0) / 10.0;
        if (near_integer(x1)) return format_integral(plarn::round_half_away(x1));
        return fixed_text(x1, 1);
    }
    const double x2 = plarn::round_half_away(x * 100.0) / 100.0;
    if (near_integer(x2)) return format_integral(plarn::round_half_away(x2));
    std::string text = fixed_text(x2, 2);
    if (text.back() == '0') text.pop_back();
    return text;
}

}  // namespace layered_pot

namespace knob {

std::string format_ms(double ms) { return format_fixed(ms, 1) + " ms"; }

}  // namespace knob

}  // namespace tolvane::gui
