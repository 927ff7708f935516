#include "tolvane/gui/rotary_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "tolvane/gui/param_steps.hpp"

namespace tolvane::gui {
namespace {

using plarn::ParamRange;

TEST(ParamSteps, UnwrapsEveryReversedAndSaturates) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        ParamRange range;
        std::uint32_t steps;
    };
    const Case cases[] = {
        {ParamRange::Linear{0, 1}, 0},
        {ParamRange::Logarithmic{20, 20000}, 0},
        {ParamRange::Skewed{0, 1, 2}, 0},
        {ParamRange::SymmetricalSkewed{-1, 1, 2, 0}, 0},
        {ParamRange::Integer{-3, 5}, 8},
        {ParamRange::Integer{5, -3}, 0},
        {ParamRange::Integer{kMin, kMax}, 4294967295u},
        {ParamRange::Enum{6}, 5},
        {ParamRange::Enum{1}, 0},
        {ParamRange::Enum{0}, 0},
        // 2^32 + 6 values: saturated, not cut to the low 32 bits.
        {ParamRange::Enum{4294967302ull}, 4294967295u},
        {ParamRange::reversed(ParamRange::Enum{3}), 2},
        {ParamRange::reversed(ParamRange::reversed(ParamRange::Integer{0, 10})), 10},
        {ParamRange::reversed(ParamRange::Linear{0, 1}), 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(param_steps(cases[i].range), cases[i].steps) << i;
}

TEST(ScrollValue, StepsQuantisesAndRespectsThresholds) {
    // Three steps, one notch up from 0: exactly 1/3.
    auto v = scroll_value(0.0f, 1.0f, 3, false, kPotScrollThreshold);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, static_cast<float>(1.0 / 3.0));
    // Down from a value between steps lands on a step.
    v = scroll_value(0.6f, -120.0f, 3, false, kPotScrollThreshold);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, static_cast<float>(1.0 / 3.0));
    // Continuous at the top: no change, nothing to send.
    EXPECT_FALSE(scroll_value(1.0f, 1.0f, 0, false, kPotScrollThreshold));
    EXPECT_FALSE(scroll_value(0.0f, -1.0f, 0, false, kPotScrollThreshold));
    // Continuous step sizes, and the knob's larger threshold still passes 0.0002.
    EXPECT_FLOAT_EQ(*scroll_value(0.5f, 1.0f, 0, false, kPotScrollThreshold), 0.502f);
    EXPECT_FLOAT_EQ(*scroll_value(0.5f, -1.0f, 0, true, kKnobScrollThreshold), 0.4998f);
    // A delta at or under 1e-4 is no scroll.
    EXPECT_FALSE(scroll_value(0.5f, 1e-4f, 0, false, kPotScrollThreshold));
    EXPECT_EQ(scroll_amount(0.5f, 0.0f), 0.5f);
    EXPECT_EQ(scroll_amount(0.5f, -2.0f), -2.0f);
    EXPECT_EQ(scroll_amount(1e-5f, 1e-5f), 0.0f);
}

TEST(DragValue, AccumulatorKeepsTheUnquantisedValue) {
    // 100 points up on a 3-step parameter from 0: accumulator 0.5, value 2/3.
    DragUpdate u = drag_value(0.0f, std::nullopt, -100.0f, pot_drag_range(false), 3, kPotDragThreshold);
    EXPECT_EQ(u.accumulator, 0.5f);
    ASSERT_TRUE(u.value);
    EXPECT_EQ(*u.value, static_cast<float>(2.0 / 3.0));
    // The next frame continues from the accumulator, not from the sent value.
    u = drag_value(*u.value, u.accumulator, 20.0f, pot_drag_range(false), 3, kPotDragThreshold);
    EXPECT_FLOAT_EQ(u.accumulator, 0.4f);
    ASSERT_TRUE(u.value);
    EXPECT_EQ(*u.value, static_cast<float>(1.0 / 3.0));

    // A Shift drag of 200 points moves 0.1, however the travel is split.
    float v = 0.3f;
    std::optional<float> acc;
    for (int i = 0; i < 8; ++i) {
        u = drag_value(v, acc, -25.0f, pot_drag_range(true), 0, kPotDragThreshold);
        acc = u.accumulator;
        if (u.value) v = *u.value;
    }
    EXPECT_NEAR(v, 0.4f, 1e-6f);

    // Knob: 100 points is 2/3 of the range, 1/15 with Shift.
    u = drag_value(0.0f, std::nullopt, -100.0f, knob_drag_range(false), 0, kKnobDragThreshold);
    EXPECT_NEAR(*u.value, 0.6667f, 1e-4f);
    u = drag_value(0.0f, std::nullopt, -100.0f, knob_drag_range(true), 0, kKnobDragThreshold);
    EXPECT_NEAR(*u.value, 0.0667f, 1e-4f);

    // Clamped at both ends; a move within the threshold sends nothing.
    u = drag_value(0.9f, std::nullopt, -500.0f, pot_drag_range(false), 0, kPotDragThreshold);
    EXPECT_EQ(u.accumulator, 1.0f);
    EXPECT_EQ(*u.value, 1.0f);
    u = drag_value(1.0f, 1.0f, -50.0f, pot_drag_range(false), 0, kPotDragThreshold);
    EXPECT_FALSE(u.value);
    u = drag_value(0.5f, std::nullopt, -0.001f, pot_drag_range(false), 0, kPotDragThreshold);
    EXPECT_FALSE(u.value);
}

}  // namespace
}  // namespace tolvane::gui
