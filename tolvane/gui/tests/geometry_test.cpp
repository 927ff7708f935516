/*
 * Checks the rounding of the colour and snapping helpers against worked values, then premultiply
 * against a formula for all 65536 pairs of channel and alpha. Between these, one memory entry is
 * taken through its life: absent, stored, read as a copy, changed in place, replaced by another
 * type and removed. Those steps share one key and depend on their order.
 */
#include "tolvane/gui/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tolvane/gui/temp_memory.hpp"

namespace tolvane::gui {
namespace {

TEST(Colours, PremultiplyAndScale) {
    EXPECT_EQ(premultiply(255, 255, 255, 150), (Colour{150, 150, 150, 150}));
    EXPECT_EQ(premultiply(255, 173, 0, 255), (Colour{255, 173, 0, 255}));
    EXPECT_EQ(premultiply(255, 173, 0, 0), (Colour{0, 0, 0, 0}));
    // 160 x 38 / 255 = 23.84, which rounds to 24.
    EXPECT_EQ(premultiply(0, 160, 255, 38), (Colour{0, 24, 38, 38}));
    EXPECT_EQ(premultiply(255, 91, 0, 127), (Colour{127, 45, 0, 127}));
    // Halves round up and alpha scales too: 235 x 0.3 = 70.5 gives 71, and 255 x 0.3 = 76.5 gives
    // 77.
    EXPECT_EQ(scale_channels(Colour{230, 230, 235, 255}, 0.3f), (Colour{69, 69, 71, 77}));
    EXPECT_EQ(scale_channels(Colour{230, 230, 235, 255}, 0.45f), (Colour{104, 104, 106, 115}));
    // 200 x 2 = 400 is limited to 255 and does not wrap.
    EXPECT_EQ(scale_channels(Colour{200, 0, 10, 255}, 2.0f), (Colour{255, 0, 20, 255}));
    EXPECT_EQ(snap_to_32nd(1.0f / 64.0f), 1.0f / 32.0f);
    // -1/64 is half a step, and halves go away from zero on both sides.
    EXPECT_EQ(snap_to_32nd(-1.0f / 64.0f), -1.0f / 32.0f);
    EXPECT_EQ(snap_to_32nd(10.01f), 10.0f);
}

TEST(TempMemory, ClonesAndStoresBackUnderOneKey) {
    MapTempMemory mem;
    const MemoryKey k = memory_key("tolvane:layered_pot:acc", 0xB4E548);
    EXPECT_NE(k, memory_key("tolvane:layered_pot:acc", 0xB4C8F2));
    EXPECT_NE(k, memory_key("tolvane:knob:acc", 0xB4E548));
    EXPECT_FALSE(mem.get_cloned<float>(k));
    mem.put(k, 0.5f);
    EXPECT_EQ(mem.get_cloned<float>(k), 0.5f);
    EXPECT_FALSE(mem.get_cloned<double>(k));  // another type is absent, not a crash
    // get_mut points at the stored value, so the write below shows in the next clone.
    float* stored = mem.get_mut<float>(k);
    ASSERT_NE(stored, nullptr);
    *stored = 0.25f;
    EXPECT_EQ(mem.get_cloned<float>(k), 0.25f);
    std::vector<std::string> list{"a"};
    mem.put(k, list);
    std::vector<std::string> copy = mem.get_cloned<std::vector<std::string>>(k).value();
    copy.push_back("b");
    const auto* kept = mem.get_mut<std::vector<std::string>>(k);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size(), 1u);
    mem.remove(k);
    // Removing an absent key does nothing.
    mem.remove(k);
    EXPECT_EQ(mem.size(), 0u);
}

}  // namespace
}  // namespace tolvane::gui

namespace tolvane::gui {
namespace {

TEST(Colours, PremultiplyRoundsHalfAwayForEveryByte) {
    for (unsigned c = 0; c < 256; ++c) {
        for (unsigned a = 0; a < 256; ++a) {
            const auto want = static_cast<std::uint8_t>(std::trunc(static_cast<double>(c) * a / 255.0 + 0.5));
            ASSERT_EQ(premultiply(static_cast<std::uint8_t>(c), 0, 0, static_cast<std::uint8_t>(a)).r, want)
                << c << " " << a;
        }
    }
}

}  // namespace
}  // namespace tolvane::gui
