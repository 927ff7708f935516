/*
 * Drives one ImGui context from queued input to draw data, together with the fonts and textures it
 * needs. run() bakes fonts if something changed, applies as many queued events as one frame can
 * show, calls the body inside a full-screen window and hands out the draw data with the uploads
 * and frees gathered so far. Sizes first asked for during a pass mark the fonts dirty, and the
 * output then requests another pass at once. Texture names are tied to the GL context they were
 * made in and are replaced when another of the registered contexts is current.
 */
#include "plarn/ui/gui_context.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include "plarn/gui/gpu.hpp"
#include "plarn/ui/gl_life.hpp"

namespace plarn::ui {
namespace {

// Joins several lambdas into one visitor, so std::visit picks the one matching the event's type.
// An event type no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Key values index both `keys_down_` and ImGui's KeysDown, so the count must fit in both.
constexpr int kKeyCount = static_cast<int>(Key::Count);
// ImGui reads this position as no mouse at all, so nothing is hovered.
constexpr float kNoPointer = -FLT_MAX;
// One wheel notch as the windowing layer reports it, in points; ImGui counts notches.
constexpr float kPointsPerNotch = 20.0f;
constexpr const char* kAtlasName = "plarn_font_atlas";

int key_index(Key k) noexcept { return static_cast<int>(k); }

// Latin with its extensions, typographic punctuation, arrows and the maths signs the
// editor's value texts use (minus, infinity).
const ImWchar kGlyphRanges[] = {0x0020, 0x024F, 0x2010, 0x2044, 0x2190, 0x2193, 0x2212, 0x2212, 0x221E, 0x221E, 0};

// ImGui asserts (and aborts) on bytes stb_truetype cannot open, so they are checked
// before they reach the atlas.
bool font_bytes_usable(std::span<const std::uint8_t> bytes) noexcept {
    // A font file's table header takes 12 bytes, and stb_truetype is given no length, so shorter
    // data must be turned away first.
    if (bytes.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    // The offset is negative when the data is no font stb_truetype knows.
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

// Does nothing once the context's token has expired, because the textures went with the context.
// Otherwise the owning context is made current, without a surface, for the deletion.
void delete_names(const std::weak_ptr<GlLife>& weak, const std::vector<std::uint32_t>& names) {
    auto life = weak.lock();
    if (!life || names.empty()) return;
    gui::EglCurrentScope keep;
    if (eglGetCurrentContext() != life->context) {
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(life->display, EGL_NO_SURFACE, EGL_NO_SURFACE, life->context);
    }
    // Asked again because eglMakeCurrent can fail, and the deletion would then hit textures of
    // whichever context is current.
    if (eglGetCurrentContext() == life->context) {
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    }
}

struct BakedMatch {
    ImFont* font = nullptr;  // none baked of the family
    bool exact = false;
};
// The baked font of `family` at `size`, else the one of the nearest size baked.
template <class Baked, class Family>
BakedMatch nearest_baked(const Baked& baked, const Family& family, float size) {
    // With 12 and 18 baked, a request for 14 yields the font of 12 with `exact` false. A request
    // for 15 is a tie, and the entry baked first wins.
    BakedMatch m;
    float best = FLT_MAX;
    for (const auto& b : baked) {
        if (b.family != family) continue;
        // Exact comparison works because baked sizes are copied unchanged from the sizes that were
        // requested.
        if (b.size == size) return {b.font, true};
        const float d = std::fabs(b.size - size);
        if (d < best) {
            best = d;
            m.font = b.font;
        }
    }
    return m;
}

}  // namespace

void FontDefinitions::insert_front(FontFamily f, std::string name) {
    auto& list = family(f);
    list.push_back(std::move(name));
    // Rotating the reversed range moves the new last name to the front and keeps the others in
    // order: {a, b} plus c becomes {c, a, b}.
    std::rotate(list.rbegin(), list.rbegin() + 1, list.rend());
}

GuiContext::GuiContext() : theme_(default_theme()) {
    // Another editor's context may be current, even in the middle of its own frame, so it is put
    // back at the end.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from reading or writing files in the host's working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendRendererName = "plarn_gl3";
    // Promises that the renderer honours VtxOffset, which GlRenderer::draw does; ImGui may then
    // build lists beyond 65535 vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // To ImGui -1 means unmapped. Keys without a line below, such as Insert, stay that way.
    for (int& k : io.KeyMap) k = -1;
    io.KeyMap[ImGuiKey_Tab] = key_index(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
    io.KeyMap[ImGuiKey_End] = key_index(Key::End);
    io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
    io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
    io.KeyMap[ImGuiKey_A] = key_index(Key::A);
    io.KeyMap[ImGuiKey_C] = key_index(Key::C);
    io.KeyMap[ImGuiKey_V] = key_index(Key::V);
    io.KeyMap[ImGuiKey_X] = key_index(Key::X);
    io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
    io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
    apply_theme(ImGui::GetStyle(), theme_);
    ImGui::SetCurrentContext(previous);
}

GuiContext::~GuiContext() {
    // Frees what the context still owns in GL; callers need not free their textures one by one.
    delete_names(texture_life_, texture_names_);
    ImGui::DestroyContext(ctx_);
}

void GuiContext::push(InputEvent event) { queue_.push_back(std::move(event)); }

void GuiContext::set_zoom_factor(float zoom) noexcept {
    // A bad value is ignored and the last good one kept, because run() divides by the zoom.
    if (std::isfinite(zoom) && zoom > 0.0f) zoom_ = zoom;
}

void GuiContext::set_theme(const Theme& theme) {
    theme_ = theme;
    // Reaches the style through `ctx_`, so this works whichever ImGui context is current.
    apply_theme(ctx_->Style, theme_);
}

void GuiContext::set_fonts(FontDefinitions definitions) {
    fonts_ = std::move(definitions);
    // The atlas is left alone until the next run(), because draw lists of a pass in progress point
    // into it.
    fonts_dirty_ = true;
}

// Never bakes on the spot. If 14 is asked for and only 12 is baked, the caller gets 12 for now, 14
// joins `sizes_` and the next pass has it. The result is null only when nothing of the family is
// baked.
ImFont* GuiContext::font(FontFamily family, float size_points) {
    if (!(std::isfinite(size_points) && size_points > 0.0f)) size_points = kBodyTextSize;
    const BakedMatch match = nearest_baked(baked_, family, size_points);
    if (match.exact) return match.font;
    ImFont* const nearest = match.font;
    // A size already listed does not mark the fonts dirty again. Otherwise a size the atlas could
    // not bake would force a rebuild on each pass.
    if (std::find(sizes_.begin(), sizes_.end(), size_points) == sizes_.end()) {
        sizes_.push_back(size_points);
        fonts_dirty_ = true;
    }
    return nearest;
}

ImFont* GuiContext::named_font(std::string_view family, float size_points) {
    if (!(std::isfinite(size_points) && size_points > 0.0f)) size_points = kBodyTextSize;
    // An undefined family gets null and is not remembered, so no rebuild follows.
    if (fonts_.named.find(family) == fonts_.named.end()) return nullptr;
    const BakedMatch match = nearest_baked(baked_named_, family, size_points);
    if (match.exact) return match.font;
    ImFont* const nearest = match.font;
    // Named families are baked only once somebody asks for them, and then at all the listed sizes.
    // This spares the atlas families that go unused.
    if (std::find(named_requested_.begin(), named_requested_.end(), family) == named_requested_.end()) {
        named_requested_.emplace_back(family);
        fonts_dirty_ = true;
    }
    if (std::find(sizes_.begin(), sizes_.end(), size_points) == sizes_.end()) {
        sizes_.push_back(size_points);
        fonts_dirty_ = true;
    }
    return nearest;
}

// Returns 0 when no registered GL context is current; callers then carry on without a texture.
std::uint32_t GuiContext::make_texture_name() {
    auto life = current_gl_life().lock();
    if (!life) return 0;
    // Tokens are compared, not EGL handles, because a new context can be given the handle of an
    // old one.
    if (texture_life_.lock() != life) {
        // A new GL context: the old names go back to the old one, if it still lives.
        delete_names(texture_life_, texture_names_);
        texture_names_.clear();
        // Entries stay known by name but lose their GL name, so the next set_texture makes them a
        // new one.
        for (auto& [name, t] : textures_) t.gl_name = 0;
        texture_life_ = life;
    }
    GLuint n = 0;
    glGenTextures(1, &n);
    // Tracked so that a change of context or the destructor can delete what is still alive.
    if (n != 0) texture_names_.push_back(n);
    return n;
}

std::uintptr_t GuiContext::set_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgba, bool nearest) {
    // Starting from size_t keeps the product from wrapping at 32 bits, where 65536 x 65536 would
    // come out as 0.
    if (rgba.size() != std::size_t{width} * height * 4) {
        throw std::invalid_argument("texture pixels do not match width x height x 4");
    }
    auto it = textures_.find(name);
    std::uint32_t gl = 0;
    const bool same_context = current_gl_life().lock() == texture_life_.lock();
    // Reusing the name keeps ids that callers already hold valid. In another context the same
    // number could be somebody else's texture, so a new one is made there.
    if (it != textures_.end() && it->second.gl_name != 0 && same_context) {
        gl = it->second.gl_name;
    } else {
        gl = make_texture_name();
    }
    // Stored even when the name is 0, so texture() can tell a known texture without a GL name from
    // an unknown one.
    textures_.insert_or_assign(std::string(name), Texture{gl});
    if (gl != 0) {
        // The pixels are copied because the upload happens after the pass, when the caller's
        // buffer may be gone.
        delta_.sets.push_back(TextureSet{gl, width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end()), nearest});
    }
    return gl;
}

std::optional<std::uintptr_t> GuiContext::texture(std::string_view name) const {
    auto it = textures_.find(name);
    if (it == textures_.end()) return std::nullopt;
    return it->second.gl_name;
}

void GuiContext::free_texture(std::string_view name) {
    auto it = textures_.find(name);
    if (it == textures_.end()) return;
    const std::uint32_t gl = it->second.gl_name;
    textures_.erase(it);
    if (gl == 0) return;
    // Only queued, because commands already recorded in this pass may still use the texture.
    delta_.frees.push_back(gl);
    // From here the queued free owns the name; left in the list, it would be deleted a second time
    // later.
    std::erase(texture_names_, gl);
}

void GuiContext::rebuild_fonts_if_needed(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    // Glyphs are baked in physical pixels, so a new zoom or display scale needs a new atlas even
    // with the same fonts.
    if (!fonts_dirty_ && scale == baked_scale_ && io.Fonts->IsBuilt()) return;
    ImFontAtlas* atlas = io.Fonts;
    // Destroys each ImFont, so the pointers in the baked lists must go with it. Callers must not
    // keep a font from one pass to the next.
    atlas->Clear();
    baked_.clear();
    baked_named_.clear();

    // Names without data, and data stb_truetype cannot open, are dropped here, so a broken face
    // only drops out of its family.
    auto faces_of_list = [&](const std::vector<std::string>& list) {
        std::vector<std::pair<std::string, const FontData*>> faces;
        for (const auto& name : list) {
            auto it = fonts_.font_data.find(name);
            if (it != fonts_.font_data.end() && font_bytes_usable(it->second.bytes)) faces.emplace_back(name, &it->second);
        }
        return faces;
    };
    auto faces_of = [&](FontFamily f) { return faces_of_list(fonts_.family(f)); };
    auto bake = [&](const std::vector<std::pair<std::string, const FontData*>>& faces, float size) -> ImFont* {
        ImFont* font = nullptr;
        for (const auto& [name, face] : faces) {
            ImFontConfig cfg;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name.c_str());
            // The bytes belong to whoever supplied them; ImGui would otherwise free them with the
            // atlas.
            cfg.FontDataOwnedByAtlas = false;
            // The first face creates the font and later ones merge into it, adding only the glyphs
            // it lacks. The order of the list is therefore the order of preference.
            cfg.MergeMode = font != nullptr;
            cfg.GlyphOffset = ImVec2(0.0f, face->y_offset * scale);
            // A 13 point size at scale 2 with a face scale of 1 is baked at 26 pixels.
            const float px = std::max(1.0f, size * scale * face->scale);
            ImFont* added = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(face->bytes.data()),
                                                        static_cast<int>(face->bytes.size()), px, &cfg, kGlyphRanges);
            if (font == nullptr) font = added;
        }
        return font;
    };

    auto proportional = faces_of(FontFamily::Proportional);
    auto monospace = faces_of(FontFamily::Monospace);
    // A family without usable faces borrows the other's. After these two lines either both are
    // empty or neither is.
    if (proportional.empty()) proportional = monospace;
    if (monospace.empty()) monospace = proportional;
    for (float size : sizes_) {
        if (proportional.empty()) {
            ImFontConfig cfg;
            cfg.SizePixels = std::max(1.0f, size * scale);
            // ImGui's built-in font serves both families when no face is usable.
            ImFont* f = atlas->AddFontDefault(&cfg);
            baked_.push_back({FontFamily::Proportional, size, f});
            baked_.push_back({FontFamily::Monospace, size, f});
        } else {
            baked_.push_back({FontFamily::Proportional, size, bake(proportional, size)});
            baked_.push_back({FontFamily::Monospace, size, bake(monospace, size)});
        }
    }
    for (const auto& family : named_requested_) {
        auto it = fonts_.named.find(family);
        if (it == fonts_.named.end()) continue;
        const auto faces = faces_of_list(it->second);
        if (faces.empty()) continue;
        for (float size : sizes_) baked_named_.push_back({family, size, bake(faces, size)});
    }
    // If the atlas cannot be built, it starts over with the built-in font at body size alone.
    // Requests for other sizes then get that font as the nearest.
    if (!atlas->Build()) {
        atlas->Clear();
        baked_.clear();
        baked_named_.clear();
        ImFontConfig cfg;
        cfg.SizePixels = std::max(1.0f, kBodyTextSize * scale);
        ImFont* f = atlas->AddFontDefault(&cfg);
        baked_.push_back({FontFamily::Proportional, kBodyTextSize, f});
        baked_.push_back({FontFamily::Monospace, kBodyTextSize, f});
        atlas->Build();
    }
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The atlas travels in the same queue as other textures and is uploaded with this pass. Its
    // fixed name lets a rebuild reuse the GL name.
    const auto id = set_texture(kAtlasName, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                std::span<const std::uint8_t>(pixels, std::size_t(w) * std::size_t(h) * 4));
    atlas->SetTexID(reinterpret_cast<ImTextureID>(id));
    // `pixels` is invalid after this; set_texture has taken its copy.
    atlas->ClearTexData();
    io.FontDefault = font(FontFamily::Proportional, kBodyTextSize);
    baked_scale_ = scale;
    fonts_dirty_ = false;
}

// ImGui sees one input state per frame, so the loop stops at the first event that would hide an
// earlier change. A press and release queued together take two passes: the first shows the button
// down, the second up.
void GuiContext::apply_input() {
    ImGuiIO& io = ImGui::GetIO();
    // Wheel movement counts for a single pass, and several wheel events in it add up.
    scroll_x_ = 0.0f;
    scroll_y_ = 0.0f;
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
    bool button_changed[5] = {};
    bool key_changed[kKeyCount] = {};
    bool any_button_changed = false;
    std::size_t applied = 0;
    // Before the first frame no window has a place yet, so nothing could be hovered:
    // events wait for the second pass.
    const bool first_frame = ImGui::GetFrameCount() == 0;
    for (; !first_frame && applied < queue_.size(); ++applied) {
        const bool stop = std::visit(
            Overloaded{
                [&](const input::PointerMoved& m) {
                    // A press keeps the position it happened at.
                    if (any_button_changed && (m.x != mouse_x_ || m.y != mouse_y_)) return true;
                    mouse_x_ = m.x;
                    mouse_y_ = m.y;
                    return false;
                },
                [&](const input::Button& b) {
                    const int k = static_cast<int>(b.button);
                    if (k < 0 || k >= 5) return false;
                    const bool change = mouse_down_[k] != b.pressed;
                    // A second change of the same button would cancel the first before any widget
                    // saw it.
                    if (change && button_changed[k]) return true;
                    // One frame has one pointer position, so a button event elsewhere waits.
                    if (any_button_changed && (b.x != mouse_x_ || b.y != mouse_y_)) return true;
                    mouse_x_ = b.x;
                    mouse_y_ = b.y;
                    modifiers_ = b.modifiers;
                    if (change) {
                        mouse_down_[k] = b.pressed;
                        button_changed[k] = true;
                        any_button_changed = true;
                    }
                    return false;
                },
                [&](const input::Wheel& w) {
                    modifiers_ = w.modifiers;
                    scroll_x_ += w.dx;
                    scroll_y_ += w.dy;
                    // 40 points of movement count as two notches.
                    io.MouseWheelH += w.dx / kPointsPerNotch;
                    io.MouseWheel += w.dy / kPointsPerNotch;
                    return false;
                },
                [&](const input::Text& t) {
                    io.AddInputCharactersUTF8(t.text.c_str());
                    return false;
                },
                [&](const input::KeyEvent& e) {
                    const int k = key_index(e.key);
                    if (k < 0 || k >= kKeyCount) return false;
                    const bool change = keys_down_[k] != e.pressed;
                    // As with buttons, a quick tap must show as down for one frame.
                    if (change && key_changed[k]) return true;
                    modifiers_ = e.modifiers;
                    if (change) {
                        keys_down_[k] = e.pressed;
                        key_changed[k] = true;
                    }
                    return false;
                },
                [&](const input::PointerGone&) {
                    // Leaving now would take the pointer away from where the button changed.
                    if (any_button_changed) return true;
                    mouse_x_ = kNoPointer;
                    mouse_y_ = kNoPointer;
                    return false;
                },
                [&](const input::Focus& f) {
                    io.AddFocusEvent(f.focused);
                    // Releases go to another window once focus is lost, so keys still held here
                    // would stick.
                    if (!f.focused) std::fill(std::begin(keys_down_), std::end(keys_down_), false);
                    return false;
                },
            },
            queue_[applied]);
        if (stop) break;
    }
    applied_input_ = applied > 0;
    // Events held back stay at the front, in order, for the next pass.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(applied));

    io.MousePos = ImVec2(mouse_x_, mouse_y_);
    for (int k = 0; k < 5; ++k) io.MouseDown[k] = mouse_down_[k];
    for (int k = 0; k < kKeyCount; ++k) io.KeysDown[k] = keys_down_[k];
    // The live modifiers apply only once the queue is drained; events still waiting carry their
    // own.
    if (current_modifiers_ && queue_.empty()) modifiers_ = *current_modifiers_;
    io.KeyCtrl = modifiers_.ctrl;
    io.KeyShift = modifiers_.shift;
    io.KeyAlt = modifiers_.alt;
    io.KeySuper = modifiers_.mac_cmd;
}

PassOutput GuiContext::run(const RawInput& input, const std::function<void(GuiContext&)>& body) {
    // Checked before anything is touched, so the outer pass is not disturbed by the failure.
    if (in_pass_) throw std::logic_error("GuiContext::run called inside a pass");
    // The destructor also runs when the body throws, so the caller's ImGui context comes back on
    // each way out.
    struct Restore {
        ImGuiContext* previous;
        ~Restore() { ImGui::SetCurrentContext(previous); }
    } restore{ImGui::GetCurrentContext()};
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();

    float ppp = input.pixels_per_point;
    if (!(std::isfinite(ppp) && ppp > 0.0f)) ppp = 1.0f;
    // Physical pixels per ImGui point: 2 pixels per point at zoom 1.5 make 3.
    const float scale = ppp * zoom_;
    // Run under another GL context than the one its textures were made in (the old one
    // is gone or belongs to someone else): the atlas needs a name of the new context.
    if (!texture_names_.empty()) {
        auto now = current_gl_life().lock();
        if (now && now != texture_life_.lock()) fonts_dirty_ = true;
    }
    rebuild_fonts_if_needed(scale);

    // Zooming in leaves fewer points to lay out: a width of 900 at zoom 1.5 becomes 600, which at
    // scale 3 covers 1800 pixels.
    auto side = [&](float v) { return std::isfinite(v) && v > 0.0f ? v / zoom_ : 0.0f; };
    io.DisplaySize = ImVec2(side(input.width), side(input.height));
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // Undoes the baking scale in layout: a 13 point font baked at 26 pixels for scale 2 measures
    // 13 again.
    io.FontGlobalScale = 1.0f / scale;
    double dt = 1.0 / 60.0;
    if (input.time > 0.0) {
        dt = input.time - last_time_;
        // A clock that stands still or runs backwards gives no usable step, so the predicted one
        // is taken, or a sixtieth of a second.
        if (!(dt > 0.0) || !std::isfinite(dt)) dt = input.predicted_dt > 0.0f ? input.predicted_dt : 1.0 / 60.0;
        last_time_ = input.time;
    }
    io.DeltaTime = static_cast<float>(dt);
    // A tiny positive double can round to zero as a float, and ImGui asserts on a zero step.
    if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0f / 60.0f;
    // A window without keyboard focus holds no keys.
    if (!input.focused) std::fill(std::begin(keys_down_), std::end(keys_down_), false);
    current_modifiers_ = input.modifiers;
    apply_input();

    // Cleared before the body runs, so only requests made during this pass count.
    repaint_.reset();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The body owns the whole screen: without padding its draw list is not clipped
    // short of the edges.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("##plarn_body", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
    // Popped straight after Begin, so the overrides reach the body window but not windows opened
    // inside it.
    ImGui::PopStyleVar(3);
    // Shapes are tessellated for the physical pixels: the anti-aliasing fringe is one
    // pixel wide, not one point.
    ImGui::GetWindowDrawList()->_FringeScale = 1.0f / scale;
    in_pass_ = true;
    try {
        body(*this);
    } catch (...) {
        in_pass_ = false;
        // The body may have left windows, groups or style pushes open. ImGui closes them here so
        // that EndFrame and the next pass start balanced. Queued textures and links stay for the
        // next pass that completes.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::EndFrame();
        throw;
    }
    in_pass_ = false;
    ImGui::End();
    ImGui::Render();

    PassOutput out;
    // Points into the ImGui context and holds until its next frame begins, so the output must be
    // drawn before run() is called again.
    out.draw_data = ImGui::GetDrawData();
    out.textures = std::move(delta_);
    // A moved-from object need not be empty, so it is reset explicitly.
    delta_ = {};
    out.open_urls = std::move(urls_);
    urls_.clear();
    out.repaint_after = repaint_;
    // Hover and popups settle a frame after the input that moved them, and events held
    // back for the next pass need that pass now.
    if (applied_input_ || !queue_.empty()) out.repaint_after = std::chrono::nanoseconds(0);
    // A font size first asked for in this pass is baked for the next.
    if (fonts_dirty_) out.repaint_after = std::chrono::nanoseconds(0);
    out.pixels_per_point = scale;
    return out;
}

void GuiContext::request_repaint() noexcept { repaint_ = std::chrono::nanoseconds(0); }

void GuiContext::request_repaint_after(std::chrono::nanoseconds delay) noexcept {
    if (delay.count() < 0) delay = std::chrono::nanoseconds(0);
    // The earliest request wins: 50 ms followed by 16 ms leaves 16 ms, in either order.
    if (!repaint_ || delay < *repaint_) repaint_ = delay;
}

// Collected here and handed out with the pass output, so the body itself starts no program.
void GuiContext::open_url(std::string url) { urls_.push_back(std::move(url)); }

}  // namespace plarn::ui
