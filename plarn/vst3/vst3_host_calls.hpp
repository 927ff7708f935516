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

// [main-thread] An edit gesture of the plug-in's editor, passed to the host's
// component handler: its answer, or kResultFalse (1) without an object or a
// handler. perform_edit marks the object in-edit for the call, so the host's echo
// through setParamNormalized changes nothing; perform_edit and end_edit then
// deliver restart flags still waiting.
std::int32_t plarn_vst3_begin_edit(void* instance, std::uint32_t id) noexcept;
std::int32_t plarn_vst3_perform_edit(void* instance, std::uint32_t id, double normalized) noexcept;
std::int32_t plarn_vst3_end_edit(void* instance, std::uint32_t id) noexcept;

// [main-thread] An editor's resize request, in host pixels, passed to the host's
// frame (IPlugFrame::resizeView) of the object's current view: true when the host
// answered kResultOk, false without an object, a view or a frame.
bool plarn_vst3_request_resize(void* instance, std::uint32_t width, std::uint32_t height) noexcept;

}  // namespace plarn::vst3
