#pragma once
// The editor's visual theme: the colours and stroke widths an editor body and the
// toolkit draw with, and how they land in Dear ImGui's style.
//
// Colours are premultiplied 8-bit RGBA, the form the painter works in. ImGui's style
// holds straight colours, so `apply_theme` converts; a translucent colour whose
// premultiplied channels exceed its alpha (the selection fill is one) has no exact
// straight form and is clamped there. Bodies that need the exact colour draw it
// premultiplied behind a marker (draw_marker.hpp).
#include <cstdint>

struct ImGuiStyle;

namespace plarn::ui {

struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Color32&, const Color32&) = default;
};

constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept { return {r, g, b, 255}; }

struct Stroke {
    float width = 0.0f;
    Color32 color{};
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

// One widget state: its fill and the stroke its text and glyphs are drawn with.
struct WidgetVisuals {
    Color32 bg_fill{};
    Stroke fg_stroke{};
    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Theme {
    Color32 text;          // ImGuiCol_Text
    Color32 panel_fill;    // the body's full-screen window (ImGuiCol_WindowBg)
    Color32 window_fill;   // popups (ImGuiCol_PopupBg)
    Color32 faint_bg;      // alternate table rows
    Color32 extreme_bg;    // frames of sliders and text fields, scroll bar tracks
    WidgetVisuals noninteractive;  // table headers; its stroke is the disabled text
    WidgetVisuals inactive;        // buttons and headers at rest
    WidgetVisuals hovered;
    WidgetVisuals active;
    Color32 selection_fill;        // text selection
    Stroke selection_stroke;       // check marks, slider grabs, the navigation frame
    friend bool operator==(const Theme&, const Theme&) = default;
};

// All three are [any-thread] (apply_theme on a style no other thread uses).
//
// The editor's default palette over the toolkit's dark theme. The selection fill is
// the accent (77, 153, 242) at 40 % in linear light: (48, 100, 161, 102).
Theme default_theme();

// The accent blended the way the selection fill is: the colour converted to linear
// premultiplied light, every channel times `factor`, converted back.
Color32 linear_multiply(Color32 premultiplied, float factor) noexcept;

// ImGui's dark style with the theme's colours in the slots named above; every other
// value stays the dark style's.
void apply_theme(ImGuiStyle& style, const Theme& theme);

}  // namespace plarn::ui
