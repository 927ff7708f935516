#pragma once
// A display list: the shapes a widget paints, in painting order, as plain values.
#include <variant>
#include <vector>

#include "tolvane/gui/geometry.hpp"

namespace tolvane::gui {

using Shape = std::variant<FilledRect, LineSegment, FilledTriangle, TextItem>;
using ShapeList = std::vector<Shape>;

}  // namespace tolvane::gui
