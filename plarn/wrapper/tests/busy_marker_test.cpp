/*
 * Checks that nested use of one marker keeps it busy until the outermost scope ends, and that a
 * refused attempt leaves no trace.
 */
#include "plarn/wrapper/busy_marker.hpp"

#include <gtest/gtest.h>

namespace {

using namespace plarn::wrapper;

TEST(BusyMarker, NestedAlwaysMarkLeavesTheOuterCallMarked) {
    BusyMarker marker;
    {
        MarkAlways outer(marker);
        {
            MarkAlways inner(marker);
            EXPECT_TRUE(inner.was_busy());
        }
        // A clearing inner call would let this one in.
        MarkIfFree reentrant(marker);
        EXPECT_FALSE(reentrant.taken());
        EXPECT_TRUE(marker.busy.load());
    }
    EXPECT_FALSE(marker.busy.load());
    // The outer and inner marks count once each and the refused one not at all: 1 + 1 + 0 = 2.
    EXPECT_EQ(marker.generation.load(), 2u);
}

TEST(BusyMarker, MarkIfFreeCountsOnlyWhenTaken) {
    BusyMarker marker;
    {
        MarkIfFree first(marker);
        EXPECT_TRUE(first.taken());
        MarkIfFree second(marker);
        EXPECT_FALSE(second.taken());
    }
    EXPECT_FALSE(marker.busy.load());
    // Only `first` was taken, so the count is 1.
    EXPECT_EQ(marker.generation.load(), 1u);
}

}  // namespace
