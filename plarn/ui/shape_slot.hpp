#pragma once
// Placeholder shapes in a painter (an ImGui draw list): a control reserves a slot
// before it draws itself, and someone who only knows later in the frame what belongs
// there (the link halos, once every control has reported hover and press) fills it.
// What fills the slot is therefore painted beneath what the control drew after
// reserving it, yet it is decided after the control.
//
// A slot is a fixed run of vertices and indices in the list, written as degenerate,
// transparent triangles that draw nothing until filled. It is addressed by buffer
// offsets, not pointers, since the list's buffers grow (and move) as the frame goes on.
// Slots hold a ring: an anti-aliased circle outline of kRingSegments segments.
//
// Every function is [main-thread], during the pass that owns the list.
#include <cstdint>

#include "plarn/ui/theme.hpp"

struct ImDrawList;

namespace plarn::ui {

struct ShapeSlot {
    std::uint32_t vtx_offset = 0;  // first vertex in ImDrawList::VtxBuffer
    std::uint32_t idx_offset = 0;  // first index in ImDrawList::IdxBuffer
    std::uint32_t base_index = 0;  // index value of the first vertex (relative to its command)
};

inline constexpr int kRingSegments = 64;
// Each ring point has four vertices: outer fringe, outer edge, inner edge, inner fringe.
inline constexpr int kRingVertices = kRingSegments * 4;
// Three quads (two triangles each) per segment.
inline constexpr int kRingIndices = kRingSegments * 18;

// Reserves a slot at the list's current position (its clip rectangle; drawn with the
// font atlas's white pixel like any untextured shape).
ShapeSlot reserve_shape_slot(ImDrawList& list);

// Fills a slot with a ring of `radius` around (cx, cy), stroke `width` in points, in
// straight-alpha `colour` (as ImGui colours are). `fringe` is the anti-aliasing width in points (one pixel:
// 1 / pixels per point). A slot that lies outside the list's buffers is ignored.
void fill_shape_slot_ring(ImDrawList& list, const ShapeSlot& slot, float cx, float cy, float radius, float width,
                          Color32 colour, float fringe);

}  // namespace plarn::ui
