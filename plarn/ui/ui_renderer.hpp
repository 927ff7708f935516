#pragma once
// The GPU side of one open editor window: an EGL window surface over the X window the
// windowing layer made, an OpenGL 3.3 core context (robust when the driver offers it),
// and our ImDrawData renderer.
//
// Device loss: a reset reported by glGetGraphicsResetStatus ("Unknown") or an
// EGL_CONTEXT_LOST from EGL ("Destroyed") sets the shared device-lost flag once and
// logs one warning on "plarn_ui::renderer"; from then on the context gets no GL call
// but its teardown, and the window handler rebuilds. llvmpipe never loses a device, so
// tests raise the loss with `simulate_device_loss`.
//
// The acquire time the pacer reads is the time spent in eglSwapBuffers, which is where
// EGL waits for the compositor (vsync is eglSwapInterval 1).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "plarn/gui/gpu.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::ui {

class GlRenderer;
struct GlLife;

class UiRenderer {
public:
    // [main-thread] None for a zero side (before any GPU call), without an EGL display,
    // config, surface or context, or when the shaders fail. The sides are clamped to
    // the maximum texture side. The caller's EGL context is current again afterwards.
    static std::unique_ptr<UiRenderer> from_window(gui::XDisplay* display, std::uint64_t window,
                                                   std::uint64_t visual_id, std::uint32_t width, std::uint32_t height,
                                                   std::shared_ptr<std::atomic<bool>> device_lost);
    ~UiRenderer();
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Holds the renderer's context current (for a pass and its render) and gives the
    // caller's back when it goes.
    class Current {
    public:
        explicit Current(UiRenderer& renderer) noexcept;
        bool ok() const noexcept { return ok_; }

    private:
        gui::EglCurrentScope saved_;
        bool ok_;
    };

    // [main-thread] Inside a Current: uploads the pass's texture sets, clears to opaque
    // black, draws, swaps (timing the swap) and deletes the frees. A lost device draws
    // nothing.
    void render(const PassOutput& out);

    // [main-thread] Zero sides do nothing; larger sides than the maximum texture side
    // are clamped. The EGL surface follows the X window's size by itself.
    void resize(std::uint32_t width, std::uint32_t height) noexcept;

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::uint32_t max_texture_side() const noexcept { return max_texture_; }
    std::chrono::nanoseconds last_acquire() const noexcept { return last_acquire_; }
    bool robust() const noexcept { return robust_; }
    bool lost() const noexcept { return lost_; }

    // Test hook: the next render reports a loss ("Unknown") as a reset would.
    void simulate_device_loss() noexcept { simulated_loss_ = true; }

    // [main-thread] The X window is gone (the host destroyed it): from now on nothing
    // names it, so teardown runs with no surface current. Making a dead window's
    // surface current sends requests about it, which fail (and leak inside Mesa).
    void window_gone() noexcept { window_gone_ = true; }

private:
    UiRenderer() = default;
    bool make_current() noexcept;
    void device_lost(const char* reason, const char* message) noexcept;

    gui::GpuSurface surface_{};
    EGLContext context_ = EGL_NO_CONTEXT;
    std::unique_ptr<GlRenderer> gl_;
    std::shared_ptr<GlLife> life_;
    std::shared_ptr<std::atomic<bool>> device_lost_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t max_texture_ = 0;
    std::chrono::nanoseconds last_acquire_{0};
    bool robust_ = false;
    bool lost_ = false;
    bool simulated_loss_ = false;
    bool window_gone_ = false;
};

}  // namespace plarn::ui
