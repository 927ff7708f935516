/*
 * Runs both filter banks through each quality and stage count on the paths this CPU supports, and
 * expects no allocation at all.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plarn/testing/alloc_counter.hpp"
#include "tolvane/dsp/halfband.hpp"

namespace tolvane::dsp {
namespace {

TEST(HalfbandProcessRtTest, BanksAllocateNothingOnEitherPath) {
    HalfbandUpsampler up;
    HalfbandDownsampler down;
    std::vector<SimdPath> paths{SimdPath::Scalar};
    if (cpu_has_avx2()) paths.push_back(SimdPath::Avx2);
    // Opened only after the banks and the path list exist, because filling the vector allocates
    // and would be counted.
    plarn::testing::AllocationScope scope;
    for (SimdPath p : paths) {
        up.select_path(p);
        down.select_path(p);
        for (std::uint32_t q = 0; q < 3; ++q) {
            up.set_quality(q);
            down.set_quality(q);
            for (unsigned k = 0; k <= kHalfbandStages; ++k) {
                const double in[4] = {0.5, -0.5, 0.25, -0.25};
                double frames[kMaxOversampling][4];
                double io[kMaxOversampling][2];
                double out[2];
                up.process(in, k, frames);
                // Only the first 2^k frames belong to this stage count; two of the four upsampled
                // lanes become the downsampler's input.
                for (std::size_t t = 0; t < (std::size_t{1} << k); ++t) {
                    io[t][0] = frames[t][0];
                    io[t][1] = frames[t][1];
                }
                down.process(io, k, out);
            }
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace tolvane::dsp
