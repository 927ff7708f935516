/*
 * Packs four characters into an integer by shifts, independent of the machine's byte order.
 */
#include "plarn/core/four_cc.hpp"

#include "plarn/params/fatal.hpp"

namespace plarn {

std::uint32_t four_cc(std::string_view text) {
    if (text.size() != 4) throw Fatal("FourCC must be exactly 4 bytes");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the unsigned cast, bytes above 0x7F could sign-extend over their neighbours.
        v |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 * i);
    }
    return v;
}

}  // namespace plarn
