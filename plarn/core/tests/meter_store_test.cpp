/*
 * Checks which ids MeterStore keeps and that a run of values behaves like a series of single
 * writes. Reading an id outside the slots gives 0, so the tests write nonzero values to tell a
 * stored value from an ignored one.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "plarn/core/meter_store.hpp"

namespace plarn {
namespace {

constexpr std::uint32_t kBase = MeterStore::kMeterIdBase;

TEST(MeterStore, StartsAtZeroEverywhere) {
    const MeterStore store;
    for (std::uint32_t slot = 0; slot < MeterStore::kSlotCount; ++slot) {
        EXPECT_EQ(store.read(kBase + slot), 0.0f) << slot;
    }
}

TEST(MeterStore, OnlyTheSlotIdsAreStored) {
    struct {
        std::uint32_t id;
        bool stored;
    } const cases[] = {
        {kBase, true},       {kBase + 255, true}, {kBase + 256, false}, {kBase - 1, false},
        {5, false},          {0, false},          {0xFFFFFFFFu, false},
    };
    MeterStore store;
    for (const auto& c : cases) store.write(c.id, -3.5f);
    for (const auto& c : cases) {
        EXPECT_EQ(store.read(c.id), c.stored ? -3.5f : 0.0f) << std::hex << c.id;
    }
    // Ignored writes must not land in some other slot either.
    for (std::uint32_t slot = 1; slot < 255; ++slot) EXPECT_EQ(store.read(kBase + slot), 0.0f) << slot;
}

TEST(MeterStore, ARunStoresWhatItsSingleWritesWould) {
    // (first id, count): runs inside the slots, across either end and wholly outside.
    struct {
        std::uint32_t first;
        std::size_t count;
    } const cases[] = {
        {kBase, 90},       {kBase + 250, 10},  {kBase - 3, 5},    {kBase - 3, 3},  {kBase - 300, 600},
        {kBase + 256, 4},  {0xFFFFFFF0u, 20},  {5, 2},            {kBase + 7, 0},  {kBase + 255, 1},
    };
    float values[600];
    // The values are nonzero and all different, so a run shifted by one slot cannot pass.
    for (std::size_t i = 0; i < 600; ++i) values[i] = 0.25f * static_cast<float>(i + 1);
    for (const auto& c : cases) {
        MeterStore by_run;
        MeterStore by_one;
        by_run.write_run(c.first, values, c.count);
        // For a first id of kBase - 3 and 5 values, three fall below the slots, and slots 0 and 1
        // get values[3] = 1.0 and values[4] = 1.25. From 0xFFFFFFF0 the id wraps to 0 at i = 16.
        for (std::size_t i = 0; i < c.count; ++i) by_one.write(c.first + static_cast<std::uint32_t>(i), values[i]);
        for (std::uint32_t slot = 0; slot < MeterStore::kSlotCount; ++slot) {
            ASSERT_EQ(by_run.read(kBase + slot), by_one.read(kBase + slot))
                << std::hex << c.first << std::dec << " + " << c.count << ", slot " << slot;
        }
    }
}

}  // namespace
}  // namespace plarn
