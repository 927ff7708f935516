/*
 * Connects the drawing-free control logic to ImGui. A control calls sense_control to claim its
 * rectangle and read the pointer, and finish_control afterwards to give up the active item once
 * the button is up. Drawing goes either straight through paint_shapes or into a LayerBatch, which
 * only queues until flush sorts the quads, draws them and then paints the queued display lists.
 * Memory and parameter descriptors that must outlast a frame are kept in the GuiContext.
 */
#include "tolvane/gui/widget_support.hpp"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <type_traits>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/params/params.hpp"
#include "tolvane/gui/texture_cache.hpp"

namespace tolvane::gui {
namespace {

struct InfoCache {
    const plarn::Params* params = nullptr;
    std::vector<plarn::ParamInfo> infos;
};

// Divides the alpha back out, rounding to nearest: a channel of 64 at alpha 128 gives (64 * 255 +
// 64) / 128 = 128. A channel larger than its alpha would exceed 255 and is capped, and alpha 0
// returns early because it cannot be divided by.
ImU32 straight(Colour c) {
    if (c.a == 0) return 0;
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    const auto un = [a = c.a](std::uint8_t v) {
        const unsigned s = (static_cast<unsigned>(v) * 255u + a / 2u) / a;
        return s > 255u ? 255u : s;
    };
    return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

ImVec2 im(Point p) { return ImVec2(p.x, p.y); }

}  // namespace

TempMemory& context_memory(plarn::ui::GuiContext& ctx) { return ctx.temp<MapTempMemory>("tolvane:kit_memory"); }

const std::vector<plarn::ParamInfo>& context_param_infos(plarn::ui::GuiContext& ctx, const plarn::Params* params) {
    InfoCache& cache = ctx.temp<InfoCache>("tolvane:param_infos");
    // Only the pointer is compared, so the list is read again when a different set is passed; a
    // fresh cache already matches a null set with its empty list.
    if (cache.params != params) {
        cache.params = params;
        cache.infos = params != nullptr ? params->param_infos() : std::vector<plarn::ParamInfo>{};
    }
    return cache.infos;
}

ControlSense sense_control(plarn::ui::GuiContext&, const Rect& rect, std::uint32_t param_id) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ControlSense s;
    s.rect = rect;
    s.region_id = window->IDStack.back();
    // The number is only hashed as a pointer value, never dereferenced. The hash is seeded by the
    // enclosing ID stack, so one parameter shown twice in the same region would get the same id.
    s.widget_id = window->GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(param_id)));
    const ImRect bb(im(rect.min), im(rect.max));
    ImGui::SetCursorScreenPos(bb.Min);
    ImGui::ItemSize(bb);
    s.visible = ImGui::ItemAdd(bb, s.widget_id);
    s.hovered = ImGui::ItemHoverable(bb, s.widget_id);
    const ImGuiIO& io = ImGui::GetIO();
    s.press.pressed_here = s.hovered && io.MouseClicked[0];
    s.press.double_click = s.press.pressed_here && io.MouseDoubleClicked[0];
    // Read without the hover test, unlike pressed_here, so a drag continues after the pointer
    // leaves the rectangle.
    s.press.down = io.MouseDown[0];
    // Without a valid mouse position the pointer stays empty, and users of the press must check it
    // before computing offsets.
    if (ImGui::IsMousePosValid()) s.press.pointer = Point{io.MousePos.x, io.MousePos.y};
    s.secondary_clicked = s.hovered && io.MouseClicked[1];
    if (s.press.pressed_here) {
        ImGui::SetActiveID(s.widget_id, window);
        ImGui::FocusWindow(window);
    }
    return s;
}

void finish_control(const ControlSense& sense) {
    // The id check keeps this control from releasing an item that another control made active.
    if (ImGui::GetActiveID() == sense.widget_id && !ImGui::GetIO().MouseDown[0]) ImGui::ClearActiveID();
}

bool any_button_held() {
    for (const bool down : ImGui::GetIO().MouseDown) {
        if (down) return true;
    }
    return false;
}

bool shift_held() { return ImGui::GetIO().KeyShift; }

// Measures without wrapping, then shifts the anchor point to the top-left corner. A 40 x 10 text
// anchored RightCentre at (100, 50) spans (60, 45) to (100, 55). Without a font the rectangle has
// zero size at the anchor.
Rect text_rect(plarn::ui::GuiContext& ctx, const TextItem& t) {
    ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, t.size);
    const ImVec2 size = font != nullptr ? font->CalcTextSizeA(t.size, FLT_MAX, 0.0f, t.text.data(),
                                                              t.text.data() + t.text.size())
                                        : ImVec2(0.0f, 0.0f);
    Point min = t.anchor_point;
    switch (t.anchor) {
        case Anchor::TopCentre: min.x -= size.x / 2.0f; break;
        case Anchor::RightCentre:
            min.x -= size.x;
            min.y -= size.y / 2.0f;
            break;
        case Anchor::CentreCentre:
            min.x -= size.x / 2.0f;
            min.y -= size.y / 2.0f;
            break;
        case Anchor::BottomCentre:
            min.x -= size.x / 2.0f;
            min.y -= size.y;
            break;
    }
    return Rect{min, Point{min.x + size.x, min.y + size.y}};
}

void paint_shapes(plarn::ui::GuiContext& ctx, ImDrawList& dl, const ShapeList& shapes) {
    for (const Shape& shape : shapes) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, FilledRect>) {
                    dl.AddRectFilled(im(s.rect.min), im(s.rect.max), straight(s.colour), s.corner_radius);
                } else if constexpr (std::is_same_v<T, LineSegment>) {
                    dl.AddLine(im(s.from), im(s.to), straight(s.colour), s.width);
                } else if constexpr (std::is_same_v<T, FilledTriangle>) {
                    dl.AddTriangleFilled(im(s.a), im(s.b), im(s.c), straight(s.colour));
                } else if constexpr (std::is_same_v<T, TextItem>) {
                    // This return leaves only the visitor for this shape; the loop goes on with
                    // the next one.
                    if (s.text.empty()) return;
                    ImFont* font = ctx.font(plarn::ui::FontFamily::Proportional, s.size);
                    if (font == nullptr) return;
                    const Rect r = text_rect(ctx, s);
                    dl.AddText(font, s.size, im(r.min), straight(s.colour), s.text.data(),
                               s.text.data() + s.text.size());
                } else if constexpr (std::is_same_v<T, Polyline>) {
                    if (s.points.size() < 2) return;
                    std::vector<ImVec2> pts;
                    pts.reserve(s.points.size());
                    for (const Point& p : s.points) pts.push_back(im(p));
                    dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), straight(s.colour), ImDrawFlags_None,
                                   s.width);
                } else if constexpr (std::is_same_v<T, FilledCircle>) {
                    // A segment count of 0 lets ImGui choose it from the radius.
                    dl.AddCircleFilled(im(s.centre), s.radius, straight(s.colour), 0);
                } else if constexpr (std::is_same_v<T, CircleOutline>) {
                    dl.AddCircle(im(s.centre), s.radius, straight(s.colour), 0, s.width);
                }
            },
            shape);
    }
}

void LayerBatch::quad(std::uint32_t stage, std::uintptr_t texture, Point centre, float w, float h, float angle) {
    quads_.push_back(Quad{stage, texture, centre, w, h, angle});
}

void LayerBatch::shapes(ShapeList list) { shapes_.push_back(std::move(list)); }

void LayerBatch::flush(plarn::ui::GuiContext& ctx, ImDrawList& painter) {
    // Stage is compared first because it decides what lies on top; texture only groups quads
    // inside a stage. The stable sort keeps the queued order for quads equal in both.
    std::stable_sort(quads_.begin(), quads_.end(), [](const Quad& a, const Quad& b) {
        return a.stage != b.stage ? a.stage < b.stage : a.texture < b.texture;
    });
    const textures::Rgba8 white{255, 255, 255, 255};
    // The inner loop does the advancing: it always takes at least the quad that supplied tex, so
    // the outer loop ends. A run may cross into the next stage when the texture stays the same.
    for (std::size_t i = 0; i < quads_.size();) {
        const std::uintptr_t tex = quads_[i].texture;
        painter.PushTextureID(reinterpret_cast<ImTextureID>(tex));
        for (; i < quads_.size() && quads_[i].texture == tex; ++i) {
            const Quad& q = quads_[i];
            textures::draw_textured_quad(painter, tex, white, q.centre.x, q.centre.y, q.w, q.h, q.angle);
        }
        // Restores the previous texture before shapes are painted, since ImGui's solid fills
        // sample a white pixel of the font atlas.
        painter.PopTextureID();
    }
    // Display lists come after all quads, in queued order, so they lie on top however the calls to
    // quad and shapes were interleaved.
    for (const ShapeList& list : shapes_) paint_shapes(ctx, painter, list);
    quads_.clear();
    shapes_.clear();
}

}  // namespace tolvane::gui
