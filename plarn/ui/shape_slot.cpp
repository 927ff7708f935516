/*
 * Appends blank geometry for a ring to a draw list and overwrites it in place later, so the paint
 * order is fixed at reservation while position and colour come afterwards. reserve_shape_slot
 * records where the run starts in both buffers and the index value of its first vertex;
 * fill_shape_slot_ring turns these back into pointers. Filling leaves the texture coordinates from
 * the reservation alone. A slot is good for the list contents it was reserved in, so it must be
 * filled before the list is reset.
 */
#include "plarn/ui/shape_slot.hpp"

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

namespace plarn::ui {

ShapeSlot reserve_shape_slot(ImDrawList& list) {
    // Untextured shapes sample the atlas's white pixel, so the slot must sit in a
    // command bound to the atlas, whatever the control drew before it.
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    // Changing the texture can start a new draw command, so it has to happen before PrimReserve
    // adds the indices to the current one.
    const bool push = list._CmdHeader.TextureId != atlas;
    if (push) list.PushTextureID(atlas);
    list.PrimReserve(kRingIndices, kRingVertices);
    ShapeSlot slot;
    // Taken after PrimReserve, which may move the buffers and sets the write pointers.
    slot.vtx_offset = static_cast<std::uint32_t>(list._VtxWritePtr - list.VtxBuffer.Data);
    slot.idx_offset = static_cast<std::uint32_t>(list._IdxWritePtr - list.IdxBuffer.Data);
    // With 16-bit indices PrimReserve may restart numbering at 0 for a new command, so this can
    // differ from vtx_offset.
    slot.base_index = list._VtxCurrentIdx;
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    for (int i = 0; i < kRingVertices; ++i) {
        list._VtxWritePtr[i].pos = ImVec2(0.0f, 0.0f);
        list._VtxWritePtr[i].uv = uv;
        list._VtxWritePtr[i].col = 0;
    }
    // Every triangle collapses onto the first vertex: nothing is rasterised.
    for (int i = 0; i < kRingIndices; ++i) list._IdxWritePtr[i] = static_cast<ImDrawIdx>(slot.base_index);
    // PrimReserve only makes room. Without these steps the next shape would overwrite the slot.
    list._VtxWritePtr += kRingVertices;
    list._IdxWritePtr += kRingIndices;
    list._VtxCurrentIdx += kRingVertices;
    if (push) list.PopTextureID();
    return slot;
}

void fill_shape_slot_ring(ImDrawList& list, const ShapeSlot& slot, float cx, float cy, float radius, float width,
                          Color32 colour, float fringe) {
    if (slot.vtx_offset + kRingVertices > static_cast<std::uint32_t>(list.VtxBuffer.Size) ||
        slot.idx_offset + kRingIndices > static_cast<std::uint32_t>(list.IdxBuffer.Size)) {
        return;
    }
    if (!(std::isfinite(fringe) && fringe > 0.0f)) fringe = 1.0f;
    // The negated test also catches NaN. The slot then keeps its degenerate triangles and draws
    // nothing.
    if (!(std::isfinite(width) && width > 0.0f)) return;
    ImDrawVert* v = list.VtxBuffer.Data + slot.vtx_offset;
    ImDrawIdx* idx = list.IdxBuffer.Data + slot.idx_offset;
    const ImU32 solid = IM_COL32(colour.r, colour.g, colour.b, colour.a);
    const ImU32 clear = IM_COL32(colour.r, colour.g, colour.b, 0);
    // A stroke thinner than the fringe keeps its coverage as fainter alpha.
    const float core = std::fmax(width - fringe, 0.0f) * 0.5f;
    const float half_fringe = fringe * 0.5f;
    // Radius 10, width 3 and fringe 1 give core 1 and the radii 11.5, 11, 9 and 8.5: solid from 9
    // to 11, fading out on both sides.
    const float radii[4] = {radius + core + half_fringe, radius + core, radius - core, radius - core - half_fringe};
    const ImU32 cols[4] = {clear, solid, solid, clear};
    for (int s = 0; s < kRingSegments; ++s) {
        const float a = 2.0f * IM_PI * static_cast<float>(s) / kRingSegments;
        const float c = std::cos(a);
        const float sn = std::sin(a);
        for (int k = 0; k < 4; ++k) {
            ImDrawVert& out = v[s * 4 + k];
            out.pos = ImVec2(cx + c * radii[k], cy + sn * radii[k]);
            out.col = cols[k];
        }
    }
    // Here core is 0 and both edges lie on `radius`. Width 0.5 with fringe 1 turns alpha 200 into
    // 100.
    if (width < fringe) {
        const ImU32 faint = IM_COL32(colour.r, colour.g, colour.b,
                                     static_cast<int>(std::lround(colour.a * width / fringe)));
        for (int s = 0; s < kRingSegments; ++s) v[s * 4 + 1].col = v[s * 4 + 2].col = faint;
    }
    for (int s = 0; s < kRingSegments; ++s) {
        const std::uint32_t a0 = slot.base_index + static_cast<std::uint32_t>(s) * 4;
        // The modulo closes the ring: segment 63 joins the points of segment 0.
        const std::uint32_t b0 = slot.base_index + static_cast<std::uint32_t>((s + 1) % kRingSegments) * 4;
        for (int band = 0; band < 3; ++band) {
            const std::uint32_t a = a0 + band;
            const std::uint32_t b = b0 + band;
            // Eighteen indices a segment and six a band, so segment 2, band 1 starts at 42.
            ImDrawIdx* q = idx + s * 18 + band * 6;
            q[0] = static_cast<ImDrawIdx>(a);
            q[1] = static_cast<ImDrawIdx>(b);
            q[2] = static_cast<ImDrawIdx>(b + 1);
            q[3] = static_cast<ImDrawIdx>(a);
            q[4] = static_cast<ImDrawIdx>(b + 1);
            q[5] = static_cast<ImDrawIdx>(a + 1);
        }
    }
}

}  // namespace plarn::ui
