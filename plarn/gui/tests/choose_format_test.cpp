/*
 * Checks choose_format on hand-written config lists, so neither a display nor a driver is needed.
 * Each row gives the configs, the wanted visual and the expected index, and its label is printed
 * on failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plarn/gui/gpu.hpp"

namespace plarn::gui {
namespace {

// The defaults describe a config that can back a window and render OpenGL, so a row spells out
// these flags only when it needs one missing.
ConfigTraits cfg(int r, int g, int b, int a, int visual, bool window = true, bool opengl = true) {
    return ConfigTraits{r, g, b, a, visual, window, opengl};
}

TEST(ChooseFormat, PicksAnOpaqueRgb8ConfigOfTheWindowsVisual) {
    const struct {
        const char* what;
        std::vector<ConfigTraits> configs;
        std::optional<int> visual;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"first match", {cfg(8, 8, 8, 0, 33), cfg(8, 8, 8, 0, 33)}, 33, 0},
        {"another visual is skipped", {cfg(8, 8, 8, 0, 34), cfg(8, 8, 8, 0, 33)}, 33, 1},
        {"opaque before alpha", {cfg(8, 8, 8, 8, 33), cfg(8, 8, 8, 0, 33)}, 33, 1},
        {"alpha when nothing opaque", {cfg(5, 6, 5, 0, 33), cfg(8, 8, 8, 8, 33)}, 33, 1},
        {"not 8-bit", {cfg(10, 10, 10, 2, 33), cfg(5, 6, 5, 0, 33)}, 33, std::nullopt},
        {"no window bit", {cfg(8, 8, 8, 0, 33, false), cfg(8, 8, 8, 0, 33)}, 33, 1},
        {"no OpenGL", {cfg(8, 8, 8, 0, 33, true, false)}, 33, std::nullopt},
        {"any visual", {cfg(8, 8, 8, 8, 12), cfg(8, 8, 8, 0, 13)}, std::nullopt, 1},
        {"nothing", {}, 33, std::nullopt},
    };
    // Equal candidates must yield the lowest index, as the first row checks with two identical
    // configs.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_format(c.configs, c.visual), c.chosen) << c.what;
    }
}

}  // namespace
}  // namespace plarn::gui
