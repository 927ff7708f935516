#pragma once
// Which GL contexts are alive. Texture names belong to the context that made them, and
// a GUI context can outlive the renderer whose context made its textures (a device-loss
// rebuild drops the renderer first). Deleting those names later in whatever context is
// current, or in a new context that happens to get the old handle, would delete
// someone else's textures. So each context we create registers a life token, and a
// texture owner keeps a weak reference to it.
#include <memory>

#include <EGL/egl.h>

namespace plarn::ui {

struct GlLife {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// [main-thread] Registers a context we created; the token lives as long as the answer.
// Reset it just before eglDestroyContext.
std::shared_ptr<GlLife> register_gl_context(EGLDisplay display, EGLContext context);

// [main-thread] The token of the current context, or none when nothing of ours is
// current.
std::weak_ptr<GlLife> current_gl_life();

}  // namespace plarn::ui
