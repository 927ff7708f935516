// The export runtime's four ways to tell the host: each finds the component instance
// through the registry and speaks for it with the host-side functions, which a host
// may supply itself (AUEventListenerNotify above all).
#include "plarn/au/au_component.hpp"
#include "plarn/au/au_notify.hpp"

namespace {

// Null for an instance that is not registered (never, or closing) or has no handle.
AudioComponentInstance handle_of(const void* runtime) noexcept {
    const auto* au = static_cast<const plarn::au::AuInstance*>(plarn::au::AuInstanceRegistry::global().lookup(runtime));
    return au != nullptr ? au->component : nullptr;
}

void send(AudioUnitEventType type, AudioComponentInstance unit, std::uint32_t id) noexcept {
    AudioUnitEvent event{};
    event.mEventType = type;
    // Parameter and property events share one layout: {unit, id, scope, element}.
    event.mArgument.mParameter.mAudioUnit = unit;
    event.mArgument.mParameter.mParameterID = id;
    event.mArgument.mParameter.mScope = kAudioUnitScope_Global;
    event.mArgument.mParameter.mElement = 0;
    (void)AUEventListenerNotify(nullptr, nullptr, &event);
}

}  // namespace

extern "C" void plarn_au_notify_param_value(void* runtime, std::uint32_t id, float value) {
    AudioComponentInstance unit = handle_of(runtime);
    if (unit == nullptr) return;
    // Through the host, as on the platform: it re-enters our SetParameter, which sets
    // the same value again (not on the render thread, so nothing is queued).
    (void)AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
    send(kAudioUnitEvent_ParameterValueChange, unit, id);
}

extern "C" void plarn_au_notify_begin_gesture(void* runtime, std::uint32_t id) {
    if (AudioComponentInstance unit = handle_of(runtime)) send(kAudioUnitEvent_BeginParameterChangeGesture, unit, id);
}

extern "C" void plarn_au_notify_end_gesture(void* runtime, std::uint32_t id) {
    if (AudioComponentInstance unit = handle_of(runtime)) send(kAudioUnitEvent_EndParameterChangeGesture, unit, id);
}

extern "C" void plarn_au_notify_latency(void* runtime) {
    if (AudioComponentInstance unit = handle_of(runtime)) {
        send(kAudioUnitEvent_PropertyChange, unit, kAudioUnitProperty_Latency);
    }
}
