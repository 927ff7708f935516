#pragma once
// How the standalone window keeps its size and the editor's: the size limits
// the editor asks for, handed to the window manager as hints; the clamp that
// enforces them where no window manager does (a bare X server); resize
// requests from the editor; and the editor's child kept centred in its area.
//
// The window itself is reached through WindowPort, so this logic runs the same
// against the real top-level window and against a test's fake. All sizes here
// are logical units of the editor area, the window's client area less the menu
// strip, except SizeHints, which the window manager gets in pixels.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "plarn/core/editor.hpp"
#include "plarn/standalone/key_event.hpp"

namespace plarn::standalone {

// The editor's size limits as last applied to the window.
struct ContentSizeLimits {
    EditorSize min;
    EditorSize max;
    std::optional<AspectRatio> aspect;
    friend bool operator==(const ContentSizeLimits&, const ContentSizeLimits&) = default;
};

// For the window manager (WM_NORMAL_HINTS and the Motif hints), in pixels. The
// base size is the strip, so a window manager that subtracts the base before it
// checks the ratio (as ICCCM says) applies the aspect ratio to the editor area
// alone; min and max include the strip.
struct SizeHints {
    EditorSize min;
    EditorSize max;
    EditorSize base;
    std::optional<AspectRatio> aspect;
    // 1 x 1 when there is no usable aspect ratio.
    std::optional<EditorSize> increments;
    bool maximizable = true;
    friend bool operator==(const SizeHints&, const SizeHints&) = default;
};

// Where the editor's child window sits inside the editor area.
struct ChildFrame {
    double x = 0.0;
    double y = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ChildFrame&, const ChildFrame&) = default;
};

// The window as the size logic sees it.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    // [main-thread] The editor area now (the content layout rectangle), in
    // logical units; none once the window is gone.
    virtual std::optional<std::pair<double, double>> content_size() = 0;
    // [main-thread] Makes the editor area this size (the strip comes on top).
    virtual void resize(EditorSize size) = 0;
    virtual void set_size_hints(const SizeHints& hints) = 0;
    // [main-thread] The editor's child window; none while it has none.
    virtual std::optional<ChildFrame> child_frame() = 0;
    virtual void set_child_frame(const ChildFrame& frame) = 0;
};

// Pixels of the window: logical sizes times the scale, and the strip's height.
struct WindowMetrics {
    double scale = 1.0;
    std::uint32_t strip_height = 0;
};

namespace window {

// [any-thread] Rounded half away from zero, clamped to 0..4294967295.
std::uint32_t round_to_u32(double v) noexcept;
// [any-thread] Per dimension: lo = max(min, 1), hi = max(max, lo), clamp into lo..hi.
EditorSize clamp_to_limits(EditorSize size, const ContentSizeLimits& limits) noexcept;
// [any-thread] The hints for a resizable editor with these limits.
SizeHints resizable_hints(const ContentSizeLimits& limits, bool allows_zoom, const WindowMetrics& metrics) noexcept;
// [any-thread] The hints that fix the editor area at `size`.
SizeHints fixed_hints(EditorSize size, const WindowMetrics& metrics) noexcept;
// [any-thread] The whole window in pixels for an editor area of `logical` size:
// each side times the scale, rounded, and the strip on top.
EditorSize window_pixels(EditorSize logical, const WindowMetrics& metrics) noexcept;
// [any-thread] The editor area, in logical units, of a client area of that many
// pixels: the client area less the strip, divided by the scale (never below 0).
std::pair<double, double> content_of_client(EditorSize client_pixels, const WindowMetrics& metrics) noexcept;
// [main-thread] Centres the child in `container`, touching it only when it moves.
void layout_child_centered(WindowPort& port, EditorSize child, EditorSize container);

}  // namespace window

// The size part of the standalone window's handler.
class WindowSizing {
public:
    // [main-thread] Asks the editor, in this order: size, can_resize,
    // allows_zoom, min_size, max_size, aspect_ratio.
    WindowSizing(Editor& editor, std::shared_ptr<std::atomic<std::uint64_t>> pending_resize, WindowMetrics metrics);

    // [main-thread] The first hints, once the window exists.
    void setup(WindowPort& port);
    // [main-thread] Hands new editor limits to the window (none: only remembers them).
    void apply_content_size_limits(WindowPort* port);
    // [main-thread] The editor area was resized to this many pixels. Never captured.
    EventStatus on_resize(WindowPort& port, double physical_width, double physical_height, double scale);
    // [main-thread] Every frame: the editor's resize request, then the clamp.
    void on_frame(WindowPort& port);

    EditorSize last_size() const noexcept { return last_size_; }
    const ContentSizeLimits& limits() const noexcept { return limits_; }
    bool editor_accepted() const noexcept { return editor_accepted_; }
    bool can_resize() const noexcept { return can_resize_; }

    // [any-thread] The pending-resize word for a size: width << 32 | height.
    static std::uint64_t pack(EditorSize size) noexcept {
        return (static_cast<std::uint64_t>(size.width) << 32) | size.height;
    }

private:
    void centre_child(WindowPort& port, EditorSize container);

    Editor& editor_;
    std::shared_ptr<std::atomic<std::uint64_t>> pending_resize_;
    WindowMetrics metrics_;
    EditorSize last_size_;
    bool can_resize_ = false;
    bool allows_zoom_ = false;
    ContentSizeLimits limits_;
    bool editor_accepted_ = true;
};

}  // namespace plarn::standalone
