#pragma once
// The default value-to-text rule, chosen by the descriptor's unit code.
#include <string>

#include "plarn/params/param_info.hpp"

namespace plarn {

// Text of plain value v for the parameter described by info (v is not clamped).
// Allocates.
// [main-thread]
std::string format_param_value(const ParamInfo& info, double v);

// v in fixed-point notation with `decimals` (0..40) digits after the point, correctly
// rounded from the exact double (ties to even); NaN gives "NaN", infinities
// "inf" and "-inf".
// [main-thread]
std::string format_fixed(double v, int decimals);

}  // namespace plarn
