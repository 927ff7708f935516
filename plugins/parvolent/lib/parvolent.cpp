#include "plugins/parvolent/lib/parvolent.hpp"

#include "plarn/core/event.hpp"

namespace parvolent {

std::vector<plarn::BusLayout> Parvolent::bus_layouts() {
    const plarn::BusConfig sidechain = plarn::BusConfig::stereo("Sidechain", true);
    plarn::BusLayout stereo = plarn::BusLayout::stereo();
    stereo.inputs.push_back(sidechain);
    plarn::BusLayout mono_in{{plarn::BusConfig::mono("Main")}, {plarn::BusConfig::stereo("Main")}};
    mono_in.inputs.push_back(sidechain);
    plarn::BusLayout mono = plarn::BusLayout::mono();
    mono.inputs.push_back(sidechain);
    return {stereo, mono_in, mono};
}

void Parvolent::reset(ParvolentParams& params, const plarn::ResetInfo& info) noexcept {
    dsp.set_sample_rate(info.sample_rate);
    dsp.reset_audio_state();
    (void)dsp.update_lookahead(params, true);
    // The delay lines' pages are backed here, on the preparing thread, rather than
    // faulted in on the audio thread as the lines fill.
    (void)dsp.commit_delay_memory();
}

plarn::ProcessStatus Parvolent::process(ParvolentParams& params, const plarn::AudioBuffer& buffer,
                                        const plarn::EventList& events,
                                        const plarn::LogicProcessContext& context) noexcept {
    for (const plarn::Event& event : events) {
        if (event.kind() != plarn::EventKind::NoteOn) continue;
        const plarn::NoteData note = event.note();
        if (note.velocity != 0) dsp.set_note_offset(static_cast<double>(note.note) - 60.0);
    }
    return dsp.process(params, buffer, context);
}

std::unique_ptr<plarn::Editor> Parvolent::editor(const std::shared_ptr<ParvolentParams>&) {
    return nullptr;
}

}  // namespace parvolent
