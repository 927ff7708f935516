#pragma once
// The twelve images of the editor, drawn from nothing but code: the kit's pot layers,
// masks and toggles, and the module skin.
#include "plugins/parvolent/gui/artwork/canvas.hpp"
#include "tolvane/gui/kit_images.hpp"

namespace parvolent::artwork {

// One kit image at the size kit_images.hpp gives it.
Canvas draw_kit_image(tolvane::gui::KitImage image);

// The module skin: one half at two pixels per point, opaque.
Canvas draw_skin();

}  // namespace parvolent::artwork
