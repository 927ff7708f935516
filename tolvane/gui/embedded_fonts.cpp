// The five Roboto faces, pulled in from the paths CMake found (fonts-roboto-unhinted).
#include "tolvane/gui/fonts.hpp"
#include "tolvane/gui/incbin.hpp"

// Each line embeds one file's bytes under the given symbol; the second argument is the path macro
// supplied by the build. The symbol must match its declaration below and its use in the face
// table.
TOLVANE_INCBIN(tolvane_font_roboto_light, TOLVANE_FONT_ROBOTO_LIGHT);
TOLVANE_INCBIN(tolvane_font_roboto_regular, TOLVANE_FONT_ROBOTO_REGULAR);
TOLVANE_INCBIN(tolvane_font_roboto_bold, TOLVANE_FONT_ROBOTO_BOLD);
TOLVANE_INCBIN(tolvane_font_roboto_condensed_regular, TOLVANE_FONT_ROBOTO_CONDENSED_REGULAR);
TOLVANE_INCBIN(tolvane_font_roboto_condensed_medium, TOLVANE_FONT_ROBOTO_CONDENSED_MEDIUM);

// These declarations make the start symbol and its matching _end symbol visible to the code below.
TOLVANE_INCBIN_DECLARE(tolvane_font_roboto_light);
TOLVANE_INCBIN_DECLARE(tolvane_font_roboto_regular);
TOLVANE_INCBIN_DECLARE(tolvane_font_roboto_bold);
TOLVANE_INCBIN_DECLARE(tolvane_font_roboto_condensed_regular);
TOLVANE_INCBIN_DECLARE(tolvane_font_roboto_condensed_medium);

namespace tolvane::gui::fonts {

std::span<const FontFace> embedded_faces() noexcept {
    // The array is static because the function returns a span over it, which would dangle if the
    // array were local to the call.
    static const FontFace faces[] = {
        {"Roboto Light", incbin_bytes(tolvane_font_roboto_light, tolvane_font_roboto_light_end)},
        {"Roboto Regular", incbin_bytes(tolvane_font_roboto_regular, tolvane_font_roboto_regular_end)},
        {"Roboto Bold", incbin_bytes(tolvane_font_roboto_bold, tolvane_font_roboto_bold_end)},
        {"Roboto Condensed Regular",
         incbin_bytes(tolvane_font_roboto_condensed_regular, tolvane_font_roboto_condensed_regular_end)},
        {"Roboto Condensed Medium",
         incbin_bytes(tolvane_font_roboto_condensed_medium, tolvane_font_roboto_condensed_medium_end)},
    };
    return faces;
}

std::span<const unsigned char> editor_font_bytes() noexcept {
    // The same bytes as the Roboto Condensed Regular entry above, so changing the editor's font
    // here does not alter the list of faces.
    return incbin_bytes(tolvane_font_roboto_condensed_regular, tolvane_font_roboto_condensed_regular_end);
}

}  // namespace tolvane::gui::fonts
