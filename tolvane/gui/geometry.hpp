#pragma once
// Plain shapes in logical points and premultiplied colours: what the widget kit's
// drawing-free logic hands to the painter code. Nothing here knows a GUI toolkit,
// so the logic is tested without a window or a GPU.
#include <cstdint>
#include <string>

namespace tolvane::gui {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    Point min;
    Point max;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 8-bit RGBA, premultiplied: the painter's form.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// [any-thread] A straight (unmultiplied) colour in the painter's form: each colour
// channel times a / 255, rounded half away from zero. Alpha 255 keeps the colour,
// alpha 0 gives transparent black. In integers: c x a / 255 is never exactly halfway
// (2ca is even, an odd multiple of 255 is odd), so (2ca + 255) / 510 rounds as
// half-away does.
constexpr Colour premultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    const auto mul = [a](std::uint8_t c) {
        return static_cast<std::uint8_t>((2u * c * a + 255u) / 510u);
    };
    return Colour{mul(r), mul(g), mul(b), a};
}

// [any-thread] An opaque colour.
constexpr Colour opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept { return Colour{r, g, b, 255}; }

// [any-thread] All four channels times `factor`, + 0.5, then truncated and limited
// to 0..255 (floor(c x f + 0.5)): the dimmed and faded variants of theme colours.
Colour scale_channels(Colour c, float factor) noexcept;

struct FilledRect {
    Rect rect;
    float corner_radius = 0.0f;
    Colour colour;
    friend bool operator==(const FilledRect&, const FilledRect&) = default;
};

struct LineSegment {
    Point from;
    Point to;
    float width = 1.0f;
    Colour colour;
    friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

struct FilledTriangle {
    Point a;
    Point b;
    Point c;
    Colour colour;
    friend bool operator==(const FilledTriangle&, const FilledTriangle&) = default;
};

// Where a text's anchor point lies on the text's rectangle.
enum class Anchor : std::uint8_t { TopCentre, RightCentre, CentreCentre, BottomCentre };

struct TextItem {
    std::string text;
    Point anchor_point;
    Anchor anchor = Anchor::TopCentre;
    float size = 10.0f;
    Colour colour;
    friend bool operator==(const TextItem&, const TextItem&) = default;
};

// [any-thread] v multiplied by 32, rounded half away from zero, divided by 32: the
// grid every snapped rectangle edge and layout gap lands on.
float snap_to_32nd(float v) noexcept;

}  // namespace tolvane::gui
