#pragma once
// The product's plug-in logic: its bus layouts, its reset and the part of the
// per-sub-block step that is the product's own (note offset from note-ons, then the
// engine). The host's instance (plarn::PluginInstance) wraps it with the parameter
// events, the flush-to-zero scope and the snapshot attempt.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/bus_layout.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/plugin/plugin_logic.hpp"
#include "plugins/parvolent/dsp/parvolent_dsp.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace parvolent {

// [audio-thread] The note-offset rule every path into the engine shares: each
// note-on with a non-zero velocity, in list order, sets the offset to note - 60,
// so the last one wins; a list without one leaves the offset alone.
void apply_note_offset(engine::ParvolentDsp& dsp, const plarn::EventList& events) noexcept;

class Parvolent : public plarn::PluginLogicDefaults {
public:
    using ParamSet = ParvolentParams;

    // [any-thread] 0: stereo main + stereo sidechain -> stereo; 1: mono main +
    // stereo sidechain -> stereo; 2: mono main + stereo sidechain -> mono. Hosts
    // refer to them by index.
    static std::vector<plarn::BusLayout> bus_layouts();

    // [main-thread] The engine takes the sample rate, clears its history and sets
    // its delay lengths without glide. Parameter values and smoothers stay.
    void reset(ParvolentParams& params, const plarn::ResetInfo& info) noexcept;
    // [main-thread] The same reset on an engine held outside a Parvolent (the
    // hot-reload entry points keep the engine across library swaps).
    static void reset_engine(engine::ParvolentDsp& engine_state, ParvolentParams& params, const plarn::ResetInfo& info) noexcept;

    // [audio-thread] One sub-block, inside the instance's flush-to-zero scope: the
    // last note-on with a velocity sets the note offset, then the engine runs.
    plarn::ProcessStatus process(ParvolentParams& params, const plarn::AudioBuffer& buffer,
                                 const plarn::EventList& events,
                                 const plarn::LogicProcessContext& context) noexcept;

    // [any-thread] The engine's latency in host samples (the lookahead's).
    std::uint32_t latency() const noexcept { return dsp.latency(); }

    // [main-thread] The product's editor over the shared set, at the stored zoom and
    // strip state; building it opens no window or GPU context (only open or a
    // screenshot does). Every call builds an independent editor. Never fails.
    static std::unique_ptr<plarn::Editor> editor(const std::shared_ptr<ParvolentParams>& params);

    // The inner editor's limits; the wrapper narrows them by the strip state.
    static constexpr std::uint32_t kEditorMinWidth = 761;
    static constexpr std::uint32_t kEditorMinHeight = 338;
    static constexpr std::uint32_t kEditorMaxWidth = 3042;
    static constexpr std::uint32_t kEditorMaxHeight = 3150;

    // [any-thread] A stateless closure over editor(), for hosts that take a factory.
    using EditorFactory = std::function<std::unique_ptr<plarn::Editor>(const std::shared_ptr<ParvolentParams>&)>;
    static EditorFactory editor_factory();

    engine::ParvolentDsp dsp;
};

static_assert(plarn::PluginLogic64<Parvolent>);

}  // namespace parvolent
