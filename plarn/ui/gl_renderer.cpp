/*
 * Turns ImGui draw lists into GL calls whose colours are all premultiplied by the time they are
 * blended. create() builds the program, the vertex layout and a white texture once. For each pass
 * the caller runs upload(), draw() and release() in that order, so that textures exist before they
 * are drawn and go only afterwards. draw() copies each list into shared buffers, then walks its
 * commands, where marker callbacks switch one shader uniform.
 */
#include "plarn/ui/gl_renderer.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Makes the header declare the GL functions themselves, not just their pointer types, so that they
// can be called directly.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <imgui.h>

#include "plarn/core/log.hpp"
#include "plarn/ui/draw_marker.hpp"

namespace plarn::ui {
namespace {

constexpr const char* kTarget = "plarn_ui::renderer";

// Locations 0, 1 and 2 must match the attribute set-up in GlRenderer::create().
const char* const kVertexShader = R"(#version 330 core
uniform mat4 u_proj;
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
out vec2 v_uv;
out vec4 v_col;
void main() {
    v_uv = a_uv;
    v_col = a_col;
    gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);
}
)";

// Both branches yield a premultiplied colour: straight (1, 0, 0, 0.5) becomes (0.5, 0, 0, 0.5).
// Texels are premultiplied too, so the product needs no further correction.
const char* const kFragmentShader = R"(#version 330 core
uniform sampler2D u_tex;
uniform int u_premultiplied;
in vec2 v_uv;
in vec4 v_col;
layout(location = 0) out vec4 o_col;
void main() {
    vec4 c = u_premultiplied != 0 ? v_col : vec4(v_col.rgb * v_col.a, v_col.a);
    o_col = c * texture(u_tex, v_uv);
}
)";

void APIENTRY on_gl_message(GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                            const void*) {
    if (type != GL_DEBUG_TYPE_ERROR || message == nullptr) return;
    // The GL driver calls this through a C interface, which an exception must not cross; building
    // the string or logging it may throw.
    try {
        log::error(kTarget, length >= 0 ? std::string(message, static_cast<std::size_t>(length)) : std::string(message));
    } catch (...) {
    }
}

// Returns 0, which is never a shader's name, after logging the reason for a failure.
GLuint compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[1024] = {};
        glGetShaderInfoLog(s, sizeof info, nullptr, info);
        log::error(kTarget, std::string("shader did not compile: ") + info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Scales each colour by its alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255
// = 100. Alpha 255 leaves a colour as it is and alpha 0 turns it black. The loop bound leaves out
// a trailing partial pixel.
std::vector<std::uint8_t> premultiplied(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
        out[i + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

}  // namespace

void install_gl_error_log() noexcept {
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(&on_gl_message, nullptr);
    // The order matters: everything is silenced first, then errors alone are let through again.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
}

std::uint32_t gl_max_texture_side() noexcept {
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    // `v` stays 0 if the query fails, so 0 means the limit is unknown.
    return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

std::unique_ptr<GlRenderer> GlRenderer::create() {
    // Owned from the start, so that an early return lets the destructor delete whatever exists by
    // then, such as a program that did not link.
    std::unique_ptr<GlRenderer> r(new GlRenderer());
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vs == 0 || fs == 0) {
        // The shaders are not members, so the destructor would miss the one that did compile.
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return nullptr;
    }
    r->program_ = glCreateProgram();
    glAttachShader(r->program_, vs);
    glAttachShader(r->program_, fs);
    glLinkProgram(r->program_);
    // An attached shader is only marked for deletion here and lives on until its program goes.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(r->program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        log::error(kTarget, "shader program did not link");
        return nullptr;
    }
    glObjectLabel(GL_PROGRAM, r->program_, -1, "plarn-ui");
    r->u_proj_ = glGetUniformLocation(r->program_, "u_proj");
    r->u_tex_ = glGetUniformLocation(r->program_, "u_tex");
    r->u_premultiplied_ = glGetUniformLocation(r->program_, "u_premultiplied");

    glGenVertexArrays(1, &r->vao_);
    glGenBuffers(1, &r->vbo_);
    glGenBuffers(1, &r->ebo_);
    // The vertex array records the layout, the buffer behind each attribute and the index buffer
    // binding. It must be bound first, and draw() then needs only to bind it again.
    glBindVertexArray(r->vao_);
    glBindBuffer(GL_ARRAY_BUFFER, r->vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->ebo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    // Normalised, so a colour byte of 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(0);

    const std::uint8_t white[4] = {255, 255, 255, 255};
    // Multiplying by opaque white leaves a colour unchanged, so commands without a texture can use
    // the same shader.
    glGenTextures(1, &r->white_);
    glBindTexture(GL_TEXTURE_2D, r->white_);
    // The default minifying filter expects mipmaps; without them the texture would be incomplete
    // and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glBindTexture(GL_TEXTURE_2D, 0);
    return r;
}

GlRenderer::~GlRenderer() {
    // The names died with their context, and the same numbers may belong to another one that is
    // current now.
    if (abandoned_) return;
    if (white_ != 0) glDeleteTextures(1, &white_);
    if (ebo_ != 0) glDeleteBuffers(1, &ebo_);
    if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
    if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
    if (program_ != 0) glDeleteProgram(program_);
}

void GlRenderer::upload(const TextureDelta& delta) {
    // Unpack settings are context-wide and other code may have changed them. Rows here are tightly
    // packed, which a row length of 0 stands for.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (const auto& set : delta.sets) {
        // Name 0 is GL's default texture, which must not be overwritten.
        if (set.gl_name == 0) continue;
        const auto pixels = premultiplied(set.rgba);
        glBindTexture(GL_TEXTURE_2D, set.gl_name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, set.nearest ? GL_NEAREST : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Replaces the whole storage, so a name can be uploaded again at another size.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(set.width), static_cast<GLsizei>(set.height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlRenderer::release(const TextureDelta& delta) {
    // Commands of the pass just drawn may have used these names, so deleting them any sooner would
    // leave those shapes without their texture.
    if (!delta.frees.empty()) {
        glDeleteTextures(static_cast<GLsizei>(delta.frees.size()), delta.frees.data());
    }
}

void GlRenderer::draw(const ImDrawData& data, std::uint32_t fb_width, std::uint32_t fb_height) {
    if (fb_width == 0 || fb_height == 0) return;
    glViewport(0, 0, static_cast<GLsizei>(fb_width), static_cast<GLsizei>(fb_height));
    if (data.CmdListsCount <= 0) return;

    // Sets all the state the drawing relies on, because neighbouring code may have left anything
    // behind. It runs again when a list asks for a reset, which also ends premultiplied mode.
    auto reset_state = [&] {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // A premultiplied source is added whole and the destination fades by what is left: (0.5,
        // 0, 0, 0.5) over white gives (1, 0.5, 0.5).
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DITHER);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glEnable(GL_SCISSOR_TEST);
        glUseProgram(program_);
        const float l = data.DisplayPos.x;
        const float r = data.DisplayPos.x + data.DisplaySize.x;
        const float t = data.DisplayPos.y;
        const float b = data.DisplayPos.y + data.DisplaySize.y;
        // Column-major orthographic projection with y turned over. For an 800 by 600 display at
        // the origin, (0, 0) maps to (-1, 1) and (800, 600) to (1, -1).
        const float proj[16] = {2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1.0f, 0,
                                (r + l) / (l - r), (t + b) / (b - t), 0, 1.0f};
        glUniformMatrix4fv(u_proj_, 1, GL_FALSE, proj);
        glUniform1i(u_tex_, 0);
        glUniform1i(u_premultiplied_, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(vao_);
    };
    reset_state();

    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const float fw = static_cast<float>(fb_width);
    const float fh = static_cast<float>(fb_height);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* list = data.CmdLists[n];
        // The buffers are refilled for each list, so a command's offsets count from the start of
        // its own list.
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                // The markers are recognised by address and affect the commands after them.
                // ImGui's reset value is a sentinel, not a function, so it has to be tested before
                // the general call.
                if (cmd.UserCallback == &premultiplied_on_marker) {
                    glUniform1i(u_premultiplied_, 1);
                } else if (cmd.UserCallback == &premultiplied_off_marker) {
                    glUniform1i(u_premultiplied_, 0);
                } else if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    reset_state();
                } else {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            // Clip rectangles are in display coordinates: with the display at 0 and a scale of 2,
            // a left edge at 10 lands on pixel 20. All four sides are then held inside the
            // framebuffer.
            const float x0 = std::max(0.0f, (cmd.ClipRect.x - off.x) * scale.x);
            const float y0 = std::max(0.0f, (cmd.ClipRect.y - off.y) * scale.y);
            const float x1 = std::min(fw, (cmd.ClipRect.z - off.x) * scale.x);
            const float y1 = std::min(fh, (cmd.ClipRect.w - off.y) * scale.y);
            // Nothing would show, and a negative width or height is an error for glScissor.
            if (x1 <= x0 || y1 <= y0) continue;
            // GL's scissor counts rows from the bottom.
            glScissor(static_cast<GLint>(x0), static_cast<GLint>(fh - y1), static_cast<GLsizei>(x1 - x0),
                      static_cast<GLsizei>(y1 - y0));
            // Texture ids are GL names carried in a pointer-sized value, and 0 means the white
            // texture.
            const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            glBindTexture(GL_TEXTURE_2D, name != 0 ? name : white_);
            // IdxOffset counts indices while GL wants bytes. VtxOffset is added to each index,
            // which lets 16-bit indices reach past 65535 vertices.
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
                                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     reinterpret_cast<const void*>(static_cast<std::uintptr_t>(cmd.IdxOffset) * sizeof(ImDrawIdx)),
                                     static_cast<GLint>(cmd.VtxOffset));
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace plarn::ui
