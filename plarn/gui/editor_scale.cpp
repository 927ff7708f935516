/*
 * Keeps editor scales as the bits of a double in atomic words and works out the starting and
 * parent-window scales. Both questions go through current_display_scale, but only the starting
 * scale looks at the process-wide override first.
 */
#include "plarn/gui/editor_scale.hpp"

#include <bit>
#include <cmath>
#include <string>

#include "plarn/core/log.hpp"
#include "plarn/gui/x_scale.hpp"
#include "plarn/params/number_text.hpp"

namespace plarn::gui {
namespace {

bool usable(double v) noexcept { return std::isfinite(v) && v > 0.0; }

// 0 means unset: the bits of +0.0, which is never a usable scale.
std::atomic<std::uint64_t> g_override{0};

}  // namespace

EditorScale::EditorScale(double initial) noexcept
    : bits_(std::bit_cast<std::uint64_t>(usable(initial) ? initial : 1.0)) {}

void EditorScale::set(double value) noexcept {
    if (usable(value)) {
        bits_.store(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
        return;
    }
    // Building the message can throw, and an exception leaving this noexcept function would end
    // the process, so a failed warning is dropped.
    try {
        log::warn("plarn_gui::platform", "EditorScale::set ignored a bad value (" + display_number(value) +
                                             "); expected finite, positive f64");
    } catch (...) {
    }
}

double EditorScale::value() const noexcept {
    return std::bit_cast<double>(bits_.load(std::memory_order_relaxed));
}

void set_scale_override(double value) noexcept {
    g_override.store(usable(value) ? std::bit_cast<std::uint64_t>(value) : 0, std::memory_order_relaxed);
}

void clear_scale_override() noexcept { g_override.store(0, std::memory_order_relaxed); }

double initial_editor_scale() {
    const auto bits = g_override.load(std::memory_order_relaxed);
    // The override is returned as it stands, so it may be below 1.0, unlike a display's answer.
    if (bits != 0) return std::bit_cast<double>(bits);
    const auto screen = current_display_scale();
    // Written as a negated comparison so that a NaN from the display also ends up at 1.0.
    if (!screen || !(*screen >= 1.0)) return 1.0;
    return *screen;
}

double query_backing_scale(NativeParentView parent) {
    if (parent.handle == 0) return 1.0;
    const auto screen = current_display_scale();
    if (!screen) return 2.0;
    return *screen >= 1.0 ? *screen : 1.0;
}

}  // namespace plarn::gui
