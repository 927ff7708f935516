/*
 * Tests how fit_size turns a requested editor size into an allowed one: each side is raised to at
 * least 1 and clamped to the limits, then one side is reduced to match the aspect ratio, with the
 * limits having the last word. Contradictory limits throw Fatal.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plarn/core/editor.hpp"
#include "plarn/params/fatal.hpp"

namespace plarn {
namespace {

using editor::fit_size;

struct FitCase {
    const char* what;
    std::uint32_t w, h;
    EditorSize min, max;
    std::optional<AspectRatio> aspect;
    EditorSize expected;
};

TEST(EditorFitSize, ClampsAndFollowsTheAspectRatio) {
    // For 800x500 at 4:3 the height stays and the width is 500 * 4 / 3 = 666. For 200x200 at 1:4
    // the ratio asks for width 50, but the minimum raises it to 100. In the last row the product
    // of two 32-bit values needs 64 bits.
    const FitCase cases[] = {
        {"zero request and zero minimum give 1x1", 0, 0, {0, 0}, {100, 100}, std::nullopt, {1, 1}},
        {"no aspect: plain clamp", 5000, 50, {100, 100}, {2000, 2000}, std::nullopt, {2000, 100}},
        {"zero aspect part counts as none", 800, 700, {100, 100}, {2000, 2000}, AspectRatio{4, 0}, {800, 700}},
        {"on the ratio", 800, 600, {100, 100}, {2000, 2000}, AspectRatio{4, 3}, {800, 600}},
        {"too tall: width kept, height follows", 800, 700, {100, 100}, {2000, 2000}, AspectRatio{4, 3}, {800, 600}},
        {"too short: height kept, width follows (truncating)", 800, 500, {100, 100}, {2000, 2000},
         AspectRatio{4, 3}, {666, 500}},
        {"clamped first, then fitted", 3000, 3000, {100, 100}, {2000, 2000}, AspectRatio{4, 3}, {2000, 1500}},
        {"implied height below 1 becomes 1", 10, 10, {0, 0}, {100, 100}, AspectRatio{100, 1}, {10, 1}},
        {"off-ratio limits win over the ratio", 200, 200, {100, 100}, {200, 200}, AspectRatio{1, 4}, {100, 200}},
        {"largest values do not overflow", 0xFFFFFFFFu, 0xFFFFFFFFu, {1, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu},
         AspectRatio{0xFFFFFFFFu, 0xFFFFFFFEu}, {0xFFFFFFFFu, 0xFFFFFFFEu}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_size(c.w, c.h, c.min, c.max, c.aspect), c.expected) << c.what;
    }
}

// The first row fails on width and the second on height, with the same message form for both. In
// the third, the minimum of 0 is raised to 1 before the check, so a maximum width of 0 fails.
TEST(EditorFitSize, MaximumBelowMinimumIsFatalWithBothValues) {
    struct {
        EditorSize min, max;
        const char* message;
    } const cases[] = {
        {{60, 10}, {50, 50}, "min > max. min = 60, max = 50"},
        {{10, 60}, {50, 50}, "min > max. min = 60, max = 50"},
        {{0, 0}, {0, 100}, "min > max. min = 1, max = 0"},
    };
    for (const auto& c : cases) {
        try {
            fit_size(10, 10, c.min, c.max, AspectRatio{4, 3});
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const Fatal& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace plarn
