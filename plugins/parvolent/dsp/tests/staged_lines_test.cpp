// The staged path's writes of a run into the delay lines, against writes of one
// sample each.
// The four-lane vectors stay inside the staged path's inline functions.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <cstdint>

#include "plugins/parvolent/dsp/staged_path.hpp"

namespace parvolent::engine {
namespace {

// The staged path writes a run's samples into a line after the run, four to a store;
// around the end of the ring (and past its length) that must leave what writes of one
// sample each leave.
TEST(StagedLineWrites, LeaveWhatOneSampleWritesLeaveAroundTheRing) {
    constexpr std::uint64_t kCapacity = 8;
    staged::StagedValues st{};
    for (std::uint32_t k = 0; k < staged::kRunMax; ++k) {
        st.band.v[k] = fast::Double2{1000.0 + k, 2000.0 + k};
        st.dry.v[k] = fast::Double2{3000.0 + k, 4000.0 + k};
    }
    for (bool second : {false, true}) {
        for (bool same : {false, true}) {
            const staged::StagedLanes& l2 = same ? st.band : st.dry;
            for (std::uint64_t at : {0, 3, 5, 7}) {
                for (std::uint32_t n : {0, 1, 3, 4, 5, 8, 9, 13, 20}) {
                    double got[4][kCapacity] = {};
                    double want[4][kCapacity] = {};
                    if (second) {
                        staged::write_lanes<true>(got[0], got[1], kCapacity - 1, at, st.band, n, got[2], got[3], &l2);
                    } else {
                        staged::write_lanes(got[0], got[1], kCapacity - 1, at, st.band, n);
                    }
                    for (std::uint32_t k = 0; k < n; ++k) {
                        const std::uint64_t i = (at + k) & (kCapacity - 1);
                        want[0][i] = st.band.v[k][0];
                        want[1][i] = st.band.v[k][1];
                        if (second) {
                            want[2][i] = l2.v[k][0];
                            want[3][i] = l2.v[k][1];
                        }
                    }
                    for (std::size_t c = 0; c < 4; ++c)
                        for (std::uint64_t i = 0; i < kCapacity; ++i)
                            ASSERT_EQ(got[c][i], want[c][i]) << "second " << second << " same " << same << " at " << at
                                                             << " n " << n << " channel " << c << " index " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace parvolent::engine
