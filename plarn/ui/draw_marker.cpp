/*
 * Brackets shapes with two callbacks whose addresses act as signals in the command stream, and
 * turns anti-aliasing off between them.
 */
#include "plarn/ui/draw_marker.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace plarn::ui {

void premultiplied_on_marker(const ImDrawList*, const ImDrawCmd*) {}
void premultiplied_off_marker(const ImDrawList*, const ImDrawCmd*) {}

void begin_premultiplied(ImDrawList& list) {
    list.AddCallback(&premultiplied_on_marker, nullptr);
    list.Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                    ImDrawListFlags_AntiAliasedFill);
}

void end_premultiplied(ImDrawList& list) {
    // Flags set by hand before the begin marker are not brought back.
    list.AddCallback(&premultiplied_off_marker, nullptr);
    // What the list started the frame with (the style's anti-aliasing).
    list.Flags = list._Data->InitialFlags;
}

}  // namespace plarn::ui
