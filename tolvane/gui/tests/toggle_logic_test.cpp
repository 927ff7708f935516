#include "tolvane/gui/toggle_logic.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "plarn/testing/recording_bridge.hpp"

namespace tolvane::gui::toggle {
namespace {

using plarn::testing::Call;
using plarn::testing::push_gesture;
using plarn::testing::RecordingBridge;

class Toggle : public ::testing::Test {
protected:
    MapTempMemory memory;
    RecordingBridge bridge;
    ToggleConfig config{0x40, std::nullopt, 3, Point{100.0f, 100.0f}};

    float v() { return static_cast<float>(bridge.get_param(config.id)); }
    // A click at an offset from the centre: press and release in place.
    void click(float dx, float dy) {
        const Point p{config.centre.x + dx, config.centre.y + dy};
        toggle_frame(memory, 1, bridge, config, PressInput{true, false, true, p}, v());
        toggle_frame(memory, 1, bridge, config, PressInput{false, false, false, p}, v());
    }
    std::uint32_t index() { return position_index(v(), config.positions); }
};

TEST_F(Toggle, CentreClicksSweep) {
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 6; ++i) {
        click(3.0f, -4.0f);
        seen.push_back(index());
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 1, 0, 1, 2}));

    // A fresh middle (no memory) goes to 2.
    MapTempMemory fresh;
    memory = fresh;
    bridge.values[config.id] = 0.5;
    click(0.0f, 0.0f);
    EXPECT_EQ(index(), 2u);
}

TEST_F(Toggle, OutsideTheCircleAndUnchangedClicks) {
    config.positions = 2;
    bridge.values[config.id] = 1.0;
    click(25.0f, -10.0f);  // above the centre, outside the circle: 0
    EXPECT_EQ(index(), 0u);
    click(5.0f, -10.0f);  // inside: flips
    EXPECT_EQ(index(), 1u);
    bridge.take();
    click(0.0f, 30.0f);  // the selected position again: still a gesture
    std::vector<Call> want;
    push_gesture(want, config.id, 1.0);
    EXPECT_EQ(bridge.take(), want);

    config.positions = 3;
    click(0.0f, -25.0f);
    EXPECT_EQ(index(), 0u);
    click(21.0f, 11.0f);
    EXPECT_EQ(index(), 1u);
    click(0.0f, 21.0f);
    EXPECT_EQ(index(), 2u);
    // No pointer: nothing.
    bridge.take();
    toggle_frame(memory, 1, bridge, config, PressInput{true, false, true, std::nullopt}, v());
    toggle_frame(memory, 1, bridge, config, PressInput{false, false, false, std::nullopt}, v());
    EXPECT_TRUE(bridge.take().empty());
}

TEST_F(Toggle, DragBandsAndJitter) {
    bridge.values[config.id] = 0.5;
    const auto at = [&](float dy, bool pressed, bool down) {
        return toggle_frame(memory, 1, bridge, config,
                            PressInput{pressed, false, down, Point{config.centre.x, config.centre.y + dy}}, v());
    };
    at(0.0f, true, true);
    at(-3.0f, false, true);  // jitter: not a drag
    at(-13.0f, false, true);  // a drag now, but inside the band
    EXPECT_EQ(index(), 1u);
    at(-14.5f, false, true);
    EXPECT_EQ(index(), 0u);
    bridge.take();
    at(-20.0f, false, true);  // no change: nothing sent
    EXPECT_TRUE(bridge.take().empty());
    at(15.0f, false, true);
    EXPECT_EQ(index(), 2u);
    EXPECT_TRUE(at(15.0f, false, false).drag_stopped);
    // A jittered click stays a click: centre click from 2 goes to 1.
    at(0.0f, true, true);
    at(4.0f, false, true);
    at(4.0f, false, false);
    EXPECT_EQ(index(), 1u);
}

TEST_F(Toggle, PartnerValuesAboveOneAndImages) {
    config.partner = 0x41;
    config.positions = 2;
    click(0.0f, 0.0f);
    std::vector<Call> want;
    push_gesture(want, 0x40, 1.0);
    push_gesture(want, 0x41, 1.0);
    EXPECT_EQ(bridge.take(), want);

    // A host value above 1: bottom image; a centre click goes to 0 (2) or the middle (3).
    EXPECT_EQ(position_index(1.7f, 2), 2u);
    EXPECT_EQ(image_for(2, 2), Image::Bottom);
    std::optional<bool> dir;
    EXPECT_EQ(click_target(2, 2, 0.0f, 0.0f, dir), 0u);
    EXPECT_EQ(click_target(4, 3, 0.0f, 0.0f, dir), 1u);
    EXPECT_EQ(dir, true);
    EXPECT_EQ(image_for(1, 3), Image::Middle);
    EXPECT_EQ(image_for(1, 2), Image::Bottom);
    EXPECT_EQ(image_for(0, 3), Image::Top);
    EXPECT_EQ(position_index(-0.2f, 3), 0u);
    EXPECT_EQ(position_index(0.25f, 3), 1u);
    EXPECT_EQ(toggle_rect(Point{162.0f, 95.0f}), (Rect{{130.0f, 59.0f}, {194.0f, 131.0f}}));
    EXPECT_EQ(last_position(0), 1u);
    EXPECT_EQ(last_position(7), 2u);
}

}  // namespace
}  // namespace tolvane::gui::toggle
