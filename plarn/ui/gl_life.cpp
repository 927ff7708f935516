/*
 * Keeps a mutex-guarded list of weak references to context tokens, searched by the EGL handle that
 * is current.
 */
#include "plarn/ui/gl_life.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace plarn::ui {
namespace {

std::mutex g_mutex;
std::vector<std::weak_ptr<GlLife>> g_lives;

}  // namespace

std::shared_ptr<GlLife> register_gl_context(EGLDisplay display, EGLContext context) {
    auto life = std::make_shared<GlLife>(GlLife{display, context});
    std::lock_guard lock(g_mutex);
    // Sweeping here keeps the list from growing with each context rebuild.
    std::erase_if(g_lives, [](const auto& w) { return w.expired(); });
    g_lives.push_back(life);
    return life;
}

std::weak_ptr<GlLife> current_gl_life() {
    const EGLContext current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT) return {};
    std::lock_guard lock(g_mutex);
    for (const auto& w : g_lives) {
        // An expired token is passed over, so a dead context's reused handle cannot match it.
        if (auto life = w.lock(); life && life->context == current) return life;
    }
    return {};
}

}  // namespace plarn::ui
