/*
 * Brings up an EGL surface and OpenGL context over a given X window and puts one pass of drawing
 * on screen at a time. A failed step of the setup returns null and leaves the cleanup to the
 * destructor. GL work starts with make_current, which refuses once the device is lost, so a loss
 * found there, in the reset check or at the swap ends all later drawing. The loss flag is shared
 * with the owner, who reads it to know that a new renderer is due.
 */
#include "plarn/ui/ui_renderer.hpp"

#include <algorithm>
#include <string>

// Must stand before the GL header: without it glcorearb.h declares only function-pointer types,
// not the functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "plarn/core/log.hpp"
#include "plarn/ui/gl_life.hpp"
#include "plarn/ui/gl_renderer.hpp"

namespace plarn::ui {
namespace {

constexpr const char* kTarget = "plarn_ui::renderer";

const char* reset_text(GLenum status) noexcept {
    switch (status) {
        case GL_GUILTY_CONTEXT_RESET: return "the GPU was reset by this context";
        case GL_INNOCENT_CONTEXT_RESET: return "the GPU was reset by another context";
        default: return "the GPU was reset";
    }
}

}  // namespace

// saved_ is declared before ok_, so the caller's context is recorded before make_current replaces
// it.
UiRenderer::Current::Current(UiRenderer& renderer) noexcept : ok_(renderer.make_current()) {}

std::unique_ptr<UiRenderer> UiRenderer::from_window(gui::XDisplay* display, std::uint64_t window,
                                                    std::uint64_t visual_id, std::uint32_t width,
                                                    std::uint32_t height,
                                                    std::shared_ptr<std::atomic<bool>> device_lost) {
    if (width == 0 || height == 0) return nullptr;
    auto surface = gui::create_gpu_surface(display, window, visual_id);
    if (!surface) return nullptr;
    std::unique_ptr<UiRenderer> r(new UiRenderer());
    r->surface_ = *surface;
    // A null flag gets a private one, so device_lost can store into it unchecked.
    r->device_lost_ = device_lost ? std::move(device_lost) : std::make_shared<std::atomic<bool>>(false);
    const auto context = gui::create_gl_context(surface->display, surface->config);
    if (context.context == EGL_NO_CONTEXT) return nullptr;  // the destructor drops the surface
    r->context_ = context.context;
    r->robust_ = context.robust;
    r->life_ = register_gl_context(surface->display, context.context);

    // Declared after r: on a failed return the caller's context comes back first, then r's
    // destructor runs under its own scope.
    gui::EglCurrentScope keep;
    if (!r->make_current()) return nullptr;
    install_gl_error_log();
    r->max_texture_ = gl_max_texture_side();
    // Applies to the surface of the current context, hence after make_current.
    eglSwapInterval(surface->display, 1);
    r->gl_ = GlRenderer::create();
    if (!r->gl_) return nullptr;
    // A first surface larger than the GPU can address would fail every frame.
    r->width_ = std::min(width, r->max_texture_);
    r->height_ = std::min(height, r->max_texture_);
    return r;
}

UiRenderer::~UiRenderer() {
    if (gl_ && lost_) gl_->abandon();
    if (gl_) {
        // Ends before the context is destroyed below, so the caller's context is current again by
        // then.
        gui::EglCurrentScope keep;
        if (!lost_ && make_current()) {
            gl_.reset();
        } else {
            gl_->abandon();
            gl_.reset();
        }
    }
    life_.reset();
    // Destroying while current elsewhere only marks them; EGL frees them once released.
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(surface_.display, context_);
    if (surface_.surface != EGL_NO_SURFACE) eglDestroySurface(surface_.display, surface_.surface);
}

bool UiRenderer::make_current() noexcept {
    if (lost_ || context_ == EGL_NO_CONTEXT) return false;
    // The bound API is per-thread state that other code in the process may have changed, and
    // eglGetCurrentContext answers for the bound API only.
    eglBindAPI(EGL_OPENGL_API);
    if (window_gone_) {
        // Without a drawable (EGL_KHR_surfaceless_context): enough to delete GL objects.
        if (eglGetCurrentContext() == context_ && eglGetCurrentSurface(EGL_DRAW) == EGL_NO_SURFACE) return true;
        return eglMakeCurrent(surface_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    if (eglGetCurrentContext() == context_ && eglGetCurrentSurface(EGL_DRAW) == surface_.surface) return true;
    if (eglMakeCurrent(surface_.display, surface_.surface, surface_.surface, context_) == EGL_TRUE) return true;
    // Any other failure is not a loss: this call returns false and the next one tries again.
    if (eglGetError() == EGL_CONTEXT_LOST) device_lost("Destroyed", "the EGL context was lost");
    return false;
}

void UiRenderer::device_lost(const char* reason, const char* message) noexcept {
    if (lost_) return;
    lost_ = true;
    // Stored before the logging, whose string building may throw and is swallowed.
    device_lost_->store(true);
    try {
        log::warn(kTarget, std::string("GPU device lost (") + reason + "): " + message);
    } catch (...) {
    }
}

void UiRenderer::render(const PassOutput& out) {
    if (window_gone_ || !make_current()) return;
    if (simulated_loss_) {
        device_lost("Unknown", "simulated device loss");
        return;
    }
    if (robust_) {
        const GLenum status = glGetGraphicsResetStatus();
        if (status != GL_NO_ERROR) {
            device_lost("Unknown", reset_text(status));
            return;
        }
    }
    // Uploads come before the draw that may use them; releases wait until after the swap.
    gl_->upload(out.textures);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    // glClear obeys the scissor box, so a test left on would keep part of the old image.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (out.draw_data != nullptr) gl_->draw(*out.draw_data, width_, height_);

    const auto before = std::chrono::steady_clock::now();
    const EGLBoolean swapped = eglSwapBuffers(surface_.display, surface_.surface);
    const auto after = std::chrono::steady_clock::now();
    last_acquire_ = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(after - before));
    if (swapped != EGL_TRUE && eglGetError() == EGL_CONTEXT_LOST) {
        device_lost("Destroyed", "the EGL context was lost while presenting");
        return;
    }
    gl_->release(out.textures);
}

// Only stores the sides for the next viewport, so no context need be current. With a maximum of
// 16384, a width of 20000 becomes 16384.
void UiRenderer::resize(std::uint32_t width, std::uint32_t height) noexcept {
    if (width == 0 || height == 0) return;
    width_ = std::min(width, max_texture_);
    height_ = std::min(height, max_texture_);
}

}  // namespace plarn::ui
