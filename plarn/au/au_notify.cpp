#include "plarn/au/au_notify.hpp"

namespace plarn::au {

const HostNotify kComponentNotify{plarn_au_notify_param_value, plarn_au_notify_begin_gesture,
                                  plarn_au_notify_end_gesture, plarn_au_notify_latency};

AuInstanceRegistry& AuInstanceRegistry::global() noexcept {
    // Never destroyed: a notifier thread of an instance a host leaks may still look
    // up during exit.
    static AuInstanceRegistry* registry = new AuInstanceRegistry();
    return *registry;
}

}  // namespace plarn::au
