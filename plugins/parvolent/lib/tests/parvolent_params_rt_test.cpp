// The operations the audio thread runs for parameter events, and the smoother
// steps, allocate nothing.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "plarn/testing/alloc_counter.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace {

using parvolent::ParvolentParams;

TEST(ParvolentParamsRealtime, AudioThreadOperationsDoNotAllocate) {
    auto params = std::make_shared<ParvolentParams>();
    // Building these vectors allocates, so both are made before the counting scope opens.
    const std::vector<std::uint32_t> ids = params->collect_values().ids;
    const std::vector<plarn::IdValue> restore = {{ids[0], 3.0}, {ids[131], 2.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();

    double sink = 0.0;
    // Counting starts here and is read at the first check below; set-up that allocates must stay
    // above this line.
    plarn::testing::AllocationScope scope;
    for (const std::uint32_t id : ids) {
        params->set_plain(id, 0.7);
        // NaN takes the path for rejected or replaced values, which must not allocate either.
        params->set_plain(id, nan);
        params->set_normalized(id, 0.3);
        sink += params->get_plain(id).value_or(0.0);
        sink += params->get_normalized(id).value_or(0.0);
        sink += params->set_normalized_returning_plain(id, 0.9).value_or(0.0);
    }
    // A meter id is no parameter, so this write and the read after it exercise the failed lookup.
    params->set_plain(0x01000000u, 1.0);
    sink += params->get_plain(0x01000000u).value_or(0.0);
    params->restore_values(restore);
    params->set_sample_rate(48000.0);
    params->snap_smoothers();
    for (int i = 0; i < 64; ++i) {
        for (auto& side : params->threshold_db) sink += side.smoothed_next();
        sink += params->master_tuning_hz.smoothed_next();
        sink += static_cast<double>(params->feedback_delay_division[1].index());
    }
    EXPECT_EQ(scope.count(), 0u);
    // Using the sum keeps the reads above from being optimised away.
    EXPECT_GT(sink, 0.0);
}

}  // namespace
