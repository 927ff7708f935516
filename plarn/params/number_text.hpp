#pragma once
// How numbers appear inside the framework's fixed messages.
#include <string>

namespace plarn {

// The shortest text that reads back as v, without an exponent ("2", "0.5",
// "-1e-7" becomes "-0.0000001"); NaN gives "NaN", infinities "inf" and "-inf".
// [main-thread]
std::string display_number(double v);

}  // namespace plarn
