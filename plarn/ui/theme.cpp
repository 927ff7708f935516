/*
 * Builds the default palette and writes a theme into ImGui's style. default_theme derives its
 * selection fill through linear_multiply, which scales a colour in linear light and encodes it
 * again. apply_theme turns premultiplied bytes into the straight floats ImGui holds. The functions
 * keep no state between calls.
 */
#include "plarn/ui/theme.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace plarn::ui {
namespace {

// The sRGB decoding curve, with its straight segment for bytes up to 10. Byte 153 is 0.6 encoded
// and about 0.319 linear.
float linear_from_gamma(std::uint8_t v) noexcept {
    const float s = static_cast<float>(v) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

// The inverse curve. Input at or below 0 gives 0 and input from 1 up gives 255, so the rounded
// result fits a byte.
std::uint8_t gamma_from_linear(float l) noexcept {
    float s = 0.0f;
    if (l <= 0.0f) {
        s = 0.0f;
    } else if (l <= 0.0031308f) {
        s = 12.92f * l;
    } else if (l < 1.0f) {
        s = 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    } else {
        s = 1.0f;
    }
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

ImVec4 straight(Color32 c) noexcept {
    // Without this a fully transparent colour would divide by zero.
    if (c.a == 0) return ImVec4(0, 0, 0, 0);
    const float a = static_cast<float>(c.a) / 255.0f;
    // For the selection fill (48, 100, 161, 102) alpha is 0.4: red becomes 0.47, green 0.98, and
    // blue would be 1.58 and is held at 1.
    auto un = [a](std::uint8_t v) { return std::min(1.0f, static_cast<float>(v) / 255.0f / a); };
    return ImVec4(un(c.r), un(c.g), un(c.b), a);
}

}  // namespace

Color32 linear_multiply(Color32 c, float factor) noexcept {
    // Alpha is linear already; the colour channels are premultiplied sRGB.
    const float a = static_cast<float>(c.a) / 255.0f * factor;
    // With factor 0.4, green 153 goes from 0.319 to 0.127 linear and comes back as 100, where
    // scaling the byte itself would give 61. Alpha goes from 255 to 102; its clamp covers factors
    // above 1.
    return Color32{gamma_from_linear(linear_from_gamma(c.r) * factor), gamma_from_linear(linear_from_gamma(c.g) * factor),
                   gamma_from_linear(linear_from_gamma(c.b) * factor),
                   static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f))};
}

Theme default_theme() {
    constexpr Color32 accent = rgb(77, 153, 242);
    constexpr Color32 white = rgb(255, 255, 255);
    Theme t;
    t.text = rgb(230, 230, 235);
    t.panel_fill = rgb(31, 31, 36);
    t.window_fill = rgb(46, 46, 56);
    t.faint_bg = rgb(46, 46, 56);
    t.extreme_bg = rgb(20, 20, 26);
    t.noninteractive = {rgb(46, 46, 56), {1.0f, rgb(140, 140, 153)}};
    t.inactive = {rgb(64, 64, 77), {1.0f, rgb(230, 230, 235)}};
    t.hovered = {rgb(77, 77, 92), {1.5f, white}};
    t.active = {accent, {1.0f, white}};
    t.selection_fill = linear_multiply(accent, 0.4f);
    t.selection_stroke = {1.0f, accent};
    return t;
}

void apply_theme(ImGuiStyle& style, const Theme& t) {
    // Must come first, since it sets the whole colour table and would undo the assignments below.
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = straight(t.text);
    c[ImGuiCol_WindowBg] = straight(t.panel_fill);
    c[ImGuiCol_PopupBg] = straight(t.window_fill);
    c[ImGuiCol_TableRowBgAlt] = straight(t.faint_bg);
    c[ImGuiCol_FrameBg] = straight(t.extreme_bg);
    c[ImGuiCol_ScrollbarBg] = straight(t.extreme_bg);
    c[ImGuiCol_TableHeaderBg] = straight(t.noninteractive.bg_fill);
    c[ImGuiCol_TextDisabled] = straight(t.noninteractive.fg_stroke.color);
    c[ImGuiCol_Button] = straight(t.inactive.bg_fill);
    c[ImGuiCol_Header] = straight(t.inactive.bg_fill);
    c[ImGuiCol_ButtonHovered] = straight(t.hovered.bg_fill);
    c[ImGuiCol_HeaderHovered] = straight(t.hovered.bg_fill);
    c[ImGuiCol_FrameBgHovered] = straight(t.hovered.bg_fill);
    c[ImGuiCol_ButtonActive] = straight(t.active.bg_fill);
    c[ImGuiCol_HeaderActive] = straight(t.active.bg_fill);
    c[ImGuiCol_FrameBgActive] = straight(t.active.bg_fill);
    c[ImGuiCol_SliderGrabActive] = straight(t.active.bg_fill);
    c[ImGuiCol_TextSelectedBg] = straight(t.selection_fill);
    c[ImGuiCol_CheckMark] = straight(t.selection_stroke.color);
    c[ImGuiCol_SliderGrab] = straight(t.selection_stroke.color);
    c[ImGuiCol_NavHighlight] = straight(t.selection_stroke.color);
}

}  // namespace plarn::ui
