#pragma once
// Our OpenGL 3.3 core renderer of ImDrawData. The packaged backend blends straight
// alpha; the editor's painter works in premultiplied RGBA, so this one blends
// ONE, ONE_MINUS_SRC_ALPHA: the shader premultiplies ImGui's straight vertex colours,
// textures are premultiplied at upload, and shapes between the premultiplied markers
// (draw_marker.hpp) pass through as they are. No dithering.
//
// Every call needs the renderer's GL context current on the calling thread. GL errors
// reach the log through the GL_KHR_debug callback (`install_gl_error_log`), never as
// exceptions.
#include <cstdint>
#include <memory>

#include "plarn/ui/gui_context.hpp"

struct ImDrawData;

namespace plarn::ui {

// [main-thread] Routes GL errors of the current context to "plarn_ui::renderer" at
// error level (synchronously, so the line follows the call that failed).
void install_gl_error_log() noexcept;

// [main-thread] GL_MAX_TEXTURE_SIZE of the current context.
std::uint32_t gl_max_texture_side() noexcept;

class GlRenderer {
public:
    // [main-thread] None when the shaders do not build.
    static std::unique_ptr<GlRenderer> create();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Uploads the sets (premultiplied) before a pass is drawn.
    void upload(const TextureDelta& delta);
    // Draws into the bound framebuffer of fb_width × fb_height pixels.
    void draw(const ImDrawData& data, std::uint32_t fb_width, std::uint32_t fb_height);
    // Deletes the frees after the pass is drawn.
    void release(const TextureDelta& delta);

    // The context is gone: the destructor makes no GL call.
    void abandon() noexcept { abandoned_ = true; }

private:
    GlRenderer() = default;

    std::uint32_t program_ = 0;
    std::uint32_t vao_ = 0;
    std::uint32_t vbo_ = 0;
    std::uint32_t ebo_ = 0;
    std::uint32_t white_ = 0;  // stands in for texture name 0
    int u_proj_ = -1;
    int u_tex_ = -1;
    int u_premultiplied_ = -1;
    bool abandoned_ = false;
};

}  // namespace plarn::ui
