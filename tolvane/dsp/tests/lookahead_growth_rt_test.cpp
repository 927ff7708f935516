#include <gtest/gtest.h>

#include "plarn/testing/alloc_counter.hpp"
#include "tolvane/dsp/lookahead.hpp"

namespace tolvane::dsp {
namespace {

// Growth happens inside processing: it must come from mappings, never the heap, and
// never throw.
TEST(LookaheadGrowthRtTest, GrowthClearAndSetUpMakeNoHeapAllocation) {
    LookaheadBuffer look;
    LookaheadBuffer fb(2);
    plarn::testing::AllocationScope scope;
    LookaheadRequest req;
    req.host_rate = 48000.0;
    req.lookahead_seconds = 0.02;
    req.feedback_on_a = true;
    req.feedback_ms_a = 32000.0;
    for (std::uint32_t factor : {1u, 4u, 16u, 64u}) {
        req.factor = factor;
        const LookaheadSetup s = update_lookahead(look, fb, req, true);
        EXPECT_EQ(s.latency, 960u);
    }
    // 20 ms at 64x fits the smallest ring; 32 s at 64x needs 2^27 samples.
    EXPECT_EQ(look.capacity(), std::uint64_t{1} << 20);
    EXPECT_EQ(fb.capacity(), std::uint64_t{1} << 27);
    look.clear();
    fb.clear();
    EXPECT_FALSE(fb.ensure_capacity(std::uint64_t{1} << 58));
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace tolvane::dsp
