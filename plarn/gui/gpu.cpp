/*
 * Finds EGL displays, picks a config, and creates the OpenGL contexts and window surfaces that the
 * editor draws with. create_gpu_surface runs the window path: it checks the window, gets the
 * display through x11_egl_display, reduces each config to ConfigTraits and lets choose_format pick
 * an index. create_gl_context then works from a display and config, or from the headless display.
 * EglCurrentScope brackets such work, since both the current context and the bound API are
 * per-thread state that a host may be using.
 */
#include "plarn/gui/gpu.hpp"

#include <cstring>
#include <vector>

#include <X11/Xlib.h>

namespace plarn::gui {
namespace {

bool initialise(EGLDisplay display) noexcept {
    // Lets callers pass on the result of eglGetPlatformDisplay without testing it first.
    if (display == EGL_NO_DISPLAY) return false;
    EGLint major = 0;
    EGLint minor = 0;
    // Initialising an initialised display is a no-op, so every caller may do it.
    return eglInitialize(display, &major, &minor) == EGL_TRUE;
}

// Matches whole space-separated words, because strstr alone would also accept a name that is only
// part of a longer extension name. After such a partial hit the search resumes n characters on,
// which is at most the terminator. name must not be empty, or the search could not advance.
bool has_extension(const char* list, const char* name) noexcept {
    if (list == nullptr) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

EGLDisplay find_headless_display() noexcept {
    // Client extensions are asked for without a display. The answer may be null, which
    // has_extension treats as an empty list.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (initialise(d)) return d;
    }
    if (!has_extension(client, "EGL_EXT_platform_device")) return EGL_NO_DISPLAY;
    auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (query == nullptr) return EGL_NO_DISPLAY;
    EGLint count = 0;
    // The first call only counts the devices, so that the vector can be sized for the second.
    if (query(0, nullptr, &count) != EGL_TRUE || count <= 0) return EGL_NO_DISPLAY;
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    if (query(count, devices.data(), &count) != EGL_TRUE) return EGL_NO_DISPLAY;
    // The second query rewrote count with the number of devices it filled in, so the loop stays
    // within those. A device that fails to initialise is passed over for the next.
    for (EGLint i = 0; i < count; ++i) {
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<std::size_t>(i)], nullptr);
        if (initialise(d)) return d;
    }
    return EGL_NO_DISPLAY;
}

ConfigTraits traits_of(EGLDisplay display, EGLConfig config) noexcept {
    auto get = [&](EGLint attribute) {
        // A failed query leaves v at 0, which reads as a missing bit for the window and OpenGL
        // tests.
        EGLint v = 0;
        eglGetConfigAttrib(display, config, attribute, &v);
        return static_cast<int>(v);
    };
    ConfigTraits t;
    t.red = get(EGL_RED_SIZE);
    t.green = get(EGL_GREEN_SIZE);
    t.blue = get(EGL_BLUE_SIZE);
    t.alpha = get(EGL_ALPHA_SIZE);
    t.native_visual = get(EGL_NATIVE_VISUAL_ID);
    t.window = (get(EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) != 0;
    t.opengl = (get(EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) != 0;
    return t;
}

}  // namespace

EGLDisplay x11_egl_display(XDisplay* native) noexcept {
    if (native == nullptr) return EGL_NO_DISPLAY;
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, native, nullptr);
    return initialise(d) ? d : EGL_NO_DISPLAY;
}

EGLDisplay headless_egl_display() noexcept {
    // The static makes the search run once, even with several threads arriving together. A failed
    // search is kept too, so later calls return EGL_NO_DISPLAY without trying again.
    static const EGLDisplay display = find_headless_display();
    return display;
}

// An opaque match ends the scan at once, while the first match with alpha is only remembered in
// case no opaque one follows. With matches of alpha 8, 8 and 0 at indexes 0, 1 and 2 the answer is
// 2; without the last it is 0. The colour sizes must be exactly 8, so a 10-bit config does not
// pass.
std::optional<std::size_t> choose_format(std::span<const ConfigTraits> configs,
                                         std::optional<int> visual) noexcept {
    std::optional<std::size_t> with_alpha;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const auto& c = configs[i];
        if (c.red != 8 || c.green != 8 || c.blue != 8 || !c.window || !c.opengl) continue;
        if (visual && c.native_visual != *visual) continue;
        if (c.alpha == 0) return i;
        if (!with_alpha) with_alpha = i;
    }
    return with_alpha;
}

GlContext create_gl_context(EGLDisplay display, EGLConfig config) noexcept {
    // eglCreateContext makes a context for the API bound to the thread, which starts out as OpenGL
    // ES, so desktop OpenGL has to be bound first. The binding outlasts this call; an enclosing
    // EglCurrentScope puts the earlier one back.
    if (display == EGL_NO_DISPLAY || eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return {};
    const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION,
                             3,
                             EGL_CONTEXT_MINOR_VERSION,
                             3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_CONTEXT_OPENGL_ROBUST_ACCESS,
                             EGL_TRUE,
                             EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                             EGL_LOSE_CONTEXT_ON_RESET,
                             EGL_NONE};
    EGLContext c = eglCreateContext(display, config, EGL_NO_CONTEXT, robust);
    // A driver that rejects the robustness attributes fails the whole call, hence the second
    // attempt with the same version and profile but without them.
    if (c != EGL_NO_CONTEXT) return {c, true};
    const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION,       3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
    c = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
    return {c, false};
}

std::optional<GpuSurface> create_gpu_surface(XDisplay* native, std::uint64_t window,
                                             std::uint64_t visual_id) noexcept {
    if (native == nullptr || window == 0) return std::nullopt;
    // A window the host destroyed already: asking first lets the windowing layer's error
    // handler swallow one BadWindow here instead of the driver meeting it mid-creation.
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(native, static_cast<::Window>(window), &attrs) == 0) return std::nullopt;
    EGLDisplay display = x11_egl_display(native);
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    EGLint count = 0;
    if (eglGetConfigs(display, nullptr, 0, &count) != EGL_TRUE || count <= 0) return std::nullopt;
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    if (eglGetConfigs(display, configs.data(), count, &count) != EGL_TRUE) return std::nullopt;
    // The second call may return fewer configs than were counted; the unfilled tail must not reach
    // traits_of.
    configs.resize(static_cast<std::size_t>(count));
    std::vector<ConfigTraits> traits;
    traits.reserve(configs.size());
    // traits keeps the order of configs, so the index chosen from one is valid in the other.
    for (EGLConfig c : configs) traits.push_back(traits_of(display, c));
    // The window's visual is already fixed, and EGL refuses a surface whose config does not match
    // it.
    const auto chosen = choose_format(traits, static_cast<int>(visual_id));
    if (!chosen) return std::nullopt;
    EGLConfig config = configs[*chosen];
    // The window id travels as a pointer-sized value through the platform call.
    std::uintptr_t native_window = static_cast<std::uintptr_t>(window);
    EGLSurface surface = eglCreatePlatformWindowSurface(display, config, &native_window, nullptr);
    if (surface == EGL_NO_SURFACE) return std::nullopt;
    return GpuSurface{display, config, surface};
}

// Records handles without owning them, so they must outlive the scope. All of this state is per
// thread, so the scope must end on the thread that opened it.
EglCurrentScope::EglCurrentScope() noexcept
    : display_(eglGetCurrentDisplay()),
      draw_(eglGetCurrentSurface(EGL_DRAW)),
      read_(eglGetCurrentSurface(EGL_READ)),
      context_(eglGetCurrentContext()),
      api_(eglQueryAPI()) {}

EglCurrentScope::~EglCurrentScope() {
    // Restored separately because eglMakeCurrent does not bring back the API binding.
    eglBindAPI(api_);
    if (display_ != EGL_NO_DISPLAY) {
        eglMakeCurrent(display_, draw_, read_, context_);
    } else {
        // Nothing was current: release ours on whatever display it lives on.
        EGLDisplay ours = eglGetCurrentDisplay();
        if (ours != EGL_NO_DISPLAY) eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

}  // namespace plarn::gui
