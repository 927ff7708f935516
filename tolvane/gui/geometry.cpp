/*
 * Rounding helpers for colours and coordinates.
 */
#include "tolvane/gui/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "plarn/params/rounding.hpp"

namespace tolvane::gui {

Colour scale_channels(Colour c, float factor) noexcept {
    const auto mul = [factor](std::uint8_t v) {
        // 26 x 0.4 + 0.5 = 10.9 gives 10. Limiting comes before the cast, since converting an
        // out-of-range float to an 8-bit integer is undefined.
        const float s = std::floor(static_cast<float>(v) * factor + 0.5f);
        // A NaN factor gives 0 through the comparison chain.
        return static_cast<std::uint8_t>(s >= 255.0f ? 255.0f : (s > 0.0f ? s : 0.0f));
    };
    return Colour{mul(c.r), mul(c.g), mul(c.b), mul(c.a)};
}

float snap_to_32nd(float v) noexcept {
    // 1.02 x 32 = 32.64 rounds to 33, giving 1.03125.
    return static_cast<float>(plarn::round_half_away(static_cast<double>(v) * 32.0) / 32.0);
}

}  // namespace tolvane::gui
