// Link halos: which control is marked, and the ring painted beneath its control.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include <imgui.h>

#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "tolvane/gui/stereo_link_host.hpp"

namespace tolvane::gui::stereo_link {
namespace {

const bool kNoDisplay = (unsetenv("DISPLAY"), true);

using Id = std::optional<std::uint32_t>;

TEST(Halos, TargetsAndWhichHalosShow) {
    const struct {
        Id hovered, pressed, dragged;
        bool held;
        Id target;
    } cases[] = {
        {1, {}, {}, false, 1},     // hover
        {{}, {}, {}, false, {}},   // nothing under the pointer
        {1, 2, 3, false, 1},       // no button: hover wins, drag or not
        {1, 2, 3, true, 3},        // held: the dragged control
        {1, 2, {}, true, 2},       // held, no drag yet: the pressed one
        {1, {}, {}, true, {}},     // held over nothing pressed: no target
        {{}, {}, 3, true, 3},      // pointer left the dragged control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(halo_target(c.hovered, c.pressed, c.dragged, c.held), c.target)
            << c.hovered.value_or(0) << c.pressed.value_or(0) << c.dragged.value_or(0) << c.held;
    }

    HaloCircle left;
    left.param_id = 10;
    left.partner = 11;
    left.linked = true;
    HaloCircle right;
    right.param_id = 11;
    right.partner = 10;
    right.linked = true;
    HaloCircle unlinked;
    unlinked.param_id = 20;
    unlinked.partner = 21;
    unlinked.linked = false;
    EXPECT_TRUE(halo_shown(left, 10));
    EXPECT_TRUE(halo_shown(right, 10));  // the linked partner of the target
    EXPECT_FALSE(halo_shown(unlinked, 21));
    EXPECT_TRUE(halo_shown(unlinked, 20));
    EXPECT_FALSE(halo_shown(left, 20));
}

// One control: a ring slot reserved, then an opaque square over the ring's left half.
struct Frame {
    std::size_t painted = 0;
    std::optional<std::chrono::nanoseconds> repaint;
};

Frame control_frame(plarn::ui::GuiContext& ctx, plarn::ui::OffscreenTarget* target, bool hover, bool linked_partner) {
    plarn::ui::RawInput in;
    in.width = 120;
    in.height = 100;
    Frame f;
    auto body = [&](plarn::ui::GuiContext& c) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        clear_halo_frame_state(c);
        HaloCircle halo;
        halo.shape_slot = reserve_halo_slot(*dl);
        halo.center_x = 60.0f;
        halo.center_y = 50.0f;
        halo.radius = kPotHaloRadius;
        halo.stroke = kPotHaloStroke;
        halo.param_id = 7;
        halo.partner = 8;
        halo.linked = true;
        register_halo(c, halo);
        dl->AddRectFilled(ImVec2(20.0f, 10.0f), ImVec2(60.0f, 90.0f), IM_COL32(200, 0, 0, 255));
        if (hover) set_hovered(c, linked_partner ? 8 : 7);
        f.painted = paint_registered_halos(c, *dl);
    };
    if (target != nullptr) {
        EXPECT_TRUE(target->frame(ctx, in, 120, 100, body));
    } else {
        f.repaint = ctx.run(in, body).repaint_after;
    }
    return f;
}

TEST(Halos, ARingLiesBeneathItsControlAndOnlyAShownOneAsksForFrames) {
    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) GTEST_SKIP() << "no off-screen GL context";
    plarn::ui::GuiContext ctx;
    control_frame(ctx, target.get(), true, false);
    const Frame f = control_frame(ctx, target.get(), true, false);
    EXPECT_EQ(f.painted, 1u);
    const auto img = target->read_rgba();
    ASSERT_TRUE(img);
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * img->width + x) * 4;
        return std::array<std::uint8_t, 4>{img->rgba[i], img->rgba[i + 1], img->rgba[i + 2], img->rgba[i + 3]};
    };
    // The ring's right side shows (140, 140, 140); on the left the square covers it.
    std::uint8_t brightest = 0;
    for (std::uint32_t x = 88; x <= 94; ++x) {
        const auto p = px(x, 50);
        EXPECT_TRUE(p[0] == p[1] && p[1] + 5 >= p[2]) << x;
        brightest = std::max(brightest, p[0]);
    }
    EXPECT_GE(brightest, 125);
    EXPECT_LE(brightest, 140);
    EXPECT_EQ(px(28, 50), (std::array<std::uint8_t, 4>{200, 0, 0, 255}));
    // Inside the ring and off it: the panel.
    EXPECT_EQ(px(80, 50), (std::array<std::uint8_t, 4>{31, 31, 36, 255}));
}

TEST(Halos, NoTargetNoRingAndNoExtraFrame) {
    plarn::ui::GuiContext ctx;
    (void)control_frame(ctx, nullptr, false, false);
    Frame f = control_frame(ctx, nullptr, false, false);
    EXPECT_EQ(f.painted, 0u);
    EXPECT_FALSE(f.repaint);
    // Hovering the linked partner rings this control too, and asks for a frame in 33 ms.
    f = control_frame(ctx, nullptr, true, true);
    EXPECT_EQ(f.painted, 1u);
    ASSERT_TRUE(f.repaint);
    EXPECT_LE(*f.repaint, std::chrono::milliseconds(33));
    // The list is taken; the dragged control stays until cleared.
    const auto* list = ctx.find_temp<std::vector<HaloCircle>>(kHaloListKey);
    EXPECT_EQ(list != nullptr ? list->size() : 0u, 0u);
    set_dragged(ctx, 7);
    clear_halo_frame_state(ctx);
    EXPECT_NE(ctx.find_temp<std::uint32_t>(kDraggedKey), nullptr);
    clear_dragged(ctx);
    EXPECT_EQ(ctx.find_temp<std::uint32_t>(kDraggedKey), nullptr);
}

}  // namespace
}  // namespace tolvane::gui::stereo_link
