/*
 * Embeds the skin's PNG in the program and returns the bytes between its start and end symbols as
 * a span.
 */
#include "plugins/parvolent/gui/skin.hpp"

#include "tolvane/gui/incbin.hpp"

TOLVANE_INCBIN(parvolent_skin_png, PARVOLENT_ARTWORK_DIR "/skin.png");
TOLVANE_INCBIN_DECLARE(parvolent_skin_png);

namespace parvolent::gui {

std::span<const unsigned char> skin_png() noexcept {
    return tolvane::gui::incbin_bytes(parvolent_skin_png, parvolent_skin_png_end);
}

}  // namespace parvolent::gui
