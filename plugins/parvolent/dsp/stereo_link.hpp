#pragma once
// The stereo link of the two modules' control signals: each module's makeup is added to
// its gain change, the two are cross-mixed in dB by weights from the pair of Stereo Mode
// settings, and each linked value becomes the VCA's gain factor.
#include <cstdint>

#include "plugins/parvolent/dsp/fast_math.hpp"
#include "plugins/parvolent/dsp/module_coeffs.hpp"

namespace parvolent::engine {

struct StereoLinkWeights {
    double own;
    double other;
};

// [any-thread] Once per block, from "Stereo Mode L" and "Stereo Mode R" (0 "Stereo",
// 1 "50%", 2 "Mono"; anything else counts as "Stereo"). The pair decides, not the side.
StereoLinkWeights stereo_link_weights(std::uint32_t mode_l, std::uint32_t mode_r) noexcept;

struct LinkedGains {
    double db_a;    // D_A
    double db_b;    // D_B
    double gain_a;  // V_A, linear
    double gain_b;  // V_B
};

// [audio-thread] One oversampled sample: G_A, G_B from the envelopes, makeups from the
// modules' coefficients.
inline LinkedGains link_gains(const StereoLinkWeights& w, double gain_change_a, double makeup_a,
                              double gain_change_b, double makeup_b) noexcept {
    const double p_a = gain_change_a + makeup_a;
    const double p_b = gain_change_b + makeup_b;
    LinkedGains g;
    g.db_a = w.own * p_a + w.other * p_b;
    g.db_b = w.other * p_a + w.own * p_b;
    // db_to_gain of both in the two lanes.
    const fast::Double2 gains = fast::exp(fast::Double2{g.db_a, g.db_b} * kDbToGain);
    g.gain_a = gains[0];
    g.gain_b = gains[1];
    return g;
}

}  // namespace parvolent::engine
