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

}  // namespace
}  // namespace plarn
