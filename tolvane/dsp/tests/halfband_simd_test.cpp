/*
 * Compares the multi-lane filter banks with simpler references that must agree bit for bit. One
 * reference is a set of independent single-stream cascades, the other a second bank fed one host
 * sample at a time. Both sides get the same random input and the same quality changes and clears
 * at the same moments, since a single missed step would leave their states apart from then on. The
 * remaining tests cover state kept across a quality change and the choice of path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tolvane/dsp/halfband.hpp"

namespace tolvane::dsp {
namespace {

// Bitwise equality, so that -0.0 versus 0.0 or a different NaN would show.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The AVX2 path is listed only when the CPU has it, so on other machines the tests still run with
// the scalar path alone.
std::vector<SimdPath> paths() {
    std::vector<SimdPath> p{SimdPath::Scalar};
    if (cpu_has_avx2()) p.push_back(SimdPath::Avx2);
    return p;
}

// The banks must produce, sample for sample, what independent single-stream cascades
// produce, on both paths, across quality changes and clears.
TEST(HalfbandBankTest, UpsamplerMatchesFourCascadesOnEveryPath) {
    for (SimdPath path : paths()) {
        for (unsigned k = 0; k <= kHalfbandStages; ++k) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " stages " << k);
            HalfbandUpsampler bank;
            // select_path() returns the path in use. Stopping on a mismatch keeps a fallback to
            // another path from passing as a test of this one.
            ASSERT_EQ(bank.select_path(path), path);
            HalfbandCascade ref[4];
            // A fixed seed per stage count makes a failure repeatable.
            std::mt19937_64 rng(42 + k);
            std::uniform_real_distribution<double> dist(-2.0, 2.0);
            const std::size_t n = std::size_t{1} << k;
            // Ends the run after the first host sample with a mismatch, since differing states
            // would make later samples fail too; the next stage count still runs.
            bool equal = true;
            for (int i = 0; i < 600 && equal; ++i) {
                // Samples 0 to 199 use the default quality, 200 to 399 quality 0, and the rest
                // quality 2. The clear at 500 comes after filtering at quality 2, so it meets used
                // states and must leave that quality in force.
                if (i == 200 || i == 400) {
                    const std::uint32_t q = i == 200 ? 0u : 2u;
                    bank.set_quality(q);
                    for (auto& c : ref) c.set_quality(q);
                }
                if (i == 500) {
                    bank.clear();
                    for (auto& c : ref) c.clear();
                }
                double in[4];
                for (double& v : in) v = dist(rng);
                double out[kMaxOversampling][4];
                bank.process(in, k, out);
                for (std::size_t l = 0; l < 4; ++l) {
                    double expect[kMaxOversampling];
                    ref[l].upsample(in[l], k, expect);
                    for (std::size_t t = 0; t < n; ++t) {
                        if (!same_bits(out[t][l], expect[t])) {
                            ADD_FAILURE() << "sample " << i << " lane " << l << " t " << t << ": "
                                          << out[t][l] << " vs " << expect[t];
                            equal = false;
                        }
                    }
                }
            }
        }
    }
}

TEST(HalfbandBankTest, DownsamplerMatchesTwoCascadesOnEveryPath) {
    for (SimdPath path : paths()) {
        for (unsigned k = 0; k <= kHalfbandStages; ++k) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " stages " << k);
            HalfbandDownsampler bank;
            ASSERT_EQ(bank.select_path(path), path);
            HalfbandCascade ref[2];
            std::mt19937_64 rng(7 + k);
            std::uniform_real_distribution<double> dist(-2.0, 2.0);
            const std::size_t n = std::size_t{1} << k;
            bool equal = true;
            for (int i = 0; i < 600 && equal; ++i) {
                if (i == 150 || i == 300) {
                    const std::uint32_t q = i == 150 ? 2u : 0u;
                    bank.set_quality(q);
                    for (auto& c : ref) c.set_quality(q);
                }
                if (i == 450) {
                    bank.clear();
                    for (auto& c : ref) c.clear();
                }
                double io[kMaxOversampling][2];
                double lane[2][kMaxOversampling];
                for (std::size_t t = 0; t < n; ++t) {
                    // Each random value is stored twice: interleaved by stream for the bank, and
                    // contiguous per stream for the reference cascade.
                    for (std::size_t s = 0; s < 2; ++s) io[t][s] = lane[s][t] = dist(rng);
                }
                double out[2];
                bank.process(io, k, out);
                for (std::size_t s = 0; s < 2; ++s) {
                    const double expect = ref[s].downsample(lane[s], k);
                    if (!same_bits(out[s], expect)) {
                        ADD_FAILURE() << "sample " << i << " stream " << s << ": " << out[s]
                                      << " vs " << expect;
                        equal = false;
                    }
                }
            }
        }
    }
}

// A run of host samples in one call must leave every output and state as the same
// samples one call at a time do, for every run length that fits.
TEST(HalfbandBankTest, RunsMatchOneSampleAtATime) {
    for (SimdPath path : paths()) {
        for (unsigned k = 0; k <= kHalfbandStages; ++k) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " stages " << k);
            HalfbandUpsampler up_run, up_one;
            HalfbandDownsampler down_run, down_one;
            ASSERT_EQ(up_run.select_path(path), path);
            ASSERT_EQ(up_one.select_path(path), path);
            ASSERT_EQ(down_run.select_path(path), path);
            ASSERT_EQ(down_one.select_path(path), path);
            const std::size_t n = std::size_t{1} << k;
            // A run of count host samples needs count * n oversampled rows, so this is the longest
            // run whose rows fit in kMaxRunFrames.
            const std::size_t max_run = kMaxRunFrames / n;
            std::mt19937_64 rng(99 + k);
            std::uniform_real_distribution<double> dist(-2.0, 2.0);
            bool equal = true;
            // Every quality, since the AVX2 kernels are compiled per section count and
            // run length.
            for (int r = 0; r < 120 && equal; ++r) {
                // Both directions cover the default quality, 0 and 2, 40 rounds each, with the two
                // changes in opposite order.
                if (r == 40 || r == 80) {
                    for (auto* b : {&up_run, &up_one}) b->set_quality(r == 40 ? 2 : 0);
                    for (auto* b : {&down_run, &down_one}) b->set_quality(r == 40 ? 0 : 2);
                }
                // Cycles through the run lengths: with max_run = 8, rounds 0 to 7 use 1 to 8 host
                // samples and round 8 starts again at 1.
                const std::size_t count = 1 + static_cast<std::size_t>(r) % max_run;
                double in[kMaxRunFrames][4];
                double down_io[kMaxRunFrames][2];
                for (std::size_t h = 0; h < count; ++h)
                    for (double& v : in[h]) v = dist(rng);
                for (std::size_t t = 0; t < count * n; ++t)
                    for (double& v : down_io[t]) v = dist(rng);
                double run_out[kMaxRunFrames][4];
                up_run.process_run(in, count, k, run_out);
                // The downsampler's process_run() writes its results over the start of down_io, so
                // the input has to be saved first for the one-at-a-time bank.
                double down_copy[kMaxRunFrames][2];
                std::memcpy(down_copy, down_io, sizeof down_io);
                down_run.process_run(down_io, count, k);
                for (std::size_t h = 0; h < count && equal; ++h) {
                    double one_out[kMaxOversampling][4];
                    up_one.process(in[h], k, one_out);
                    // Host sample h owns rows h * n to h * n + n - 1 of the run; with n = 4,
                    // sample 2 owns rows 8 to 11.
                    for (std::size_t t = 0; t < n; ++t)
                        for (std::size_t l = 0; l < 4; ++l)
                            if (!same_bits(run_out[h * n + t][l], one_out[t][l])) {
                                ADD_FAILURE() << "up run " << r << " host " << h << " t " << t << " lane " << l;
                                equal = false;
                            }
                    double lr[2];
                    down_one.process(down_copy + h * n, k, lr);
                    for (std::size_t s = 0; s < 2; ++s)
                        if (!same_bits(down_io[h][s], lr[s])) {
                            ADD_FAILURE() << "down run " << r << " host " << h << " stream " << s;
                            equal = false;
                        }
                }
            }
            // Compares the whole state, which also catches a difference that has not yet reached
            // an output.
            EXPECT_EQ(std::memcmp(&up_run.states(), &up_one.states(), sizeof(HalfbandUpsampler::States)), 0);
            EXPECT_EQ(std::memcmp(&down_run.states(), &down_one.states(), sizeof(HalfbandDownsampler::States)), 0);
        }
    }
}

TEST(HalfbandBankTest, QualityChangeKeepsBankStates) {
    HalfbandUpsampler up;
    HalfbandDownsampler down;
    double in[4] = {0.1, -0.2, 0.3, -0.4};
    double frames[kMaxOversampling][4];
    double io[kMaxOversampling][2] = {};
    double out[2];
    up.process(in, 3, frames);
    for (std::size_t t = 0; t < 8; ++t) io[t][0] = io[t][1] = frames[t][0];
    down.process(io, 3, out);
    // Copies, not references, because a reference into the bank would follow the change and
    // compare the states with themselves.
    const HalfbandUpsampler::States up_before = up.states();
    const HalfbandDownsampler::States down_before = down.states();
    up.set_quality(2);
    down.set_quality(0);
    EXPECT_EQ(std::memcmp(&up_before, &up.states(), sizeof up_before), 0);
    EXPECT_EQ(std::memcmp(&down_before, &down.states(), sizeof down_before), 0);
}

TEST(HalfbandBankTest, AutoPathFollowsCpu) {
    HalfbandUpsampler up;
    EXPECT_EQ(up.path(), cpu_has_avx2() ? SimdPath::Avx2 : SimdPath::Scalar);
    // The scalar path can be selected on any CPU, even where AVX2 was chosen by default.
    EXPECT_EQ(up.select_path(SimdPath::Scalar), SimdPath::Scalar);
}

}  // namespace
}  // namespace tolvane::dsp
