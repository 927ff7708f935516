// The window width and the stored zoom: the synchronisation's rules, then the same
// edge cases through frames of the editor body in a GUI context (no GPU needed).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <imgui.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"

namespace parvolent::gui {
namespace {

TEST(ZoomSync, Rules) {
    // A new context only records the width, whatever it is.
    ZoomSyncState s;
    EXPECT_EQ(sync_zoom(s, 1800.0f, 1.0f), std::nullopt);
    EXPECT_EQ(s.synced_window_width.value_or(-1.0f), 1800.0f);
    EXPECT_EQ(s.stored_zoom, 0u);

    // 1521 -> 1600 at 100 %: 105 stored, the toolkit zoom becomes 1600 / 1521.
    s = {100, 0, 1521.0f};
    const auto z = sync_zoom(s, 1600.0f, 1.0f);
    ASSERT_TRUE(z);
    EXPECT_NEAR(*z, 1.05194f, 1e-5f);
    EXPECT_EQ(s.stored_zoom, 105u);
    EXPECT_EQ(s.synced_window_width.value_or(-1.0f), 1600.0f);
    EXPECT_EQ(sync_zoom(s, 1600.0f, *z), std::nullopt);
    EXPECT_EQ(s.stored_zoom, 105u);

    // Changes of at most 2 pixels are no change.
    s = {100, 0, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1523.0f, 1.0f), std::nullopt);
    EXPECT_EQ(s.stored_zoom, 100u);

    // A width whose percent is the stored one stores nothing, the last width stays.
    s = {100, 0, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1526.0f, 1.0f), std::nullopt);
    EXPECT_EQ(s.stored_zoom, 100u);
    EXPECT_EQ(s.synced_window_width.value_or(-1.0f), 1521.0f);

    // Settling: only the width moves, and the counter runs down.
    s = {100, 3, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1700.0f, 1.0f), std::nullopt);
    EXPECT_EQ(s.settle_frames, 2u);
    EXPECT_EQ(s.synced_window_width.value_or(-1.0f), 1700.0f);
    EXPECT_EQ(s.stored_zoom, 100u);

    // Outside the zoom range the width gives 50 % or 200 %.
    s = {100, 0, 1521.0f};
    (void)sync_zoom(s, 700.0f, 1.0f);
    EXPECT_EQ(s.stored_zoom, 50u);
    s = {100, 0, 1521.0f};
    (void)sync_zoom(s, 4000.0f, 1.0f);
    EXPECT_EQ(s.stored_zoom, 200u);

    // The stored zoom is clamped where it is read: 30 is 50 %, 250 is 200 %.
    s = {30, 0, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1521.0f, 1.0f).value_or(-1.0f), 0.5f);
    s = {250, 0, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1521.0f, 1.0f).value_or(-1.0f), 2.0f);
    s = {0, 0, 1521.0f};
    EXPECT_EQ(sync_zoom(s, 1521.0f, 1.0f), std::nullopt);
    EXPECT_EQ(s.stored_zoom, 0u);
}

struct BodyHost {
    std::shared_ptr<ParvolentParams> params = std::make_shared<ParvolentParams>();
    plarn::PluginContext plugin = plarn::editor::for_test_params(params);
    plarn::ui::GuiContext ctx;

    // One pass with a window of width x height logical pixels.
    void frame(float width, float height) {
        plarn::ui::RawInput in;
        in.width = width;
        in.height = height;
        (void)ctx.run(in, [&](plarn::ui::GuiContext& c) { editor_ui(c, plugin); });
    }
};

TEST(ZoomSync, ThroughFramesOfTheEditorBody) {
    BodyHost h;
    h.params->ui_zoom_percent = 100;
    h.frame(1521.0f, 975.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 100u);
    EXPECT_EQ(h.ctx.zoom_factor(), 1.0f);

    h.frame(1600.0f, 1026.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 105u);
    EXPECT_NEAR(h.ctx.zoom_factor(), 1600.0f / 1521.0f, 1e-6f);
    EXPECT_NEAR(h.ctx.zoom_factor(), 1.05194f, 1e-5f);
    const float zoom = h.ctx.zoom_factor();
    for (int i = 0; i < 3; ++i) h.frame(1600.0f, 1026.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 105u);
    EXPECT_EQ(h.ctx.zoom_factor(), zoom);

    // The header's settle counter holds off the width for its frames.
    h.ctx.temp<std::uint8_t>(kZoomSettleFramesKey) = 2;
    h.frame(1800.0f, 1154.0f);
    h.frame(1800.0f, 1154.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 105u);
    const std::uint8_t* settle = h.ctx.find_temp<std::uint8_t>(kZoomSettleFramesKey);
    ASSERT_NE(settle, nullptr);
    EXPECT_EQ(unsigned{*settle}, 0u);
    h.frame(1800.0f, 1154.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 105u);  // the width was recorded meanwhile
}

TEST(ZoomSync, ANewContextKeepsAStoredZoomTheWindowDoesNotMatch) {
    BodyHost h;
    h.params->ui_zoom_percent = 0;
    h.frame(1700.0f, 975.0f);
    h.frame(1700.0f, 975.0f);
    EXPECT_EQ(h.params->ui_zoom_percent.load(), 0u);
    EXPECT_EQ(h.ctx.zoom_factor(), 1.0f);

    BodyHost g;
    g.params->ui_zoom_percent = 150;
    g.frame(1521.0f, 975.0f);
    EXPECT_EQ(g.params->ui_zoom_percent.load(), 150u);
    EXPECT_EQ(g.ctx.zoom_factor(), 1.5f);
}

TEST(EditorBody, TheWheelNeverScrollsThePanels) {
    BodyHost h;
    // A window shorter than the layout: its content overflows, yet the wheel belongs
    // to the pots.
    h.frame(1521.0f, 400.0f);
    h.frame(1521.0f, 400.0f);
    h.ctx.push(plarn::ui::input::PointerMoved{700.0f, 300.0f});
    h.ctx.push(plarn::ui::input::Wheel{0.0f, -200.0f, {}});
    float scroll = -1.0f;
    for (int i = 0; i < 4; ++i) {
        plarn::ui::RawInput in;
        in.width = 1521.0f;
        in.height = 400.0f;
        (void)h.ctx.run(in, [&](plarn::ui::GuiContext& c) {
            editor_ui(c, h.plugin);
            scroll = ImGui::GetScrollY();
        });
    }
    EXPECT_EQ(scroll, 0.0f);
}

}  // namespace
}  // namespace parvolent::gui
