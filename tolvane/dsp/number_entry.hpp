#pragma once
// Turns what a user typed into a numeric field into a number, units and all
// ("150 %", "440 Hz"). The caller applies its own range to the result.
#include <optional>
#include <string_view>

namespace tolvane::dsp::math {

// [any-thread] Reads the first run of ASCII digits (with at most one '.') and
// parses it as a decimal number; everything before the first digit (signs
// included) and after the run is ignored, so the result is never negative and
// never NaN. A run too large for a double gives +infinity. None when the text
// holds no ASCII digit. Does not allocate.
std::optional<double> parse_numeric_input(std::string_view text) noexcept;

}  // namespace tolvane::dsp::math
