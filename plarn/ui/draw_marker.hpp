#pragma once
// Premultiplied shapes in an ImGui draw list. ImGui's colours are straight alpha and
// the renderer premultiplies them; the painter's own colours (the selection fill, for
// one) are premultiplied already and would be darkened twice. Shapes drawn between
// these two markers reach the framebuffer unchanged.
//
// Anti-aliased fringes fade a straight colour's alpha only, which would glow when read
// as premultiplied, so anti-aliasing is off between the markers.
struct ImDrawList;
struct ImDrawCmd;

namespace plarn::ui {

// [main-thread] Inside a pass.
void begin_premultiplied(ImDrawList& list);
void end_premultiplied(ImDrawList& list);

// The marker callbacks the renderer recognises; never called.
void premultiplied_on_marker(const ImDrawList*, const ImDrawCmd*);
void premultiplied_off_marker(const ImDrawList*, const ImDrawCmd*);

}  // namespace plarn::ui
