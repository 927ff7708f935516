#pragma once
// One Dear ImGui context with what the editor needs of a GUI toolkit and ImGui 1.86
// lacks: an ordered input-event queue over the pre-1.87 state model, a zoom factor,
// repaint requests and links as pass output, named RGBA textures handed to the renderer
// as sets and frees, font families, per-context typed temporary memory and a theme.
// The product's editor extends it.
//
// Input: 1.86 reads input as state (MousePos, MouseDown[5], KeysDown[512]) once per
// frame, so a press and a release that arrive within one tick would cancel out. The
// queue therefore applies events in order only until a button or key would change
// state a second time, or the pointer would move after a button changed; the rest waits
// for the next pass, and the output asks for that pass at once.
//
// Textures: ImTextureID is the GL texture name. A name is made (glGenTextures) when a
// texture is set during a pass, which is why a pass runs with its renderer's GL context
// current; the pixels are uploaded by the renderer before it draws the pass. Without a
// current context of ours, names are 0 and the renderer skips them. A context run under
// a new GL context rebuilds its font atlas there; other textures are set again by
// whoever set them (the widget kit keeps its textures per GUI context).
//
// Events pushed before the first pass wait for the second: before the first frame no
// window has a place, so nothing could be hovered or clicked.
//
// Every function is [main-thread]; one context is used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "plarn/ui/theme.hpp"

struct ImGuiContext;
struct ImDrawData;
struct ImFont;

namespace plarn::ui {

struct GlLife;

// Keys the editor maps; ImGuiKey_ has no digits and only six letters, so the queue
// keeps its own table.
enum class Key : std::uint8_t {
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Enter, Tab, Backspace, Delete, Escape,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    End, Home, PageDown, PageUp,
    Count
};

// Index in ImGuiIO::MouseDown.
enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2, Extra1 = 3, Extra2 = 4 };

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

namespace input {
struct PointerMoved {
    float x = 0.0f;  // toolkit points
    float y = 0.0f;
};
struct Button {
    float x = 0.0f;
    float y = 0.0f;
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    Modifiers modifiers{};
};
struct Wheel {
    float dx = 0.0f;  // points
    float dy = 0.0f;
    Modifiers modifiers{};
};
struct Text {
    std::string text;  // UTF-8
};
struct KeyEvent {
    Key key = Key::A;
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers{};
};
struct PointerGone {};
struct Focus {
    bool focused = true;
};
}  // namespace input

using InputEvent = std::variant<input::PointerMoved, input::Button, input::Wheel, input::Text, input::KeyEvent,
                                input::PointerGone, input::Focus>;

// What one pass is run with. Sizes are points before the zoom.
struct RawInput {
    float width = 0.0f;
    float height = 0.0f;
    double time = 0.0;  // seconds since the window's start; 0 gives a 1/60 s frame
    float predicted_dt = 1.0f / 60.0f;
    float pixels_per_point = 1.0f;
    bool focused = true;
};

// A texture to (re)upload: straight RGBA rows, top to bottom; the renderer
// premultiplies them.
struct TextureSet {
    std::uint32_t gl_name = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool nearest = false;  // magnification filter
};

struct TextureDelta {
    std::vector<TextureSet> sets;     // applied before drawing
    std::vector<std::uint32_t> frees;  // applied after drawing
};

struct PassOutput {
    // Owned by the context; valid until its next pass or its end.
    ImDrawData* draw_data = nullptr;
    TextureDelta textures;
    std::vector<std::string> open_urls;
    // None: nothing asked for another pass. Zero: as soon as possible.
    std::optional<std::chrono::nanoseconds> repaint_after;
    float pixels_per_point = 1.0f;  // native pixels per point × zoom
};

enum class FontFamily : std::uint8_t { Proportional, Monospace };

// ImGui copies the bytes it bakes (FontDataOwnedByAtlas = false: the atlas never frees
// ours), but every rebuild (a new size or scale) reads them again, so they must outlive
// the context: `owner`, when set, keeps them alive; embedded fonts live anyway.
struct FontData {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;
    float scale = 1.0f;     // glyph size relative to the requested size
    float y_offset = 0.0f;  // points, downwards
};

struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    std::vector<std::string> proportional;  // first face first; later faces fill missing glyphs
    std::vector<std::string> monospace;
    // Families chosen by name, each its own list of faces; a name not here has no face.
    std::map<std::string, std::vector<std::string>, std::less<>> named;

    std::vector<std::string>& family(FontFamily f) { return f == FontFamily::Proportional ? proportional : monospace; }
    void insert_front(FontFamily f, std::string name);
};

class GuiContext {
public:
    GuiContext();
    ~GuiContext();
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    ImGuiContext* imgui() const noexcept { return ctx_; }

    // Input, applied at the next passes in order (see above).
    void push(InputEvent event);
    std::size_t pending_events() const noexcept { return queue_.size(); }

    // Zoom: the screen shrinks by it and the pixels per point grow by it.
    void set_zoom_factor(float zoom) noexcept;
    float zoom_factor() const noexcept { return zoom_; }

    void set_theme(const Theme& theme);
    const Theme& theme() const noexcept { return theme_; }

    // Fonts: empty definitions mean ImGui's built-in face. Families are baked at every
    // size asked for at size × pixels per point × zoom; a size first asked for during a
    // pass is baked for the next one, and the nearest baked size stands in till then.
    void set_fonts(FontDefinitions definitions);
    const FontDefinitions& fonts() const noexcept { return fonts_; }
    ImFont* font(FontFamily family, float size_points);
    // A family chosen by name, baked like the generic two from the first time it is
    // asked for: null before then, for a name the definitions lack, or for a family
    // without a usable face (no fallback to another family).
    ImFont* named_font(std::string_view family, float size_points);
    static constexpr float kBodyTextSize = 14.0f;

    // One pass: applies input, runs `body` inside one fixed, full-screen, undecorated
    // window with this context current, and restores the caller's ImGui context. An
    // exception from the body ends the frame and propagates.
    PassOutput run(const RawInput& input, const std::function<void(GuiContext&)>& body);

    // During a pass.
    void request_repaint() noexcept;
    void request_repaint_after(std::chrono::nanoseconds delay) noexcept;
    void open_url(std::string url);
    // Scroll of this pass in points (the wheel as it arrived, before ImGui's own use).
    float scroll_delta_x() const noexcept { return scroll_x_; }
    float scroll_delta_y() const noexcept { return scroll_y_; }

    // Named textures from straight RGBA rows; setting a name again replaces its pixels.
    std::uintptr_t set_texture(std::string_view name, std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> rgba, bool nearest = false);
    std::optional<std::uintptr_t> texture(std::string_view name) const;
    void free_texture(std::string_view name);

    // Typed temporary memory: one value per key and type, gone with the context.
    template <class T>
    T& temp(std::string_view key) {
        auto& slot = temp_[TempKey{std::string(key), std::type_index(typeid(T))}];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    template <class T>
    T* find_temp(std::string_view key) {
        auto it = temp_.find(TempKey{std::string(key), std::type_index(typeid(T))});
        return it == temp_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    void remove_temp(std::string_view key) {
        temp_.erase(TempKey{std::string(key), std::type_index(typeid(T))});
    }

private:
    struct TempKey {
        std::string key;
        std::type_index type;
        bool operator<(const TempKey& o) const {
            return key != o.key ? key < o.key : type < o.type;
        }
    };
    struct Texture {
        std::uint32_t gl_name = 0;
    };
    struct BakedFont {
        FontFamily family;
        float size;
        ImFont* font;
    };

    void apply_input();
    void rebuild_fonts_if_needed(float scale);
    std::uint32_t make_texture_name();

    ImGuiContext* ctx_ = nullptr;
    std::vector<InputEvent> queue_;
    float zoom_ = 1.0f;
    Theme theme_;
    FontDefinitions fonts_;
    bool fonts_dirty_ = true;
    float baked_scale_ = 0.0f;
    std::vector<float> sizes_{kBodyTextSize};
    std::vector<BakedFont> baked_;
    struct BakedNamed {
        std::string family;
        float size;
        ImFont* font;
    };
    std::vector<std::string> named_requested_;
    std::vector<BakedNamed> baked_named_;
    double last_time_ = 0.0;
    bool in_pass_ = false;

    // Input state mirrored into ImGuiIO each pass.
    float mouse_x_ = -3.4e38f;
    float mouse_y_ = -3.4e38f;
    bool mouse_down_[5] = {};
    bool keys_down_[static_cast<int>(Key::Count)] = {};
    Modifiers modifiers_{};
    float scroll_x_ = 0.0f;
    float scroll_y_ = 0.0f;
    bool applied_input_ = false;

    std::map<std::string, Texture, std::less<>> textures_;
    std::weak_ptr<GlLife> texture_life_;
    std::vector<std::uint32_t> texture_names_;  // every live name, for the context's end
    TextureDelta delta_;
    std::vector<std::string> urls_;
    std::optional<std::chrono::nanoseconds> repaint_;
    std::map<TempKey, std::shared_ptr<void>> temp_;
};

}  // namespace plarn::ui
