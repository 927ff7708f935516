#pragma once
// A GL context without a window and an RGBA8 framebuffer object to draw editor passes
// into and read back from: the off-screen render, the UI benchmark and the editor's
// render tool share it. The context is kept for the target's life, so steady frames
// pay for drawing only.
//
// The context is surfaceless (EGL_MESA_platform_surfaceless, no X needed), else on an
// EGL device. Every call makes it current and gives the caller's EGL and ImGui
// contexts back before returning.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <EGL/egl.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::ui {

class GlRenderer;
struct GlLife;

// Physical side of an off-screen render: scale × points in 32-bit floats, truncated
// toward zero (a window rounds instead); negative or NaN gives 0, beyond the range
// 4294967295.
std::uint32_t offscreen_side(float scale, std::uint32_t points) noexcept;

// Bytes per row of the readback: 4 × width rounded up to a multiple of 256.
std::uint64_t readback_row_pitch(std::uint32_t width) noexcept;

class OffscreenTarget {
public:
    // [main-thread] None without an EGL display or a GL 3.3 core context.
    static std::unique_ptr<OffscreenTarget> create();
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    std::uint32_t max_texture_side() const noexcept { return max_texture_; }
    bool robust() const noexcept { return robust_; }

    // [main-thread] One frame: runs a pass of `ctx` with `input` and `body`, and draws it
    // into a width × height target cleared to (0.12, 0.12, 0.14, 1). False when a side
    // is 0 or beyond the maximum texture side, or the framebuffer is incomplete; the
    // pass has not run then. An exception from the body propagates.
    bool frame(GuiContext& ctx, const RawInput& input, std::uint32_t width, std::uint32_t height,
               const std::function<void(GuiContext&)>& body);

    // [main-thread] Whether the last frame's pass asked for another one (at once or
    // after a delay); false before a frame.
    bool last_asked_repaint() const noexcept { return asked_repaint_; }

    // [main-thread] Waits until the GPU has finished the frames drawn so far.
    void finish();

    // [main-thread] The last frame's pixels, rows top to bottom; none before a frame.
    // Throws std::runtime_error "buffer map failed" when the readback cannot be mapped.
    std::optional<EditorImage> read_rgba();

    // Test hook: the next readback's map answers null.
    void fail_next_map() noexcept { fail_next_map_ = true; }

private:
    OffscreenTarget() = default;
    bool make_current() noexcept;
    bool ensure_target(std::uint32_t width, std::uint32_t height);

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::shared_ptr<GlLife> life_;
    std::unique_ptr<GlRenderer> gl_;
    std::uint32_t max_texture_ = 0;
    bool robust_ = false;
    std::uint32_t fbo_ = 0;
    std::uint32_t color_ = 0;
    std::uint32_t pack_buffer_ = 0;
    std::uint64_t pack_size_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool drawn_ = false;
    bool asked_repaint_ = false;
    bool fail_next_map_ = false;
};

}  // namespace plarn::ui
