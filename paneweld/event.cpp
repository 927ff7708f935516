/*
 * Converts a view's logical size to whole physical pixels and bundles both with the scale and its
 * reciprocal.
 */
#include "paneweld/event.hpp"

#include <cmath>

namespace paneweld {

std::uint32_t physical_side(double logical, double scale) noexcept {
    const double v = std::round(logical * scale);  // std::round rounds halves away from zero
    // Written as a negation so that NaN, which fails every comparison, returns here and does not
    // reach the cast.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295U;
    return static_cast<std::uint32_t>(v);
}

WindowInfo WindowInfo::from_logical(double width, double height, double scale) noexcept {
    WindowInfo info;
    info.logical_width = width;
    info.logical_height = height;
    info.physical_width = physical_side(width, scale);
    info.physical_height = physical_side(height, scale);
    info.scale = scale;
    info.scale_recip = 1.0 / scale;
    return info;
}

}  // namespace paneweld
