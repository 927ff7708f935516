// IAudioProcessor::process step by step, over a registered table of fakes that
// records what the process slot receives and hands back output events: the point
// list and the at-once rule, flushes, the channel walk with its stand-ins, the
// in-place copy, the event limit, and the outputs in the host's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plarn/vst3/tests/vst3_test_host.hpp"
#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"

namespace plarn::vst3::testing {
namespace {

// Drives a component created through the factory with hand-built host data, while a fake callback
// table stands where the plug-in would be. The fakes write what they receive into the global g and
// serve canned outputs, so a test sets up g and the host lists, calls run, then checks g and the
// host's output lists. The fixture registers the table before creating the component and withdraws
// it after the release. Tests assign a fresh Fake between blocks when counts or recorded calls
// must start from nothing.
constexpr ParamID kSplits = 1;  // a parameter whose change splits a block
constexpr ParamID kPlain = 2;   // one that does not

// The state is global because the table holds plain function pointers, whose lambdas cannot
// capture. Events, points and the transport are copied during the call, but channels are kept as
// bare addresses, so a test may look through them only while the buffers behind them still exist.
struct Fake {
    int calls = 0;
    bool wide = false;
    std::vector<const void*> inputs;
    std::vector<void*> outputs;
    std::vector<float> first_output_at_entry;
    std::uint32_t frames = 0;
    std::vector<Vst3MidiEvent> events;
    bool had_transport = false;
    Vst3Transport transport{};
    std::vector<ParamPoint> points;
    std::int32_t mode = -1;
    std::vector<std::pair<std::uint32_t, double>> set_params;
    std::vector<Vst3MidiEvent> midi_out;
    std::vector<std::uint8_t> sysex_out{0xF0, 0x01, 0xF7};
    int sysex_in = 0;
} g;
// Only its address matters: it gives create a non-null instance to return, and the fakes ignore
// the instance argument.
int g_instance_tag = 0;

// Serves both sample widths, telling them apart by the size of T. It writes no audio, and it saves
// the first output channel as it stood on entry, which is how a copy made before the call becomes
// visible.
template <class T>
bool fake_process(void*, const T* const* in, T* const* out, std::uint32_t in_count, std::uint32_t out_count,
                  std::uint32_t frames, const Vst3MidiEvent* events, std::uint32_t event_count,
                  const Vst3Transport* transport, const ParamPoint* points, std::uint32_t point_count,
                  std::int32_t mode) {
    ++g.calls;
    g.wide = sizeof(T) == 8;
    g.inputs.assign(in, in + in_count);
    g.outputs.assign(out, out + out_count);
    g.first_output_at_entry.clear();
    if (out_count > 0 && out[0] != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) g.first_output_at_entry.push_back(static_cast<float>(out[0][i]));
    }
    g.frames = frames;
    g.events.assign(events, events + event_count);
    g.had_transport = transport != nullptr;
    if (transport != nullptr) g.transport = *transport;
    g.points.assign(points, points + point_count);
    g.mode = mode;
    return true;
}

Vst3Callbacks fake_table() {
    Vst3Callbacks t{};
    t.create = [] { return static_cast<void*>(&g_instance_tag); };
    t.destroy = [](void*) {};
    t.process_f32 = &fake_process<float>;
    t.process_f64 = &fake_process<double>;
    // The factor of ten makes converted values easy to tell from normalized ones: 0.3 arrives as
    // 3.0.
    t.normalized_to_plain = [](void*, std::uint32_t, double v) { return v * 10.0; };
    t.set_param = [](void*, std::uint32_t id, double plain) { g.set_params.emplace_back(id, plain); };
    t.param_splits_block = [](void*, std::uint32_t id) { return id == kSplits; };
    t.sysex_input = [](void*, std::int32_t, std::uint8_t, const std::uint8_t*, std::uint32_t) { ++g.sysex_in; };
    // Two input buses of two channels and one output bus of two add up to the 4 and 2 in the
    // descriptor. Change them together.
    t.bus_channel_count = [](std::int32_t, bool output, std::uint32_t bus) -> std::uint32_t {
        return output ? (bus == 0 ? 2u : 0u) : (bus < 2 ? 2u : 0u);
    };
    t.midi_output_count = [](void*) { return static_cast<std::uint32_t>(g.midi_out.size()); };
    t.midi_output_get = [](void*, std::uint32_t i, Vst3MidiEvent* out) {
        if (i < g.midi_out.size()) *out = g.midi_out[i];
    };
    t.note_expression_output_count = [](void*) { return 1u; };
    t.note_expression_output_get = [](void*, std::uint32_t, std::uint32_t* type, std::int32_t* note, std::int32_t* offset,
                                      double* value, std::uint8_t* bus) {
        *type = 5;
        *note = 316;
        *offset = 12;
        *value = 0.5;
        *bus = 3;  // not an event output bus: reported on 0
    };
    t.sysex_output_count = [](void*) { return 2u; };
    t.sysex_output_get = [](void*, std::uint32_t i, std::int32_t* offset, std::uint8_t* bus, const std::uint8_t** data,
                            std::uint32_t* length) {
        *offset = 7;
        *bus = 0;
        *data = i == 0 ? g.sysex_out.data() : nullptr;  // the second has no bytes: not sent
        *length = static_cast<std::uint32_t>(g.sysex_out.size());
    };
    t.param_output_count = [](void*) { return 2u; };
    t.param_output_get = [](void*, std::uint32_t i, std::uint32_t* id, std::int32_t* offset, double* value) {
        *id = 40 + i;
        *offset = 3;
        *value = 0.25;
    };
    return t;
}

const std::uint8_t kInputAux[2] = {0, 1};
const std::uint8_t kOutputAux[1] = {0};
Vst3Descriptor fake_descriptor() {
    Vst3Descriptor d{};
    d.name = "Fake";
    d.vendor = "Fakes";
    d.url = "";
    d.version = "1";
    d.category = "Audio Module Class";
    d.subcategories = "Fx";
    d.input_channels = 4;
    d.output_channels = 2;
    d.audio_input_buses = 2;
    d.audio_output_buses = 1;
    d.input_aux_flags = kInputAux;
    d.output_aux_flags = kOutputAux;
    d.event_input_buses = 1;
    d.event_output_buses = 0;
    d.supports_f64 = 1;
    d.max_output_channels = 2;
    return d;
}

class Vst3ProcessSteps : public ::testing::Test {
protected:
    void SetUp() override {
        // Static storage keeps both addresses valid for as long as the registration may use them,
        // across all tests of the fixture.
        static const Vst3Descriptor descriptor = fake_descriptor();
        static const Vst3Callbacks table = fake_table();
        plarn_vst3_register(&descriptor, &table, nullptr, 0);
        g = Fake{};
        void* obj = nullptr;
        ASSERT_EQ(create_component(IAudioProcessor::iid.data(), &obj), kResultOk);
        processor = static_cast<IAudioProcessor*>(obj);
        // The 64 is the largest block announced here. The channel test later exceeds it on purpose
        // with 100 frames.
        ProcessSetup setup{0, 0, 64, 48000.0};
        ASSERT_EQ(processor->vtbl->setupProcessing(processor, &setup), kResultOk);
    }
    // GoogleTest runs this even when SetUp failed, hence the null check. The release must bring
    // the count to 0, showing that no reference leaked, and it comes before the table is
    // withdrawn.
    void TearDown() override {
        if (processor != nullptr) {
            EXPECT_EQ(vst3::release(processor), 0u);
        }
        plarn_vst3_register(nullptr, nullptr, nullptr, 0);
    }
    // Builds a 32-bit block from the given parts, and a part left out reaches process as a null
    // pointer. The mode is offline although the set-up passed 0, so a test can see that the
    // block's own mode is what the slot receives.
    tresult run(HostAudio<float>& audio, int32 frames, ParamChanges* changes = nullptr, EventList* events = nullptr,
                ProcessContext* context = nullptr, EventList* out = nullptr, ParamChanges* out_params = nullptr) {
        ProcessData data{};
        data.processMode = ProcessModes::kOffline;
        data.numSamples = frames;
        data.numInputs = audio.input_bus_count();
        data.numOutputs = audio.output_bus_count();
        data.inputs = audio.inputs();
        data.outputs = audio.outputs();
        data.inputParameterChanges = changes != nullptr ? changes->iface() : nullptr;
        data.inputEvents = events != nullptr ? events->iface() : nullptr;
        data.processContext = context;
        data.outputEvents = out != nullptr ? out->iface() : nullptr;
        data.outputParameterChanges = out_params != nullptr ? out_params->iface() : nullptr;
        return processor->vtbl->process(processor, &data);
    }
    IAudioProcessor* processor = nullptr;
};

TEST_F(Vst3ProcessSteps, PointsAndTheAtOnceRule) {
    ParamChanges changes;
    changes.add(kSplits, {{0, 0.1}, {10, 0.2}, {20, 0.3}});
    // The last point has the lowest offset, so the checks can tell list order from time order.
    changes.add(kPlain, {{5, 0.4}, {15, 0.5}, {-3, 0.6}});
    HostAudio<float> audio(64, {2, 2}, {2});
    ASSERT_EQ(run(audio, 64, &changes), kResultOk);
    ASSERT_EQ(g.points.size(), 6u);
    // Points arrive queue by queue rather than merged by time: indices 0 to 2 belong to kSplits
    // and 3 to 5 to kPlain.
    EXPECT_EQ(g.points[0].id, kSplits);
    EXPECT_EQ(g.points[2].sample_offset, 20);
    EXPECT_DOUBLE_EQ(g.points[2].value, 3.0);  // plain
    EXPECT_EQ(g.points[5].sample_offset, -3);  // as the host gave it
    // Only the parameter that does not split the block is applied at once.
    ASSERT_EQ(g.set_params.size(), 1u);
    EXPECT_EQ(g.set_params[0].first, kPlain);
    // The value applied is that of the queue's last entry, 0.6 times ten, and not that of the
    // latest offset, which would give 5.0.
    EXPECT_DOUBLE_EQ(g.set_params[0].second, 6.0);
    EXPECT_EQ(g.mode, ProcessModes::kOffline);
    EXPECT_FALSE(g.had_transport);

    // numSamples 0: both applied at once, the slot not called.
    g = Fake{};
    ASSERT_EQ(run(audio, 0, &changes), kResultOk);
    EXPECT_EQ(g.calls, 0);
    ASSERT_EQ(g.set_params.size(), 2u);
    // A flush likewise.
    g = Fake{};
    // Here the frame count is 64 but there are no buses, which alone is enough to make the block a
    // flush.
    HostAudio<float> none(64, {}, {});
    ASSERT_EQ(run(none, 64, &changes), kResultOk);
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(g.set_params.size(), 2u);

    // 512 points at most; a queue cut short is not applied at once.
    g = Fake{};
    ParamChanges many;
    std::vector<std::pair<int32, double>> points;
    // None of the three ids here is kSplits, so only the point limit can keep a parameter from
    // being applied at once.
    for (int32 i = 0; i < 600; ++i) points.emplace_back(i % 64, 0.5);
    many.add(kPlain, {{0, 0.1}});
    many.add(kPlain + 1, points);
    many.add(kPlain + 2, {{0, 0.9}});
    ASSERT_EQ(run(audio, 64, &many), kResultOk);
    // The first queue uses one place, the second gets 511 of its 600 points, and the third gets
    // none. Only the first is complete, so it alone is applied.
    EXPECT_EQ(g.points.size(), 512u);
    ASSERT_EQ(g.set_params.size(), 1u);
    EXPECT_EQ(g.set_params[0].first, kPlain);
}

TEST_F(Vst3ProcessSteps, ChannelWalkStandInsAndInPlaceCopy) {
    HostAudio<float> audio(64, {2, 2}, {2});
    // A ramp makes the copied samples recognizable by index; silence would look the same as an
    // output never written.
    for (std::size_t i = 0; i < 64; ++i) audio.in(0)[i] = static_cast<float>(i);
    // The sidechain bus has no pointer array: two null positions, then zeros.
    audio.inputs()[1].channelBuffers32 = nullptr;
    audio.set_out_pointer(1, nullptr);
    ASSERT_EQ(run(audio, 64), kResultOk);
    ASSERT_EQ(g.inputs.size(), 4u);
    ASSERT_EQ(g.outputs.size(), 2u);
    EXPECT_EQ(g.inputs[0], audio.in(0).data());
    EXPECT_NE(g.inputs[2], nullptr);
    EXPECT_EQ(g.inputs[2], g.inputs[3]);  // the one zero buffer
    // Index 63 is the last sample of the largest block, so the zeros reach its end.
    EXPECT_EQ(static_cast<const float*>(g.inputs[2])[63], 0.0f);
    EXPECT_EQ(g.outputs[0], audio.out(0).data());
    EXPECT_NE(g.outputs[1], nullptr);  // the scratch's second channel
    // The host's input was copied to its output before the slot ran.
    ASSERT_EQ(g.first_output_at_entry.size(), 64u);
    // The fake never writes to its outputs, so this 10.0 can only have come from the input ramp.
    EXPECT_EQ(g.first_output_at_entry[10], 10.0f);
    EXPECT_EQ(audio.outputs()[0].silenceFlags, 0u);

    // Too few buses: the rest of the negotiated channels read zeros.
    HostAudio<float> main_only(64, {2}, {2});
    ASSERT_EQ(run(main_only, 64), kResultOk);
    EXPECT_EQ(g.inputs.size(), 4u);

    // Longer than the set-up maximum: no stand-ins, nulls stay null.
    HostAudio<float> longer(100, {2, 2}, {2});
    // Channels are numbered across buses, so 2 is the first channel of the second input bus, the
    // same position as inputs[2] below.
    longer.set_in_pointer(2, nullptr);
    longer.set_out_pointer(1, nullptr);
    ASSERT_EQ(run(longer, 100), kResultOk);
    EXPECT_EQ(g.frames, 100u);
    EXPECT_EQ(g.inputs[2], nullptr);
    EXPECT_EQ(g.outputs[1], nullptr);
}

TEST_F(Vst3ProcessSteps, EventsTransportAndOutputs) {
    EventList events;
    const std::vector<std::uint8_t> body{0xF0, 0x7D, 0xF7};
    events.events.push_back(sysex(0, body));
    for (int32 i = 0; i < 300; ++i) events.events.push_back(note_on(i % 64, 0, 60, 0.5f, i));
    ProcessContext context = playing_context(48000.0, 960);
    // Each note_id is -1, so the ids expected below must be derived from channel and pitch.
    g.midi_out = {
        {0, 0x92, 60, 127, 0, -1, 0, 0.0},  // note-on, channel 2: note id 2 << 7 | 60
        {1, 0x81, 61, 0, 0, -1, 0, 0.0},
        {2, 0xB3, 7, 100, 0, -1, 0, 0.0},
        {3, 0xE0, 1, 64, 0, -1, 0, 0.0},
        {4, 0x00, 0, 0, 0, -1, 0, 0.0},  // status 0: skipped
        {5, 0xF8, 0, 0, 0, -1, 0, 0.0},  // no MIDI 1.0 channel message: skipped
    };
    EventList out;
    ParamChanges out_params;
    HostAudio<float> audio(64, {2, 2}, {2});
    ASSERT_EQ(run(audio, 64, nullptr, &events, &context, &out, &out_params), kResultOk);
    EXPECT_EQ(g.sysex_in, 1);
    EXPECT_EQ(g.events.size(), 256u);
    EXPECT_TRUE(g.had_transport);
    EXPECT_EQ(g.transport.playing, 1);
    EXPECT_EQ(g.transport.project_samples, 960.0);

    // Four channel messages, one expression and one SysEx, since the SysEx without bytes is
    // dropped. The kinds follow one another without sorting by time: the expression at offset 12
    // comes before the SysEx at 7.
    ASSERT_EQ(out.events.size(), 4u + 1u + 1u);
    const Event& on = out.events[0];
    EXPECT_EQ(on.type, Event::kNoteOnEvent);
    EXPECT_EQ(on.noteOn.channel, 2);
    EXPECT_EQ(on.noteOn.pitch, 60);
    // MIDI velocity 127 maps to full scale.
    EXPECT_EQ(on.noteOn.velocity, 1.0f);
    EXPECT_EQ(on.noteOn.noteId, 316);
    EXPECT_EQ(out.events[1].type, Event::kNoteOffEvent);
    // Channel 1 and pitch 61 give 128 + 61 = 189, the same formula as for note-ons, which lets a
    // note-off find its note.
    EXPECT_EQ(out.events[1].noteOff.noteId, (1 << 7) | 61);
    EXPECT_EQ(out.events[2].type, Event::kLegacyMIDICCOutEvent);
    EXPECT_EQ(out.events[2].midiCCOut.controlNumber, 7);
    EXPECT_EQ(out.events[2].midiCCOut.channel, 3);
    EXPECT_EQ(out.events[2].midiCCOut.value, 100);
    // Pitch bend has no controller number in MIDI, so VST3 assigns it 129. The two data bytes stay
    // separate, low part in value and high part in value2.
    EXPECT_EQ(out.events[3].midiCCOut.controlNumber, 129);
    EXPECT_EQ(out.events[3].midiCCOut.value, 1);
    EXPECT_EQ(out.events[3].midiCCOut.value2, 64);
    const Event& expression = out.events[4];
    EXPECT_EQ(expression.type, Event::kNoteExpressionValueEvent);
    EXPECT_EQ(expression.busIndex, 0);
    EXPECT_EQ(expression.sampleOffset, 12);
    EXPECT_EQ(expression.noteExpressionValue.typeId, 5u);
    EXPECT_EQ(expression.noteExpressionValue.noteId, 316);
    const Event& data = out.events[5];
    EXPECT_EQ(data.type, Event::kDataEvent);
    // The event carries the plug-in's own pointer rather than a copy, so g must not be reset
    // before this check.
    EXPECT_EQ(data.data.bytes, g.sysex_out.data());
    EXPECT_EQ(data.data.size, 3u);
    ASSERT_EQ(out_params.queues.size(), 2u);
    EXPECT_EQ(out_params.queues[1]->id, 41u);
    ASSERT_EQ(out_params.queues[1]->points.size(), 1u);
    // The value comes back as 0.25, without the factor of ten that input points get.
    EXPECT_EQ(out_params.queues[1]->points[0], (std::pair<int32, double>{3, 0.25}));

    // The 64-bit slot for a 64-bit set-up; a mismatched block is refused.
    ProcessSetup setup{0, 1, 64, 48000.0};
    ASSERT_EQ(processor->vtbl->setupProcessing(processor, &setup), kResultOk);
    // run leaves the sample size at its 32-bit default, which no longer matches the set-up.
    EXPECT_EQ(run(audio, 64), kResultFalse);
    HostAudio<double> wide(64, {2, 2}, {2});
    // Filled by hand because run accepts only float buffers.
    ProcessData d{};
    d.symbolicSampleSize = 1;
    d.numSamples = 64;
    d.numInputs = 2;
    d.numOutputs = 1;
    d.inputs = wide.inputs();
    d.outputs = wide.outputs();
    // Clears the calls of the earlier blocks, so the count of 1 below belongs to the double block
    // alone.
    g = Fake{};
    ASSERT_EQ(processor->vtbl->process(processor, &d), kResultOk);
    EXPECT_TRUE(g.wide);
    EXPECT_EQ(g.calls, 1);
}

}  // namespace
}  // namespace plarn::vst3::testing
