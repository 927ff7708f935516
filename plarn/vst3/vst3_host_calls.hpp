#pragma once
// The interface layer's entries that the wrapper core calls with its own instance
// handle. They find the component object of that handle in the process-wide
// instance registry; a handle that is not there (no component object holds it, or
// the registry was full) makes them do nothing.
#include <cstdint>

namespace plarn::vst3 {

// [any-thread] Merges restart flags (8: latency changed) for delivery to the host's
// component handler on its UI thread. Allocates nothing and never waits, so the
// audio thread may call it.
void plarn_vst3_request_restart(void* instance, std::uint32_t flags) noexcept;

}  // namespace plarn::vst3
