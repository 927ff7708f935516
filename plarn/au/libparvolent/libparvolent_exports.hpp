#pragma once
// The C entry points of libparvolent, as a loader or a test declares them. Only
// these names leave the library (libparvolent.map); everything else is hidden, so
// two plug-ins in one host never share our symbols.
#include <cstdint>
#include <vector>

#include "plarn/au/au_records.hpp"
#include "plarn/au/hot_reload_abi.hpp"
#include "plarn/core/buffer.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

#define PLARN_EXPORT __attribute__((visibility("default")))

extern "C" {

// Registration. The loader's constructor calls plarn_au_init once per image;
// another call keeps the first records. Answers 1 when records are registered.
PLARN_EXPORT std::int32_t plarn_au_init();
PLARN_EXPORT extern const plarn::au::AuDescriptor* g_descriptor;
PLARN_EXPORT extern const plarn::au::AuCallbacks* g_callbacks;
PLARN_EXPORT extern const plarn::au::AuParamRecord* g_param_descriptors;
PLARN_EXPORT extern std::uint32_t g_num_params;

// Hot reload: the engine state is a ParvolentDsp the loader owns through an opaque
// pointer. None takes a lock or keeps global state; plarn_process is a real-time
// call.
PLARN_EXPORT plarn::au::AbiCanary plarn_abi_canary_v2();
PLARN_EXPORT void* plarn_init_state();
PLARN_EXPORT void plarn_drop_state(void* state);
PLARN_EXPORT plarn::ProcessStatus plarn_process(void* state, parvolent::ParvolentParams* params,
                                                const plarn::AudioBuffer* buffer, const plarn::EventList* events,
                                                const plarn::LogicProcessContext* context);
PLARN_EXPORT void plarn_reset(void* state, parvolent::ParvolentParams* params, const plarn::ResetInfo* settings);
PLARN_EXPORT plarn::LoadStateResult plarn_load_state(void* state, const std::vector<std::uint8_t>* bytes);
PLARN_EXPORT std::vector<std::uint8_t> plarn_save_state();
PLARN_EXPORT void plarn_state_changed(void* state);
PLARN_EXPORT std::uint32_t plarn_latency(void* state);
PLARN_EXPORT std::uint32_t plarn_tail();
PLARN_EXPORT std::uint32_t plarn_snapshot_into();
PLARN_EXPORT std::uint32_t plarn_snapshot_version();
PLARN_EXPORT bool plarn_preserve_dsp_state();
// A new editor the caller owns, or null; `params` must live in a shared allocation.
PLARN_EXPORT plarn::Editor* plarn_build_editor(parvolent::ParvolentParams* params);
}
