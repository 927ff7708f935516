#pragma once
// How the export runtime reaches the Audio Unit host: four notification functions
// of the component layer, found through the process-wide instance registry that
// maps a runtime instance back to its component instance. The runtime holds them
// as a table (HostNotify) so that tests can stand a spy in their place.
#include <cstddef>
#include <cstdint>

#include "plarn/wrapper/instance_registry.hpp"

extern "C" {
// [notifier thread or main thread] Each looks the runtime instance up in the
// registry and does nothing for an instance that is not registered.
void plarn_au_notify_param_value(void* runtime, std::uint32_t id, float value);
void plarn_au_notify_begin_gesture(void* runtime, std::uint32_t id);
void plarn_au_notify_end_gesture(void* runtime, std::uint32_t id);
void plarn_au_notify_latency(void* runtime);
}

namespace plarn::au {

struct HostNotify {
    void (*param_value)(void* runtime, std::uint32_t id, float value);
    void (*begin_gesture)(void* runtime, std::uint32_t id);
    void (*end_gesture)(void* runtime, std::uint32_t id);
    void (*latency)(void* runtime);
};

// The component layer's functions above.
extern const HostNotify kComponentNotify;

// Runtime instance -> component instance, for the notifications the notifier thread
// sends.
class AuInstanceRegistry : public wrapper::InstanceRegistry<void> {
public:
    // [any-thread] The process-wide registry.
    static AuInstanceRegistry& global() noexcept;
};

}  // namespace plarn::au
