/*
 * Checks on a single thread that a cell starts out as a default record, returns the latest write
 * and raises its sequence by two for each write.
 */
#include <gtest/gtest.h>

#include "plarn/core/transport_cell.hpp"

namespace plarn {
namespace {

TEST(TransportCell, ReadsTheLastWriteAndCountsTwicePerWrite) {
    TransportCell cell;
    EXPECT_EQ(cell.read(), TransportInfo{});
    EXPECT_EQ(cell.sequence(), 0u);

    TransportInfo t;
    t.set_tempo(133.5);
    t.set_position_samples(-12);
    t.set_position_beats(4.25);
    t.set_time_sig_numerator(7);
    t.set_time_sig_denominator(8);
    t.set_playing(true);
    t.set_loop_active(true);
    cell.write(t);
    EXPECT_EQ(cell.read(), t);
    EXPECT_EQ(cell.sequence(), 2u);

    // Changing one field is enough to tell the second write from the first.
    t.set_playing(false);
    cell.write(t);
    EXPECT_EQ(cell.read(), t);
    EXPECT_EQ(cell.sequence(), 4u);
}

}  // namespace
}  // namespace plarn
