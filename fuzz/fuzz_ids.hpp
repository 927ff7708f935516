#pragma once
#include <cstdint>

namespace plarn::fuzzing {

// The plug-in id the seeds carry, so that inputs reach the accepted paths.
inline constexpr std::uint64_t kPluginId = 0x5061727630000001ULL;

}  // namespace plarn::fuzzing
