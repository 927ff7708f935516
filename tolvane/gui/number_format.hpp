#pragma once
// Value texts of the widget kit. Every rounding is half away from zero (printf and
// to_chars round the binary value, so 0.25 would print as "0.2"), no text ever
// reads "-0", and the decimal point is '.' whatever the process locale says.
#include <cstdint>
#include <string>

namespace tolvane::gui {

// [any-thread] x rounded half away from zero to `decimals` places (0..9) and printed
// with exactly that many: (0.25, 1) "0.3", (-0.04, 1) "0.0", (2.0, 2) "2.00".
// NaN gives "NaN", infinities "inf" and "-inf".
std::string format_fixed(double x, int decimals);

// [any-thread] An integral value (already rounded) without decimals, also beyond the
// 64-bit integer range; -0 prints as "0".
std::string format_integral(double x);

namespace layered_pot {

// [any-thread] The pots' value text: "---" when not finite; up to two decimals below
// 9.995, one below 99.95, none above, and no decimals when the value is within
// 1e-4 of an integer; a second decimal of 0 is dropped ("1.1", not "1.10").
std::string format_knob_value(double x);

}  // namespace layered_pot

namespace knob {

// [any-thread] "{:.1} ms" with half-away rounding: 0.25 gives "0.3 ms", 12.345
// "12.3 ms".
std::string format_ms(double ms);

}  // namespace knob

}  // namespace tolvane::gui
