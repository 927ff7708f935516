/*
 * Draws GUI passes into a colour texture on a headless GL context of its own and reads the pixels
 * back as a top-down RGBA image. The frame step runs the pass, uploads its textures, draws and
 * then releases what the pass freed; readback copies the result through a pixel pack buffer and
 * yields nothing until a frame has been drawn at the current size. The framebuffer, texture and
 * pack buffer are kept between calls and resized on demand. Entry points make the context current
 * themselves and put the caller's EGL state back on leaving.
 */
#include "plarn/ui/offscreen_target.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

// Must precede the GL header, which declares the GL functions themselves only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <imgui.h>

#include "plarn/gui/gpu.hpp"
#include "plarn/ui/gl_life.hpp"
#include "plarn/ui/gl_renderer.hpp"

namespace plarn::ui {
namespace {

// What a window does not cover shows the editor's panel colour.
constexpr float kClear[4] = {0.12f, 0.12f, 0.14f, 1.0f};

// Puts the caller's ImGui context back on every way out of a scope, a throwing body included.
struct ImGuiKeep {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ~ImGuiKeep() { ImGui::SetCurrentContext(previous); }
};

}  // namespace

// Truncates rather than rounds: 1.5 × 3 points gives 4 pixels. The negated test also turns NaN
// into 0, and the upper bound saturates because converting an out-of-range float to an integer is
// undefined.
std::uint32_t offscreen_side(float scale, std::uint32_t points) noexcept {
    const float v = scale * static_cast<float>(points);
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Rounds a row up to a multiple of 256 bytes: width 100 needs 400 and gets 512, width 64 stays at
// 256. The 64-bit product keeps large widths from wrapping.
std::uint64_t readback_row_pitch(std::uint32_t width) noexcept {
    const std::uint64_t bytes = std::uint64_t{width} * 4;
    return (bytes + 255) / 256 * 256;
}

std::unique_ptr<OffscreenTarget> OffscreenTarget::create() {
    const EGLDisplay display = gui::headless_egl_display();
    if (display == EGL_NO_DISPLAY) return nullptr;
    std::unique_ptr<OffscreenTarget> t(new OffscreenTarget());
    // Members are filled as soon as they exist, so an early return lets the destructor clean up
    // exactly what was made.
    t->display_ = display;
    const auto context = gui::create_gl_context(display, EGL_NO_CONFIG_KHR);
    if (context.context == EGL_NO_CONTEXT) return nullptr;
    t->context_ = context.context;
    t->robust_ = context.robust;
    t->life_ = register_gl_context(display, context.context);
    gui::EglCurrentScope keep;
    if (!t->make_current()) return nullptr;
    install_gl_error_log();
    t->max_texture_ = gl_max_texture_side();
    t->gl_ = GlRenderer::create();
    if (!t->gl_) return nullptr;
    return t;
}

OffscreenTarget::~OffscreenTarget() {
    if (context_ == EGL_NO_CONTEXT) return;
    {
        // GL names can be deleted only with their context current. This inner block closes before
        // the context is destroyed, so the caller's EGL state is already back by then.
        gui::EglCurrentScope keep;
        if (make_current()) {
            gl_.reset();
            if (pack_buffer_ != 0) glDeleteBuffers(1, &pack_buffer_);
            if (fbo_ != 0) glDeleteFramebuffers(1, &fbo_);
            if (color_ != 0) glDeleteTextures(1, &color_);
        } else if (gl_) {
            gl_->abandon();
        }
    }
    life_.reset();
    eglDestroyContext(display_, context_);
}

bool OffscreenTarget::make_current() noexcept {
    // The bound API is per thread and decides which context eglGetCurrentContext reports, so it is
    // set before the comparison.
    eglBindAPI(EGL_OPENGL_API);
    if (eglGetCurrentContext() == context_) return true;
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// On success the framebuffer is left bound. A zero side or one above the GL limit is refused
// before any GL call.
bool OffscreenTarget::ensure_target(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > max_texture_ || height > max_texture_) return false;
    if (fbo_ != 0 && width == width_ && height == height_) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        return true;
    }
    if (fbo_ == 0) glGenFramebuffers(1, &fbo_);
    if (color_ == 0) glGenTextures(1, &color_);
    glBindTexture(GL_TEXTURE_2D, color_);
    // Debug labels name the objects in GL messages and in capture tools.
    glObjectLabel(GL_TEXTURE, color_, -1, "screenshot-target");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        width_ = 0;
        height_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    // New storage has undefined contents, so readback stays blocked until the next frame.
    drawn_ = false;
    return true;
}

bool OffscreenTarget::frame(GuiContext& ctx, const RawInput& input, std::uint32_t width, std::uint32_t height,
                            const std::function<void(GuiContext&)>& body) {
    gui::EglCurrentScope keep_egl;
    ImGuiKeep keep_imgui;
    if (!make_current() || !ensure_target(width, height)) return false;
    // Needs our context current, since textures set in the body get their GL names here. If the
    // body throws, nothing is drawn and the previous picture stays readable unless the size
    // changed.
    const PassOutput out = ctx.run(input, body);
    asked_repaint_ = out.repaint_after.has_value();
    gl_->upload(out.textures);
    // Bound again because the body or the upload may have changed the binding.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // glClear honours the scissor box, so a leftover one would leave old pixels outside it.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    if (out.draw_data != nullptr) gl_->draw(*out.draw_data, width, height);
    gl_->release(out.textures);
    drawn_ = true;
    return true;
}

void OffscreenTarget::finish() {
    gui::EglCurrentScope keep;
    if (make_current()) glFinish();
}

std::optional<EditorImage> OffscreenTarget::read_rgba() {
    gui::EglCurrentScope keep;
    if (!drawn_ || !make_current()) return std::nullopt;
    const std::uint64_t pitch = readback_row_pitch(width_);
    const std::uint64_t size = pitch * height_;
    const bool fresh = pack_buffer_ == 0;
    if (fresh) glGenBuffers(1, &pack_buffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffer_);
    if (fresh) glObjectLabel(GL_BUFFER, pack_buffer_, -1, "screenshot-readback");
    if (size != pack_size_) {
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
        pack_size_ = size;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Counted in pixels, not bytes; the division is exact because the pitch is a multiple of 256.
    // It is set back to 0 afterwards so that other pixel reads in this context are not padded.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
    // With a pack buffer bound, the null pointer means offset 0 in that buffer.
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
    // One-shot switch that sends a single readback down the failure path; a real mapping is undone
    // first so the buffer can be used again.
    if (fail_next_map_) {
        fail_next_map_ = false;
        if (mapped != nullptr) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        mapped = nullptr;
    }
    if (mapped == nullptr) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        throw std::runtime_error("buffer map failed");
    }
    EditorImage image;
    image.width = width_;
    image.height = height_;
    const std::size_t row = std::size_t{width_} * 4;
    image.rgba.resize(row * height_);
    const auto* src = static_cast<const std::uint8_t*>(mapped);
    // GL's rows start at the bottom; the image's at the top.
    for (std::uint32_t y = 0; y < height_; ++y) {
        // Copies only the pixels and drops the padding: at height 3, image row 0 comes from source
        // row 2.
        std::memcpy(image.rgba.data() + std::size_t{y} * row, src + std::size_t{height_ - 1 - y} * pitch, row);
    }
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return image;
}

}  // namespace plarn::ui
