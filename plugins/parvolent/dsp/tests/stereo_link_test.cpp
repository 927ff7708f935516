#include <gtest/gtest.h>

#include <cmath>

#include "plugins/parvolent/dsp/stereo_link.hpp"

namespace parvolent::engine {
namespace {

TEST(StereoLinkTest, WeightTableIsSymmetricInThePair) {
    struct Case {
        std::uint32_t l, r;
        double own, other;
    };
    const Case cases[] = {
        {0, 0, 0.5, 0.5},   {0, 1, 0.75, 0.25}, {1, 0, 0.75, 0.25}, {1, 1, 0.83, 0.17},
        {0, 2, 1.0, 0.0},   {2, 0, 1.0, 0.0},   {1, 2, 1.0, 0.0},   {2, 1, 1.0, 0.0},
        {2, 2, 1.0, 0.0},
        {7, 7, 0.5, 0.5},   {7, 1, 0.75, 0.25}, {2, 9, 1.0, 0.0},  // other indices are "Stereo"
    };
    for (const Case& c : cases) {
        const StereoLinkWeights w = stereo_link_weights(c.l, c.r);
        EXPECT_EQ(w.own, c.own) << c.l << "/" << c.r;
        EXPECT_EQ(w.other, c.other) << c.l << "/" << c.r;
    }
}

TEST(StereoLinkTest, LinkedGains) {
    // Stereo/Stereo: a cut on one side only is halved and applied to both.
    LinkedGains g = link_gains(stereo_link_weights(0, 0), -6.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(g.db_a, -3.0);
    EXPECT_EQ(g.db_b, -3.0);
    EXPECT_EQ(g.gain_a, std::exp(-3.0 * 0.11512925464970229));
    EXPECT_NEAR(g.gain_b, 0.7079457843841379, 1e-15);

    // Different makeups are averaged like the gain changes.
    g = link_gains(stereo_link_weights(0, 0), 0.0, 4.0, 0.0, 2.0);
    EXPECT_EQ(g.db_a, 3.0);
    EXPECT_EQ(g.db_b, 3.0);

    // One side Mono: independent, makeup included.
    g = link_gains(stereo_link_weights(2, 1), -6.0, 1.0, -2.0, 0.5);
    EXPECT_EQ(g.db_a, -5.0);
    EXPECT_EQ(g.db_b, -1.5);
    EXPECT_EQ(g.gain_a, db_to_gain(-5.0));

    // 50%/50%: 83 % own, 17 % other.
    g = link_gains(stereo_link_weights(1, 1), -10.0, 0.0, 0.0, 0.0);
    EXPECT_NEAR(g.db_a, -8.3, 1e-12);
    EXPECT_NEAR(g.db_b, -1.7, 1e-12);
}

}  // namespace
}  // namespace parvolent::engine
