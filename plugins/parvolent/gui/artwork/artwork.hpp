#pragma once
// The twelve images of the editor, drawn from nothing but code: the kit's pot layers,
// masks and toggles, and the module skin.
#include <limits>
#include <string>
#include <vector>

#include "plugins/parvolent/gui/artwork/canvas.hpp"
#include "tolvane/gui/kit_images.hpp"

namespace parvolent::artwork {

// One kit image at the size kit_images.hpp gives it.
Canvas draw_kit_image(tolvane::gui::KitImage image);

// What the skin drew, for checking its rules: every text with its size, and the
// thinnest line.
struct SkinNotes {
    struct Text {
        std::string text;
        float size_px;
    };
    std::vector<Text> texts;
    float thinnest_stroke_px = std::numeric_limits<float>::infinity();
};

// The module skin: one half at two pixels per point, opaque. Fills `notes` when given.
Canvas draw_skin(SkinNotes* notes = nullptr);

}  // namespace parvolent::artwork
