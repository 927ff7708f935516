/*
 * Ties the host-facing plug-in class to the engine and the editor. On the audio path, note-ons are
 * first folded into one note offset, then the engine renders the block. On the main thread, a
 * reset prepares the engine, and an editor is assembled from the stored zoom and strip state. The
 * engine lives in the object, while the parameters are passed in by the caller.
 */
#include "plugins/parvolent/lib/parvolent.hpp"

#include "plarn/core/event.hpp"
#include "plarn/ui/ui_editor.hpp"
#include "plugins/parvolent/gui/dynamic_editor.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "tolvane/gui/fonts.hpp"

namespace parvolent {

void apply_note_offset(engine::ParvolentDsp& dsp, const plarn::EventList& events) noexcept {
    for (const plarn::Event& event : events) {
        if (event.kind() != plarn::EventKind::NoteOn) continue;
        const plarn::NoteData note = event.note();
        // In MIDI a note-on with velocity 0 stands for a note-off, so it must not move the offset.
        // Notes below 60 give negative offsets: 48 gives -12.0.
        if (note.velocity != 0) dsp.set_note_offset(static_cast<double>(note.note) - 60.0);
    }
}

std::vector<plarn::BusLayout> Parvolent::bus_layouts() {
    const plarn::BusConfig sidechain = plarn::BusConfig::stereo("Sidechain", true);
    plarn::BusLayout stereo = plarn::BusLayout::stereo();
    stereo.inputs.push_back(sidechain);
    plarn::BusLayout mono_in{{plarn::BusConfig::mono("Main")}, {plarn::BusConfig::stereo("Main")}};
    mono_in.inputs.push_back(sidechain);
    plarn::BusLayout mono = plarn::BusLayout::mono();
    mono.inputs.push_back(sidechain);
    // The position in this list is the layout's index, so reordering it would change what a stored
    // index selects.
    return {stereo, mono_in, mono};
}

void Parvolent::reset(ParvolentParams& params, const plarn::ResetInfo& info) noexcept {
    reset_engine(dsp, params, info);
}

void Parvolent::reset_engine(engine::ParvolentDsp& engine_state, ParvolentParams& params,
                             const plarn::ResetInfo& info) noexcept {
    // The lookahead is chosen in milliseconds, so its length in samples depends on the rate set
    // here.
    engine_state.set_sample_rate(info.sample_rate);
    engine_state.reset_audio_state();
    (void)engine_state.update_lookahead(params, true);
}

plarn::ProcessStatus Parvolent::process(ParvolentParams& params, const plarn::AudioBuffer& buffer,
                                        const plarn::EventList& events,
                                        const plarn::LogicProcessContext& context) noexcept {
    // The whole list is applied before any sample is rendered, so a note-on counts from the start
    // of the sub-block, wherever it falls inside it.
    apply_note_offset(dsp, events);
    return dsp.process(params, buffer, context);
}

std::unique_ptr<plarn::Editor> Parvolent::editor(const std::shared_ptr<ParvolentParams>& params) {
    const plarn::EditorSize size = gui::editor_size(params->ui_zoom_percent.load(std::memory_order_relaxed),
                                                    params->utilities_collapsed.load(std::memory_order_relaxed) != 0);
    using Inner = plarn::ui::UiEditor<ParvolentParams>;
    auto inner = std::make_unique<Inner>(Inner(params, size.width, size.height, gui::make_editor_body())
                                             .with_theme(gui::editor_theme())
                                             .with_font(tolvane::gui::fonts::editor_font_bytes())
                                             .with_resizable()
                                             .with_min_size(kEditorMinWidth, kEditorMinHeight)
                                             .with_max_size(kEditorMaxWidth, kEditorMaxHeight));
    return std::make_unique<gui::ParvolentDynamicEditor>(std::move(inner), params);
}

Parvolent::EditorFactory Parvolent::editor_factory() {
    // Captures nothing, so the factory does not depend on a living Parvolent.
    return [](const std::shared_ptr<ParvolentParams>& params) { return Parvolent::editor(params); };
}

}  // namespace parvolent
