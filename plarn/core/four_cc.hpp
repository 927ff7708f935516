#pragma once
// Four-character codes as the component layers compare them.
#include <cstdint>
#include <string_view>

namespace plarn {

// [any-thread] The four bytes of `text` in memory order as a little-endian 32-bit
// value (first character in the lowest byte): "aumf" -> 0x666D7561. Any other length
// throws plarn::Fatal "FourCC must be exactly 4 bytes".
std::uint32_t four_cc(std::string_view text);

}  // namespace plarn
