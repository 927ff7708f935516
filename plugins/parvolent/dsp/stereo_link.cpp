#include "plugins/parvolent/dsp/stereo_link.hpp"

namespace parvolent::engine {

StereoLinkWeights stereo_link_weights(std::uint32_t mode_l, std::uint32_t mode_r) noexcept {
    // Rows Stereo Mode L, columns Stereo Mode R: Stereo, 50%, Mono. "Mono" on either
    // side unlinks both.
    static constexpr StereoLinkWeights kTable[3][3] = {
        {{0.5, 0.5}, {0.75, 0.25}, {1.0, 0.0}},
        {{0.75, 0.25}, {0.83, 0.17}, {1.0, 0.0}},
        {{1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}},
    };
    return kTable[mode_index(mode_l)][mode_index(mode_r)];
}

}  // namespace parvolent::engine
