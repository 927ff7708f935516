// The drag value, the display-list painter with fading, and disabled regions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/ui/draw_marker.hpp"
#include "plugins/parvolent/gui/strip_text.hpp"
#include "plugins/parvolent/gui/strip_widgets.hpp"
#include "tolvane/dsp/number_entry.hpp"

namespace parvolent::gui {
namespace {

// One value's state between frames, kept in the context's temp store. A press ends in one of two
// ways: travel past the threshold turns it into a drag, and a release before that opens the text
// field.
struct DragState {
    bool pressed = false;
    bool dragging = false;
    ImVec2 press{};      // window pixels (points x zoom)
    float press_zoom = 1.0f;
    // The value at the press. Each drag frame computes from this and the total travel, so clamping
    // and rounding never build up.
    double start = 0.0;
    bool editing = false;
    // Tells a field that has lost focus from one that has not gained it yet.
    bool edit_seen_active = false;
    int edit_frames = 0;
    char buffer[64] = {};
};

// A custom format replaces both the one-decimal number and the suffix. The same text fills the
// entry field after a click, so what is parsed on Enter may still carry the suffix.
std::string shown_text(const DragValueStyle& style, double value) {
    if (style.format) return style.format(value);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    std::string s(buf);
    s.append(style.suffix);
    return s;
}

ImVec2 im(tolvane::gui::Point p) { return ImVec2(p.x, p.y); }

}  // namespace

// Runs one frame of the control. While editing, the text field takes the whole rectangle and the
// function returns early; otherwise press, drag and release are handled first and the value is
// painted afterwards. Both paths leave the cursor at the top right corner, so the next item can
// follow on the same row.
DragValueResponse drag_value(plarn::ui::GuiContext& ctx, std::string_view id, double& value,
                             const DragValueStyle& style) {
    DragValueResponse r;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The explicit end pointer is needed because a string_view need not be null-terminated.
    const ImGuiID wid = window->GetID(id.data(), id.data() + id.size());
    // The key holds only `id`, not the window's id stack, so an id must be unique across the whole
    // context or two controls share one state.
    std::string key("parvolent:drag_value:");
    key.append(id);
    DragState& st = ctx.temp<DragState>(key);

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect bb(pos, ImVec2(pos.x + style.width, pos.y + style.height));
    r.sense.widget_id = wid;
    r.sense.region_id = window->IDStack.back();
    r.sense.rect = {{bb.Min.x, bb.Min.y}, {bb.Max.x, bb.Max.y}};
    // Recorded before the two paths part, so the rectangle stays current during text entry too.
    record_item_rect(ctx, id, r.sense.rect);
    const ImGuiIO& io = ImGui::GetIO();
    const FontScope font(ctx, plarn::ui::FontFamily::Proportional, style.text_size);

    if (st.editing) {
        // Scopes the fixed "##typed" label to this control, so that two open fields do not get the
        // same id.
        ImGui::PushID(static_cast<int>(wid));
        ImGui::SetCursorScreenPos(bb.Min);
        // An input field is as high as its font plus twice the vertical padding. For a height of
        // 20 and a font of 12 the padding is 4, and 12 + 8 fills the rectangle exactly.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x,
                                   std::max(0.0f, (style.height - ImGui::GetFontSize()) / 2.0f)));
        ImGui::SetNextItemWidth(style.width);
        // Focus is requested on the first frame only. Asking again each frame would pull it back
        // after a click elsewhere, and the field could not be left.
        if (st.edit_frames == 0) ImGui::SetKeyboardFocusHere();
        // Returns true only on Enter; until then typing changes the buffer and leaves `value`
        // alone. The text starts selected, so the first key replaces it.
        const bool enter = ImGui::InputText("##typed", st.buffer, sizeof st.buffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        ImGui::PopStyleVar();
        const bool active = ImGui::IsItemActive();
        ImGui::PopID();
        ++st.edit_frames;
        r.editing = true;
        // Enter closes the field even when the text does not parse; the value then stays as it
        // was. A number outside the range is clamped, not refused.
        if (enter) {
            st.editing = false;
            if (const auto typed = tolvane::dsp::math::parse_numeric_input(st.buffer)) {
                value = std::clamp(*typed, style.min, style.max);
                r.changed = true;
            }
        } else if (active) {
            // From here on an inactive frame ends the edit. A field that never becomes active is
            // given up on its fourth frame, when edit_frames has reached 4.
            st.edit_seen_active = true;
        } else if (st.edit_seen_active || st.edit_frames > 3) {
            // Focus went elsewhere (a click outside, Escape): nothing typed counts.
            st.editing = false;
        }
        ImGui::SetCursorScreenPos(bb.Min);
        ImGui::ItemSize(bb);
        ImGui::SetCursorScreenPos(ImVec2(bb.Max.x, bb.Min.y));
        // Keeps frames coming, so the caret blinks and the focus countdown runs without input.
        ctx.request_repaint();
        return r;
    }

    ImGui::SetCursorScreenPos(bb.Min);
    ImGui::ItemSize(bb);
    // Only the painting depends on visibility. A drag already under way goes on when the control
    // is clipped away.
    r.sense.visible = ImGui::ItemAdd(bb, wid);
    r.hovered = ImGui::ItemHoverable(bb, wid);
    r.sense.hovered = r.hovered;
    r.sense.secondary_clicked = r.hovered && io.MouseClicked[1];
    if (r.hovered && io.MouseClicked[0]) {
        st.pressed = true;
        st.dragging = false;
        // Tracked in window pixels: the zoom value rescales the points under the
        // pointer while it is dragged.
        st.press_zoom = ctx.zoom_factor();
        st.press = ImVec2(io.MousePos.x * st.press_zoom, io.MousePos.y * st.press_zoom);
        st.start = value;
        // Holding the active id keeps other widgets from reacting while the pointer crosses them.
        ImGui::SetActiveID(wid, window);
        ImGui::FocusWindow(window);
    }
    if (st.pressed) {
        if (io.MouseDown[0]) {
            // ImGui reports an unknown pointer position as a huge negative number, which would
            // throw the value to a limit.
            if (ImGui::IsMousePosValid()) {
                const float zoom = ctx.zoom_factor();
                // Travel is measured in points as they were at the press. Pressed at 100 pixels
                // with zoom 1, then at zoom 2 with the pointer at 55 points, this gives (110 -
                // 100) / 1 = 10.
                const float dx = (io.MousePos.x * zoom - st.press.x) / st.press_zoom;
                const float dy = (io.MousePos.y * zoom - st.press.y) / st.press_zoom;
                // The threshold is 6 points in any direction, and it latches: moving back to the
                // start does not turn the drag into a click. The first 6 points still count, so at
                // a speed of 0.1 a drag to the right starts with a step of just over 0.6.
                if (!st.dragging && dx * dx + dy * dy > 36.0f) st.dragging = true;
                if (st.dragging) {
                    const double nv = std::clamp(st.start + static_cast<double>(dx) * style.speed, style.min, style.max);
                    // Pulling further at a limit gives the same number and reports no change.
                    if (nv != value) {
                        value = nv;
                        r.changed = true;
                    }
                }
            }
        } else {
            // A release without a drag is a click. The editing branch above has already been
            // passed this frame, so the field appears on the next one, hence the repaint.
            if (!st.dragging) {
                const std::string text = shown_text(style, value);
                std::snprintf(st.buffer, sizeof st.buffer, "%s", text.c_str());
                st.editing = true;
                st.edit_seen_active = false;
                st.edit_frames = 0;
                ctx.request_repaint();
            }
            st.pressed = false;
            st.dragging = false;
            // Another widget may have taken the active id meanwhile, and it must keep it.
            if (ImGui::GetActiveID() == wid) ImGui::ClearActiveID();
        }
    }
    if (r.hovered || st.pressed) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    if (r.sense.visible) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 fill =
            ImGui::GetColorU32(st.pressed ? ImGuiCol_FrameBgActive : r.hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
        dl->AddRectFilled(bb.Min, bb.Max, fill, ImGui::GetStyle().FrameRounding);
        // Formatted after the drag step, so the text shows this frame's value.
        const std::string text = shown_text(style, value);
        ImFont* f = ImGui::GetFont();
        const ImVec2 ts = f->CalcTextSizeA(style.text_size, FLT_MAX, 0.0f, text.c_str());
        // Text wider than the control is centred all the same and cut at both edges.
        ImGui::PushClipRect(bb.Min, bb.Max, true);
        dl->AddText(f, style.text_size,
                    ImVec2(std::round((bb.Min.x + bb.Max.x - ts.x) * 0.5f), std::round((bb.Min.y + bb.Max.y - ts.y) * 0.5f)),
                    ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
        ImGui::PopClipRect();
    }
    ImGui::SetCursorScreenPos(ImVec2(bb.Max.x, bb.Min.y));
    return r;
}

using RectMap = std::map<std::string, tolvane::gui::Rect, std::less<>>;

// Nothing here removes entries: an item that is no longer drawn keeps its last rectangle.
void record_item_rect(plarn::ui::GuiContext& ctx, std::string_view name, tolvane::gui::Rect rect) {
    RectMap& m = ctx.temp<RectMap>("parvolent:item_rects");
    // Found without a key string, so only a name's first frame allocates.
    if (const auto it = m.find(name); it != m.end()) {
        it->second = rect;
    } else {
        m.emplace(std::string(name), rect);
    }
}

// Gives the last recorded rectangle, which is the previous frame's when asked before the item is
// drawn. Empty if the name was never recorded.
std::optional<tolvane::gui::Rect> item_rect(plarn::ui::GuiContext& ctx, std::string_view name) {
    const RectMap* m = ctx.find_temp<RectMap>("parvolent:item_rects");
    if (m == nullptr) return std::nullopt;
    const auto it = m->find(name);
    if (it == m->end()) return std::nullopt;
    return it->second;
}

// ---- Painting ----------------------------------------------------------------------

namespace {

// A premultiplied colour must have all four channels scaled, a straight one only its alpha. At
// 0.5, premultiplied (200, 100, 50, 128) becomes (100, 50, 25, 64), while an opaque colour keeps
// its channels and gets alpha 128.
ImU32 faded(tolvane::gui::Colour c, float alpha, bool premultiplied) {
    if (premultiplied) {
        const auto m = [alpha](std::uint8_t v) {
            return static_cast<unsigned>(std::clamp(std::floor(v * alpha + 0.5f), 0.0f, 255.0f));
        };
        return IM_COL32(m(c.r), m(c.g), m(c.b), m(c.a));
    }
    const unsigned a = static_cast<unsigned>(std::clamp(std::floor(c.a * alpha + 0.5f), 0.0f, 255.0f));
    return IM_COL32(c.r, c.g, c.b, a);
}

template <class S>
tolvane::gui::Colour colour_of(const S& s) {
    return s.colour;
}

}  // namespace

// Paints the shapes in list order, later ones over earlier ones, each faded by the current style
// alpha so that the list dims together with ImGui's own widgets.
void paint_list(plarn::ui::GuiContext& ctx, ImDrawList& dl, const tolvane::gui::ShapeList& shapes,
                plarn::ui::FontFamily family) {
    using namespace tolvane::gui;
    const float alpha = std::clamp(ImGui::GetStyle().Alpha, 0.0f, 1.0f);
    // Shared by all polylines of the list, so its storage is reused.
    std::vector<ImVec2> pts;
    for (const Shape& shape : shapes) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                // At alpha 255 the straight and premultiplied forms are equal, so only other
                // colours need the premultiplied state. It is opened and closed around each such
                // shape and does not reach the next one.
                const bool pm = s.colour.a != 255;
                if (pm) plarn::ui::begin_premultiplied(dl);
                const ImU32 col = faded(s.colour, alpha, pm);
                if constexpr (std::is_same_v<T, FilledRect>) {
                    dl.AddRectFilled(im(s.rect.min), im(s.rect.max), col, s.corner_radius);
                } else if constexpr (std::is_same_v<T, LineSegment>) {
                    dl.AddLine(im(s.from), im(s.to), col, s.width);
                } else if constexpr (std::is_same_v<T, FilledTriangle>) {
                    dl.AddTriangleFilled(im(s.a), im(s.b), im(s.c), col);
                } else if constexpr (std::is_same_v<T, TextItem>) {
                    ImFont* font = ctx.font(family, s.size);
                    if (font != nullptr && !s.text.empty()) {
                        const ImVec2 ts = text_extent(font, s.size, s.text);
                        ImVec2 min = im(s.anchor_point);
                        // Turns the anchor into the text's top left corner. For RightCentre at
                        // (100, 50) and a text of 40 x 12 that is (60, 44).
                        switch (s.anchor) {
                            case Anchor::TopCentre: min.x -= ts.x / 2.0f; break;
                            case Anchor::RightCentre: min.x -= ts.x; min.y -= ts.y / 2.0f; break;
                            case Anchor::CentreCentre: min.x -= ts.x / 2.0f; min.y -= ts.y / 2.0f; break;
                            case Anchor::BottomCentre: min.x -= ts.x / 2.0f; min.y -= ts.y; break;
                        }
                        dl.AddText(font, s.size, min, col, s.text.data(), s.text.data() + s.text.size());
                    }
                } else if constexpr (std::is_same_v<T, Polyline>) {
                    if (s.points.size() >= 2) {
                        pts.clear();
                        for (const Point& p : s.points) pts.push_back(im(p));
                        dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), col, ImDrawFlags_None, s.width);
                    }
                } else if constexpr (std::is_same_v<T, FilledCircle>) {
                    // Zero segments lets ImGui pick the count from the radius.
                    dl.AddCircleFilled(im(s.centre), s.radius, col, 0);
                } else if constexpr (std::is_same_v<T, CircleOutline>) {
                    dl.AddCircle(im(s.centre), s.radius, col, 0, s.width);
                }
                if (pm) plarn::ui::end_premultiplied(dl);
            },
            shape);
    }
}

float disabled_factor() { return std::clamp(ImGui::GetStyle().DisabledAlpha, 0.0f, 1.0f); }

// Notes where the window's vertices end now; the destructor fades those added since. Both must run
// with the same window current, because the index is valid only for that draw list.
DisabledRegion::DisabledRegion(bool disabled) : disabled_(disabled) {
    if (!disabled_) return;
    vtx_start_ = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    // Read before BeginDisabled, which multiplies the style alpha. Pushing the old value back
    // cancels that, so widgets are not dimmed twice, while a fade from outside still applies.
    const float alpha = ImGui::GetStyle().Alpha;
    ImGui::BeginDisabled(true);
    // Drawn at full strength, then every vertex is faded once, whoever drew it.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
}

DisabledRegion::~DisabledRegion() {
    if (!disabled_) return;
    // Undone in reverse order of the constructor, as ImGui's stacks require.
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float f = disabled_factor();
    for (int i = vtx_start_; i < dl->VtxBuffer.Size; ++i) {
        ImU32& c = dl->VtxBuffer[i].col;
        const unsigned a = (c >> IM_COL32_A_SHIFT) & 0xFFu;
        const unsigned na = static_cast<unsigned>(std::floor(static_cast<float>(a) * f + 0.5f));
        // Replaces the alpha byte only. With a factor of 0.6, alpha 200 becomes 120.
        c = (c & ~IM_COL32_A_MASK) | (std::min(na, 255u) << IM_COL32_A_SHIFT);
    }
}

}  // namespace parvolent::gui
