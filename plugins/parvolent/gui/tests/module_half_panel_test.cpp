// The module halves as the editor draws them, driven through the GUI context's input
// queue with a recording bridge: which parameters each half edits, the Pitch Track
// swap, linked pairs with their halos, and the link menu's body.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/testing/recording_bridge.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plugins/parvolent/gui/editor_panels.hpp"
#include "plugins/parvolent/gui/link_menus.hpp"
#include "plugins/parvolent/gui/link_table.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/stereo_link_host.hpp"
#include "tolvane/gui/texture_cache.hpp"

namespace {

using parvolent::gui::kStereoLinkParamId;
using parvolent::gui::STEREO_LINK_ROWS;
using plarn::testing::begin;
using plarn::testing::Call;
using plarn::testing::end;
using plarn::testing::set;
namespace in = plarn::ui::input;

constexpr std::uint32_t kInputGainL = 0x2D31A9;
constexpr std::uint32_t kInputGainR = 0x2D2837;
constexpr std::uint32_t kLinkInputGain = 0xCE0677;
constexpr std::uint32_t kFilterFreqL = 0xB35706;
constexpr std::uint32_t kFilterNoteL = 0xB468C7;
constexpr std::uint32_t kFilterNoteR = 0xB43FD9;
constexpr std::uint32_t kFilterPitchTrack = 0xF243F2;
// Half of the 1521 pass width. Adding it to a left-half x gives the same control in the right
// half.
constexpr float kHalf = 760.5f;

// Draws both halves without a GPU and keeps the GUI context between passes, so hover state carries
// from one step to the next. Edits are observed through the bridge's call log, while tests seed
// values directly in the bridge or the parameters.
struct Halves : ::testing::Test {
    std::shared_ptr<parvolent::ParvolentParams> params = std::make_shared<parvolent::ParvolentParams>();
    std::shared_ptr<plarn::testing::RecordingBridge> bridge = std::make_shared<plarn::testing::RecordingBridge>();
    // Built from bridge and params, so it has to stay declared after them: members are initialised
    // in declaration order.
    plarn::PluginContext plugin{bridge, params, nullptr};
    plarn::ui::GuiContext ctx;
    tolvane::gui::textures::UiTextures tex;
    // Number of halos painted in the latest pass; each pass overwrites it.
    std::size_t rings = 0;

    Halves() {
        const auto shared = tolvane::gui::textures::SharedTextures::get(ctx);
        tex.mask_a = shared->mask_a;
        tex.mask_b = shared->mask_b;
    }
    // Draws at least one pass even with an empty queue, then repeats until the queued input is
    // used up. A test can therefore push several events and call this once.
    void run() {
        do {
            plarn::ui::RawInput raw;
            raw.width = 1521;
            raw.height = 675;
            (void)ctx.run(raw, [&](plarn::ui::GuiContext& c) {
                // Halo registrations last for one pass. Without this reset, rings from the
                // previous pass could be counted again.
                tolvane::gui::stereo_link::clear_halo_frame_state(c);
                // Side 1 is the left half and side 0 the right one, here and in the parameter
                // tables.
                parvolent::gui::draw_module_half(c, plugin, tex, 1, 0.0f, 0.0f);
                parvolent::gui::draw_module_half(c, plugin, tex, 0, kHalf, 0.0f);
                // Halos are painted after both halves are drawn, because a control hovered in the
                // right half may need a ring around its partner in the left half, which was drawn
                // earlier.
                rings = tolvane::gui::stereo_link::paint_registered_halos(c, *ImGui::GetWindowDrawList());
            });
        } while (ctx.pending_events() > 0);
    }
    // Lets the layout settle over two passes and drops whatever they sent, so that a test's first
    // take() holds its own edits alone.
    void start() {
        run();
        run();
        bridge->take();
    }
    // The pointer move gets a pass of its own before the wheel event, so the pot is already
    // hovered when the scroll arrives.
    void hover_and_scroll(float x, float y) {
        ctx.push(in::PointerMoved{x, y});
        run();
        ctx.push(in::Wheel{0.0f, 1.0f, {}});
        run();
    }
};

// Keeps the parameter ids of the Set calls in the order sent, duplicates included, and leaves out
// the calls that open and close a gesture. The scrolled values themselves are not checked.
std::vector<std::uint32_t> ids_of(const std::vector<Call>& calls) {
    std::vector<std::uint32_t> out;
    for (const Call& c : calls) {
        if (c.op == Call::Set) out.push_back(c.id);
    }
    return out;
}

TEST_F(Halves, EachSideEditsItsOwnMembersAndLinkedPairsMoveTogether) {
    start();
    hover_and_scroll(78.25f, 95.0f);  // pot 1 of the left half
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kInputGainL}));
    hover_and_scroll(kHalf + 78.25f, 95.0f);
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kInputGainR}));
    EXPECT_EQ(rings, 1u) << "unlinked: only the hovered pot";

    // Written straight into the bridge's values, so the link change leaves no call in the log that
    // the next comparison would have to allow for.
    bridge->values[kLinkInputGain] = 1.0;
    hover_and_scroll(kHalf + 78.25f, 95.0f);
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kInputGainR, kInputGainL}))
        << "the control's own parameter first, then its partner";
    EXPECT_EQ(rings, 2u) << "the hovered pot and its partner in the other half";
}

TEST_F(Halves, PitchTrackSwapsPotTwoOfBothHalvesInTheSameFrame) {
    start();
    hover_and_scroll(238.25f, 95.0f);
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kFilterFreqL}));
    // Pitch Track is switched on in the parameter object, not in the bridge, where the link test
    // sets its flag. The same spot must then edit the note parameter instead of the frequency.
    params->set_plain(kFilterPitchTrack, 1.0);
    hover_and_scroll(238.25f, 95.0f);
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kFilterNoteL}));
    hover_and_scroll(kHalf + 238.25f, 95.0f);
    EXPECT_EQ(ids_of(bridge->take()), (std::vector<std::uint32_t>{kFilterNoteR}));
}

TEST_F(Halves, ToggleClicksReachTheirSide) {
    start();
    // Toggle 4 (Ratio Polarity, two positions) of the right half: a click in its circle flips it.
    ctx.push(in::PointerMoved{kHalf + 318.25f, 190.0f});
    // Press and release are queued together with the move; run() keeps drawing until they have
    // been handled.
    ctx.push(in::Button{kHalf + 318.25f, 190.0f, plarn::ui::PointerButton::Primary, true, {}});
    ctx.push(in::Button{kHalf + 318.25f, 190.0f, plarn::ui::PointerButton::Primary, false, {}});
    run();
    // The whole log is compared, so a second gesture, or one for the left side's toggle, would
    // fail here.
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(0x7EC55C), set(0x7EC55C, 1.0), end(0x7EC55C)}));
}

// On the GPU the textures are real: a half binds each static layer texture once, its
// 16 dynamic layers once each, and the toggles at most once per image.
TEST(HalvesOnTheGpu, EachLayerTextureIsBoundOncePerHalf) {
    auto target = plarn::ui::OffscreenTarget::create();
    // Machines without a GL context skip the test instead of failing it.
    if (!target) GTEST_SKIP() << "no off-screen GL context";
    auto params = std::make_shared<parvolent::ParvolentParams>();
    auto bridge = std::make_shared<plarn::testing::RecordingBridge>();
    const plarn::PluginContext plugin{bridge, params, nullptr};
    plarn::ui::GuiContext ctx;
    std::map<ImTextureID, int> commands;
    tolvane::gui::textures::UiTextures tex;
    plarn::ui::RawInput raw;
    raw.width = 1521;
    raw.height = 675;
    // Two frames are drawn, but the counts are cleared in each, so the checks below see the second
    // one.
    for (int frame = 0; frame < 2; ++frame) {
        raw.time = 1.0 + frame / 60.0;
        ASSERT_TRUE(target->frame(ctx, raw, 1521, 675, [&](plarn::ui::GuiContext& c) {
            const auto shared = tolvane::gui::textures::SharedTextures::get(c);
            tex.pot_l1 = shared->pot_l1;
            tex.pot_l2 = shared->pot_l2;
            tex.pot_l3 = shared->pot_l3;
            tex.pot_l4 = shared->pot_l4;
            tex.pot_l5 = shared->pot_l5;
            tex.pot_l8 = shared->pot_l8;
            tex.toggle_top = shared->toggle_top;
            tex.toggle_middle = shared->toggle_middle;
            tex.toggle_bottom = shared->toggle_bottom;
            tex.mask_a = shared->mask_a;
            tex.mask_b = shared->mask_b;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // Index count before the half is drawn; it separates the half's draw commands from
            // earlier ones in the same list.
            const auto first = static_cast<unsigned>(dl->IdxBuffer.Size);
            tolvane::gui::stereo_link::clear_halo_frame_state(c);
            parvolent::gui::draw_module_half(c, plugin, tex, 1, 0.0f, 0.0f);
            commands.clear();
            for (const ImDrawCmd& cmd : dl->CmdBuffer) {
                // Skips empty commands and those that end before the half began. With first = 600,
                // a command covering indices 500 to 599 is skipped, while one covering 500 to 605
                // was extended by the half and counts.
                if (cmd.ElemCount == 0 || cmd.IdxOffset + cmd.ElemCount <= first) continue;
                ++commands[cmd.TextureId];
            }
        }));
    }
    // Were the textures missing, the lookups below would share the key 0 and tell nothing about
    // separate layers.
    ASSERT_NE(tex.pot_l1, 0u);
    for (const std::uintptr_t t : {tex.pot_l1, tex.pot_l2, tex.pot_l3, tex.pot_l4, tex.pot_l5, tex.pot_l8}) {
        // A texture that was never bound is inserted with count 0 by the map's operator[], so it
        // fails the comparison here and adds nothing to the total later.
        EXPECT_EQ(commands[reinterpret_cast<ImTextureID>(t)], 1) << t;
    }
    int toggles = 0;
    for (const std::uintptr_t t : {tex.toggle_top, tex.toggle_middle, tex.toggle_bottom}) {
        toggles += commands[reinterpret_cast<ImTextureID>(t)];
    }
    EXPECT_LE(toggles, 3);
    std::size_t total = 0;
    for (const auto& [id, n] : commands) total += static_cast<std::size_t>(n);
    // Six static layers, 16 dynamic ones, up to three toggle images, and the untextured
    // work (lights, halo slots, texts) before and after them.
    EXPECT_LE(total, 6u + 16u + 3u + 3u);
}

// The menu body in a pass of its own, with the check box's rectangle kept for clicks.
struct Menu : ::testing::Test {
    std::shared_ptr<plarn::testing::RecordingBridge> bridge = std::make_shared<plarn::testing::RecordingBridge>();
    plarn::ui::GuiContext ctx;
    // Defaults to a right-hand member, so the copy direction can be told from the left-hand
    // default.
    std::uint32_t id = kInputGainR;
    ImRect check{};
    float width = 0.0f;
    void run() {
        do {
            plarn::ui::RawInput raw;
            raw.width = 400;
            raw.height = 300;
            (void)ctx.run(raw, [&](plarn::ui::GuiContext& c) {
                ImGui::SetNextWindowPos(ImVec2(20, 20));
                ImGui::Begin("menu", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
                parvolent::gui::link_menu_contents(STEREO_LINK_ROWS, kStereoLinkParamId, c, *bridge, id);
                // ImGui reports the rectangle of the last submitted item, so this must directly
                // follow the menu contents. Any item added between them would move the click
                // target.
                check = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                // Content width without the window padding, taken before End() while this window
                // is still current.
                width = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
                ImGui::End();
            });
        } while (ctx.pending_events() > 0);
    }
    // Clicks the centre of the rectangle stored by the latest pass, so run() must have been called
    // first.
    void click_check() {
        const ImVec2 c((check.Min.x + check.Max.x) / 2.0f, (check.Min.y + check.Max.y) / 2.0f);
        ctx.push(in::PointerMoved{c.x, c.y});
        ctx.push(in::Button{c.x, c.y, plarn::ui::PointerButton::Primary, true, {}});
        ctx.push(in::Button{c.x, c.y, plarn::ui::PointerButton::Primary, false, {}});
        run();
    }
};

TEST_F(Menu, TheCheckBoxSwitchesTheRowFromTheControlsSide) {
    bridge->values[kInputGainL] = 0.2;
    bridge->values[kInputGainR] = 0.7;
    // An auto-resizing window takes its size from the content measured in the previous pass, so a
    // single pass would not give the final width.
    run();
    run();
    EXPECT_GE(width, 150.0f);
    click_check();
    // Switched on from the R control: R is copied to L, then Stereo Link is Adjustable.
    const auto calls = bridge->take();
    // Three gestures of begin, set and end make nine calls, with the sets at indices 1, 4 and 7.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[1], set(kLinkInputGain, 1.0));
    // The copied value went through a float, and 0.7f widened to double is not equal to 0.7.
    EXPECT_EQ(calls[4], set(kInputGainL, static_cast<double>(0.7f)));
    EXPECT_EQ(calls[7], set(kStereoLinkParamId, 0.5));
}

TEST_F(Menu, NothingForAnIdInNoRow) {
    id = 0x123456;
    run();
    run();
    EXPECT_LT(width, 150.0f) << "no minimum width, no content";
}

}  // namespace
