/*
 * Publishes repeatedly inside an allocation-counting scope to show that snapshots within the
 * slot's capacity cause no allocation, then reads the last one back to show that publishing really
 * took place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plarn/core/snapshot_slot.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn {
namespace {

struct FillingPlugin {
    std::uint8_t value = 0;
    bool snapshot_into(std::vector<std::uint8_t>& buffer) {
        // Each call fills 200 bytes, within the slot's 256, with a value one higher than before,
        // so the content tells which call produced it.
        buffer.assign(200, ++value);
        return true;
    }
};

TEST(SnapshotSlotRealtime, PublishingASnapshotThatFitsAllocatesNothing) {
    auto slot = SnapshotSlot::with_capacity(256);
    FillingPlugin plugin;
    SnapshotPublishing publishing;
    {
        // Opened after the slot is built and closed before the read, so the allocations of neither
        // are counted.
        testing::AllocationScope scope;
        for (int block = 0; block < 100; ++block) publishing.offer(*slot, plugin);
        EXPECT_EQ(scope.count(), 0u);
    }
    const auto published = slot->read_offthread();
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->size(), 200u);
    // The hundredth offer writes the value 100, so this also shows that none of the offers was
    // skipped.
    EXPECT_EQ(published->front(), 100);
}

}  // namespace
}  // namespace plarn
