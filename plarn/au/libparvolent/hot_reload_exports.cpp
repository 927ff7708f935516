// The hot-reload entry points of libparvolent. They drive the product's engine
// over a state the outside loader owns, with the framework's own records.
#include <cstdlib>
#include <memory>
#include <new>

#include "plarn/au/libparvolent/libparvolent_exports.hpp"
#include "plarn/au/libparvolent/parvolent_au_export.hpp"
#include "plarn/au/screenshot_export.hpp"
#include "plarn/core/ftz_scope.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace {

// The pointer must be one that plarn_init_state returned: the cast from void* checks nothing, and
// any other type behind it is undefined behaviour.
parvolent::engine::ParvolentDsp* engine_of(void* state) noexcept {
    return static_cast<parvolent::engine::ParvolentDsp*>(state);
}

}  // namespace

// Needs no engine, so a loader can call it before anything else. The version, record sizes and
// fingerprint come from the constants in hot_reload_abi.hpp, so a change to the entry points has
// to be declared there.
extern "C" PLARN_EXPORT plarn::au::AbiCanary plarn_abi_canary_v2() {
    // Only the named fields are written; the reserved bytes stay as the caller
    // left them.
    plarn::au::AbiCanary canary;
    canary.interface_version = plarn::au::kAbiInterfaceVersion;
    // The bound is the length of both arrays, so all three change together.
    for (std::size_t i = 0; i < 12; ++i) canary.record_sizes[i] = plarn::au::kAbiRecordSizes[i];
    canary.pointer_size = 8;
    canary.float_size = 4;
    canary.marker0 = 0;
    canary.marker1 = 1;
    canary.marker2 = 2;
    canary.fingerprint = plarn::au::abi_fingerprint();
    canary.lanes = 64;
    return canary;
}

// Each call makes a separate engine, which lives until its pointer goes to plarn_drop_state.
// Failure aborts, so a returned pointer is never null.
extern "C" PLARN_EXPORT void* plarn_init_state() {
    try {
        return new parvolent::engine::ParvolentDsp();
    } catch (...) {
        // The loader has no way to go on without an engine.
        std::abort();
    }
}

// Null is accepted and does nothing. A pointer may be dropped once, and no other call may still be
// using that engine.
extern "C" PLARN_EXPORT void plarn_drop_state(void* state) { delete engine_of(state); }

extern "C" PLARN_EXPORT plarn::ProcessStatus plarn_process(void* state, parvolent::ParvolentParams* params,
                                                           const plarn::AudioBuffer* buffer,
                                                           const plarn::EventList* events,
                                                           const plarn::LogicProcessContext* context) {
    // A null event list is allowed and is therefore not tested here; it just means no note offset
    // is applied for this block.
    if (state == nullptr || params == nullptr || buffer == nullptr || context == nullptr) return 0;
    // Declared ahead of the engine work so that it stays in force over both calls below, until the
    // function returns.
    const plarn::FtzScope ftz;
    // Runs before process so that this block is already rendered with the offset its own events
    // bring.
    if (events != nullptr) parvolent::apply_note_offset(*engine_of(state), *events);
    return engine_of(state)->process(*params, *buffer, *context);
}

// Works on the engine in place, so the loader's pointer stays valid and no new plarn_init_state is
// needed.
extern "C" PLARN_EXPORT void plarn_reset(void* state, parvolent::ParvolentParams* params,
                                         const plarn::ResetInfo* settings) {
    if (state == nullptr || params == nullptr || settings == nullptr) return;
    parvolent::Parvolent::reset_engine(*engine_of(state), *params, *settings);
}

extern "C" PLARN_EXPORT plarn::LoadStateResult plarn_load_state(void*, const std::vector<std::uint8_t>* bytes) {
    // The processor keeps no custom state: its load answers success unchanged.
    plarn::PluginLogicDefaults processor;
    try {
        // A null pointer is treated as an empty byte sequence. The processor is a local object and
        // the state argument is unnamed, so the loader's engine is not touched.
        return processor.load_state(bytes != nullptr ? std::span<const std::uint8_t>(*bytes)
                                                     : std::span<const std::uint8_t>());
    } catch (...) {
        return plarn::LoadStateResult::success();
    }
}

// The vector crosses the boundary by value, so the loader must be built with a compatible C++
// standard library to read and free it.
extern "C" PLARN_EXPORT std::vector<std::uint8_t> plarn_save_state() { return {}; }

extern "C" PLARN_EXPORT void plarn_state_changed(void*) {
    plarn::PluginLogicDefaults processor;
    processor.state_changed();
}

// Answers 0 without an engine, so it may be asked before plarn_init_state.
extern "C" PLARN_EXPORT std::uint32_t plarn_latency(void* state) {
    return state != nullptr ? engine_of(state)->latency() : 0;
}

extern "C" PLARN_EXPORT std::uint32_t plarn_tail() { return 0; }
extern "C" PLARN_EXPORT std::uint32_t plarn_snapshot_into() { return 0; }
extern "C" PLARN_EXPORT std::uint32_t plarn_snapshot_version() { return 0; }
// A fixed answer that does not look at the engine. An engine carried over a code swap is used by
// the new code as it lies in memory, so the layout of ParvolentDsp must match in both builds.
extern "C" PLARN_EXPORT bool plarn_preserve_dsp_state() { return true; }

extern "C" PLARN_EXPORT plarn::Editor* plarn_build_editor(parvolent::ParvolentParams* params) {
    if (params == nullptr) return nullptr;
    try {
        // Throws bad_weak_ptr when no shared pointer owns the set, which ends as null below.
        // Otherwise this local owner keeps the set alive while the editor is built.
        std::shared_ptr<parvolent::ParvolentParams> shared = params->shared_from_this();
        // release hands the editor to the caller, who has to delete it.
        return parvolent::Parvolent::editor(shared).release();
    } catch (...) {
        // A set not held by a shared pointer, or an editor that failed to build.
        return nullptr;
    }
}

extern "C" PLARN_EXPORT std::int32_t __plarn_screenshot(const std::uint8_t* state, std::uint64_t state_length,
                                                       const std::uint8_t* path, std::uint64_t path_length,
                                                       double scale) {
    // Built by the first call and reused later; the lambda captures nothing, so it carries no data
    // from one call to the next.
    static const plarn::au::ScreenshotEditorFactory<parvolent::Parvolent> editor =
        [](std::shared_ptr<parvolent::ParvolentParams> params) { return parvolent::Parvolent::editor(params); };
    return plarn::au::screenshot_export<parvolent::Parvolent>(state, state_length, path, path_length, scale, editor);
}
