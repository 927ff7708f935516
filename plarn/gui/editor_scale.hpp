#pragma once
// The editor's pixels per point, shared between an editor, its window handler and the
// screenshot path, plus the process-wide scale override and the two questions the
// editor asks the display: what scale to start at and what scale a parent window has.
//
// On X the answer to both questions is the display's Xft.dpi / 96: X has no per-window
// backing scale, so a parent window's scale is its display's.
#include <atomic>
#include <cstdint>

#include "plarn/core/editor.hpp"

namespace plarn::gui {

// A finite, positive 64-bit float kept as its bits in one atomic word; loads and
// stores need no ordering beyond atomicity because every reader re-reads each frame.
class EditorScale {
public:
    // Keeps `initial` when it is finite and positive, else 1.0.
    explicit EditorScale(double initial) noexcept;

    // [main-thread] Stores a finite positive value (subnormals included); anything
    // else keeps the old value and logs one warning on "plarn_gui::platform".
    void set(double value) noexcept;

    // [any-thread]
    double value() const noexcept;

private:
    std::atomic<std::uint64_t> bits_;
};

// [main-thread] The override the screenshot export sets around building an editor,
// so that the editor starts at the image scale. A value that is not finite and
// positive unsets it.
void set_scale_override(double value) noexcept;
void clear_scale_override() noexcept;

// [main-thread] The override when set; else the display's scale, at least 1.0; 1.0
// without a display.
double initial_editor_scale();

// [main-thread] 1.0 for a null parent; else the display's scale, at least 1.0. With
// no display at all the answer is 2.0, the fallback of the platform this scale model
// comes from (it answers so for a view with neither window nor screen).
double query_backing_scale(NativeParentView parent);

}  // namespace plarn::gui
