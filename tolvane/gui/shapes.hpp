#pragma once
// A display list: the shapes a widget paints, in painting order, as plain values.
#include <variant>
#include <vector>

#include "tolvane/gui/geometry.hpp"

namespace tolvane::gui {

// An open path (no fill).
struct Polyline {
    std::vector<Point> points;
    float width = 1.0f;
    Colour colour;
    friend bool operator==(const Polyline&, const Polyline&) = default;
};

struct FilledCircle {
    Point centre;
    float radius = 0.0f;
    Colour colour;
    friend bool operator==(const FilledCircle&, const FilledCircle&) = default;
};

struct CircleOutline {
    Point centre;
    float radius = 0.0f;
    float width = 1.0f;
    Colour colour;
    friend bool operator==(const CircleOutline&, const CircleOutline&) = default;
};

using Shape = std::variant<FilledRect, LineSegment, FilledTriangle, TextItem, Polyline, FilledCircle, CircleOutline>;
using ShapeList = std::vector<Shape>;

}  // namespace tolvane::gui
