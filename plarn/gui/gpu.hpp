#pragma once
// The EGL side of the editor's GPU layer (OpenGL 3.3 core on Mesa).
//
// EGL keeps one EGLDisplay per native display per process, shared by everything in the
// process that renders there, a host's own contexts included. So nothing here ever
// calls eglTerminate: it would end those contexts too. Displays are initialised once
// and kept; contexts and surfaces are destroyed by their owners.
//
// Every function answers a null handle or none on failure and never throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <EGL/egl.h>
#include <EGL/eglext.h>

struct _XDisplay;

namespace plarn::gui {

using XDisplay = ::_XDisplay;

// [main-thread] The initialised EGLDisplay of an X display (EGL_PLATFORM_X11_KHR), or
// EGL_NO_DISPLAY.
EGLDisplay x11_egl_display(XDisplay* native) noexcept;

// [any-thread] The initialised EGLDisplay for rendering without a window system:
// Mesa's surfaceless platform, else the first EGL device that initialises
// (EGL_EXT_platform_device); EGL_NO_DISPLAY when neither exists.
EGLDisplay headless_egl_display() noexcept;

// What the format rule reads of one EGL config.
struct ConfigTraits {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int native_visual = 0;
    bool window = false;  // EGL_WINDOW_BIT in EGL_SURFACE_TYPE
    bool opengl = false;  // EGL_OPENGL_BIT in EGL_RENDERABLE_TYPE
};

// [any-thread] The window-surface format: the first config with 8-bit red, green and
// blue that can back a window and render OpenGL, whose native visual is the window's
// (any visual when `visual` is none). Among those, one without alpha comes first, so
// the window is composited as opaque. None when nothing fits.
std::optional<std::size_t> choose_format(std::span<const ConfigTraits> configs,
                                         std::optional<int> visual) noexcept;

// A context and whether it came with robustness (lose-context-on-reset).
struct GlContext {
    EGLContext context = EGL_NO_CONTEXT;
    bool robust = false;
};

// [main-thread] An OpenGL 3.3 core context on `display` for `config` (EGL_NO_CONFIG_KHR
// for surfaceless use): robust with lose-context-on-reset when the driver offers it,
// else a plain one. A null context on failure.
GlContext create_gl_context(EGLDisplay display, EGLConfig config) noexcept;

// A window surface and what it was made with.
struct GpuSurface {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
};

// [main-thread] A window surface for the X window `window` (whose visual id is
// `visual_id`) on `native`; none when the display, a matching config or the surface
// cannot be had, or the window does not exist (that question raises BadWindow, which
// the windowing layer's error handler swallows; Xlib's default handler would exit).
// The window belongs to the caller; the surface must be destroyed (eglDestroySurface)
// before the window is.
std::optional<GpuSurface> create_gpu_surface(XDisplay* native, std::uint64_t window,
                                             std::uint64_t visual_id) noexcept;

// Saves the calling thread's current EGL display, surfaces and context, and makes them
// current again when it goes: a render inside a host must leave the host's context as
// it found it.
class EglCurrentScope {
public:
    EglCurrentScope() noexcept;
    ~EglCurrentScope();
    EglCurrentScope(const EglCurrentScope&) = delete;
    EglCurrentScope& operator=(const EglCurrentScope&) = delete;

private:
    EGLDisplay display_;
    EGLSurface draw_;
    EGLSurface read_;
    EGLContext context_;
    EGLenum api_;
};

}  // namespace plarn::gui
