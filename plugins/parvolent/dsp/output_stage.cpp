/*
 * Turns two setting indices into the share of tanh in the wet signal.
 */
#include "plugins/parvolent/dsp/output_stage.hpp"

namespace parvolent::engine {

double warm_blend_factor(std::uint32_t warm_mode, std::uint32_t warm_blend) noexcept {
    switch (warm_mode) {
        case 1:
            switch (warm_blend) {
                case 1: return 0.25;
                case 2: return 0.1;
                default: return 0.5;
            }
        // Exactly 0 fails wet_path()'s k > 0 test, so tanh is skipped.
        case 2: return 0.0;
        default: return 1.0;
    }
}

}  // namespace parvolent::engine
