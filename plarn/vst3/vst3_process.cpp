// IAudioProcessor::process: one host block turned into the plain arrays of the
// process slots, and the plug-in's output events and parameter changes moved back
// into the host's lists. Every working array lives on this call's stack (32 + 32
// channel pointers, 512 points, 256 events), so a block allocates nothing; the zero
// buffer and the output scratch were made by setupProcessing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_events.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"

namespace plarn::vst3 {

namespace {

// A host's 0..1 value as a MIDI data byte: clamped first (NaN counts as 0), since a
// value outside the range would wrap in the byte.
std::uint8_t to_7bit(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 127;
    // Truncates: 0.5 gives 63.5 and so 63.
    return static_cast<std::uint8_t>(v * 127.0);
}

// A note-on whose velocity is above 0 stays a note-on: at least 1, never the 0 that
// means note-off.
std::uint8_t note_on_velocity(double v) noexcept {
    // 0.005 times 127 is 0.635, which truncates to 0 and is raised to 1; a velocity of exactly 0
    // stays 0.
    const std::uint8_t b = to_7bit(v);
    return b == 0 && v > 0.0 ? 1 : b;
}

std::uint8_t bus_byte(int32 bus) noexcept { return static_cast<std::uint8_t>(bus < 0 ? 0 : bus); }

template <class T>
T** bus_channels(const AudioBusBuffers& bus) noexcept {
    // The size of T picks which of the bus's two pointer arrays is read, so T must match the
    // block's sample size, which component_process has checked.
    if constexpr (sizeof(T) == sizeof(float)) {
        return reinterpret_cast<T**>(bus.channelBuffers32);
    } else {
        return reinterpret_cast<T**>(bus.channelBuffers64);
    }
}

// Steps 6-8 and 10: the channel walk, the stand-ins for missing channels, the
// in-place copy, and the slot call.
template <class T>
void run_block(ComponentShared& s, const Vst3Descriptor* d, const Vst3Callbacks& cb, const ProcessData& data,
               int32 num_in, int32 num_out, const Vst3MidiEvent* events, std::uint32_t event_count,
               const Vst3Transport* transport, const ParamPoint* points, std::uint32_t point_count) noexcept {
    // Buses are laid end to end in one flat list: a stereo bus followed by a mono one fills slots
    // 0, 1 and 2. Only the first in_count and out_count slots hold values, and channels past
    // kMaxChannels are dropped.
    const T* inputs[kMaxChannels];
    T* outputs[kMaxChannels];
    std::uint32_t in_count = 0;
    std::uint32_t out_count = 0;
    for (int32 b = 0; b < num_in && in_count < kMaxChannels; ++b) {
        const AudioBusBuffers& bus = data.inputs[b];
        T** channels = bus_channels<T>(bus);
        for (int32 c = 0; c < bus.numChannels && in_count < kMaxChannels; ++c) {
            inputs[in_count++] = channels != nullptr ? channels[c] : nullptr;
        }
    }
    for (int32 b = 0; b < num_out && out_count < kMaxChannels; ++b) {
        const AudioBusBuffers& bus = data.outputs[b];
        T** channels = bus_channels<T>(bus);
        for (int32 c = 0; c < bus.numChannels && out_count < kMaxChannels; ++c) {
            outputs[out_count++] = channels != nullptr ? channels[c] : nullptr;
        }
    }

    const int32 frames = data.numSamples;
    if (s.max_block >= frames) {
        if (s.input_channels > 0 && s.zero_buffer != nullptr) {
            const auto* zeros = static_cast<const T*>(s.zero_buffer);
            for (std::uint32_t p = 0; p < in_count; ++p) {
                if (inputs[p] == nullptr) inputs[p] = zeros;
            }
            // Channels the host did not list are filled up to the configured count: one channel
            // given of two configured leaves in_count at 2.
            const auto limit = std::min<std::uint32_t>(static_cast<std::uint32_t>(s.input_channels), kMaxChannels);
            while (in_count < limit) inputs[in_count++] = zeros;
        }
        if (s.output_channels > 0 && s.scratch != nullptr) {
            const std::uint32_t n =
                d != nullptr && d->max_output_channels > 0
                    ? std::min<std::uint32_t>(static_cast<std::uint32_t>(d->max_output_channels), kMaxChannels)
                    : 0;
            auto* base = static_cast<unsigned char*>(s.scratch);
            // The step is counted in doubles for either sample type, so one layout serves both: a
            // max_block of 512 gives 4096 bytes per channel.
            const std::size_t stride = static_cast<std::size_t>(s.max_block) * sizeof(double);
            // Each missing output gets its own scratch channel while there are enough, and the
            // last is shared after that. With n at 2, channel 0 gets the first, and channels 1 and
            // 5 both get the second.
            const auto spare = [&](std::uint32_t p) {
                return reinterpret_cast<T*>(base + (n > 0 ? std::min(p, n - 1) : 0u) * stride);
            };
            for (std::uint32_t p = 0; p < out_count; ++p) {
                if (outputs[p] == nullptr) outputs[p] = spare(p);
            }
            const auto limit = std::min<std::uint32_t>(static_cast<std::uint32_t>(s.output_channels), kMaxChannels);
            while (out_count < limit) {
                outputs[out_count] = spare(out_count);
                ++out_count;
            }
        }
    }

    const std::size_t bytes = static_cast<std::size_t>(frames) * sizeof(T);
    const std::uint32_t pairs = std::min(in_count, out_count);
    // Starts the outputs off with the input audio, so a plug-in that works in place finds it
    // there. A pair that shares one buffer needs no copy, and memmove allows for a pair that
    // partly overlaps. With 2 inputs and 4 outputs, only outputs 0 and 1 are written here.
    for (std::uint32_t p = 0; p < pairs; ++p) {
        if (inputs[p] != nullptr && outputs[p] != nullptr && inputs[p] != outputs[p]) {
            std::memmove(outputs[p], inputs[p], bytes);
        }
    }

    // Only the slot for the block's sample type is tried. If it is missing, the outputs keep the
    // copied input, so the audio passes through.
    if constexpr (sizeof(T) == sizeof(double)) {
        if (cb.process_f64 != nullptr) {
            (void)cb.process_f64(s.instance, inputs, outputs, in_count, out_count, static_cast<std::uint32_t>(frames),
                                 events, event_count, transport, points, point_count, data.processMode);
        }
    } else {
        if (cb.process_f32 != nullptr) {
            (void)cb.process_f32(s.instance, inputs, outputs, in_count, out_count, static_cast<std::uint32_t>(frames),
                                 events, event_count, transport, points, point_count, data.processMode);
        }
    }
}

int32 output_bus(std::uint8_t bus, const Vst3Descriptor* d) noexcept {
    // With one output bus, an event for bus 3 goes to bus 0; without a descriptor each event does.
    return d != nullptr && bus < d->event_output_buses ? bus : 0;
}

// Collects three kinds of output in turn: short MIDI messages, note expression and SysEx. A kind
// is left out unless both its count and its get slot exist. out must not be null;
// component_process checks that.
void send_outputs(ComponentShared& s, const Vst3Descriptor* d, const Vst3Callbacks& cb, IEventList* out) noexcept {
    if (cb.midi_output_count != nullptr && cb.midi_output_get != nullptr) {
        const std::uint32_t count = cb.midi_output_count(s.instance);
        for (std::uint32_t i = 0; i < count; ++i) {
            Vst3MidiEvent m{};
            cb.midi_output_get(s.instance, i, &m);
            // m starts as zeros, so a record the slot did not fill has status 0 and is skipped.
            if (m.status == 0) continue;
            Event e;
            // Clears the fields not set below as well, so the host does not read leftover stack
            // bytes from them.
            std::memset(&e, 0, sizeof e);
            e.busIndex = output_bus(m.bus, d);
            e.sampleOffset = m.sample_offset;
            const auto channel = static_cast<int16>(m.status & 0x0F);
            switch (m.status & 0xF0) {
                // The note id is made from channel and pitch, the same way for note-off and
                // note-on, so the host can pair the two: channel 2, pitch 60 gives 2 * 128 + 60 =
                // 316.
                case 0x80:
                    e.type = Event::kNoteOffEvent;
                    e.noteOff = NoteOffEvent{channel, m.data1, m.data2 / 127.0f, (channel << 7) | (m.data1 & 0x7F),
                                             0.0f};
                    break;
                case 0x90:
                    e.type = Event::kNoteOnEvent;
                    e.noteOn = NoteOnEvent{channel, m.data1, 0.0f, m.data2 / 127.0f, 0,
                                           (channel << 7) | (m.data1 & 0x7F)};
                    break;
                case 0xA0:
                    e.type = Event::kPolyPressureEvent;
                    e.polyPressure = PolyPressureEvent{channel, m.data1, m.data2 / 127.0f, -1};
                    break;
                case 0xB0:
                    e.type = Event::kLegacyMIDICCOutEvent;
                    e.midiCCOut = LegacyMIDICCOutEvent{m.data1, static_cast<int8>(channel),
                                                       static_cast<int8>(m.data2), 0};
                    break;
                case 0xC0:
                    e.type = Event::kLegacyMIDICCOutEvent;
                    // 130, 128 and 129 are the controller numbers that stand for program change,
                    // channel pressure and pitch bend. host_event_to_record maps them back the
                    // same way.
                    e.midiCCOut = LegacyMIDICCOutEvent{130, static_cast<int8>(channel), static_cast<int8>(m.data1), 0};
                    break;
                case 0xD0:
                    e.type = Event::kLegacyMIDICCOutEvent;
                    e.midiCCOut = LegacyMIDICCOutEvent{128, static_cast<int8>(channel), static_cast<int8>(m.data1), 0};
                    break;
                case 0xE0:
                    e.type = Event::kLegacyMIDICCOutEvent;
                    // Both halves of the bend travel as they are, low seven bits in value and high
                    // seven in value2, so the centre is 0 and 64.
                    e.midiCCOut = LegacyMIDICCOutEvent{129, static_cast<int8>(channel), static_cast<int8>(m.data1),
                                                       static_cast<int8>(m.data2)};
                    break;
                default:
                    continue;
            }
            (void)out->vtbl->addEvent(out, &e);
        }
    }
    if (cb.note_expression_output_count != nullptr && cb.note_expression_output_get != nullptr) {
        const std::uint32_t count = cb.note_expression_output_count(s.instance);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t type = 0;
            std::int32_t note_id = -1;
            std::int32_t offset = 0;
            double value = 0.0;
            std::uint8_t bus = 0;
            cb.note_expression_output_get(s.instance, i, &type, &note_id, &offset, &value, &bus);
            Event e;
            std::memset(&e, 0, sizeof e);
            e.busIndex = output_bus(bus, d);
            e.sampleOffset = offset;
            e.type = Event::kNoteExpressionValueEvent;
            e.noteExpressionValue = NoteExpressionValueEvent{type, note_id, value};
            (void)out->vtbl->addEvent(out, &e);
        }
    }
    if (cb.sysex_output_count != nullptr && cb.sysex_output_get != nullptr) {
        const std::uint32_t count = cb.sysex_output_count(s.instance);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::int32_t offset = 0;
            std::uint8_t bus = 0;
            const std::uint8_t* bytes = nullptr;
            std::uint32_t length = 0;
            cb.sysex_output_get(s.instance, i, &offset, &bus, &bytes, &length);
            if (bytes == nullptr || length == 0) continue;
            Event e;
            std::memset(&e, 0, sizeof e);
            e.busIndex = output_bus(bus, d);
            e.sampleOffset = offset;
            e.type = Event::kDataEvent;
            // Only the pointer is passed on, so the plug-in's bytes must stay in place while the
            // host reads the event.
            e.data = DataEvent{length, DataEvent::kMidiSysEx, bytes};
            (void)out->vtbl->addEvent(out, &e);
        }
    }
}

// Each point asks the host for its parameter's queue, so the plug-in may report points of several
// parameters in any mix. Values go out as the slot gives them, without a conversion like the one
// component_process makes on input.
void send_param_outputs(ComponentShared& s, const Vst3Callbacks& cb, IParameterChanges* changes) noexcept {
    if (cb.param_output_count == nullptr || cb.param_output_get == nullptr) return;
    const std::uint32_t count = cb.param_output_count(s.instance);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::int32_t offset = 0;
        double value = 0.0;
        cb.param_output_get(s.instance, i, &id, &offset, &value);
        int32 index = 0;
        IParamValueQueue* queue = changes->vtbl->addParameterData(changes, &id, &index);
        if (queue == nullptr) continue;
        int32 point = 0;
        (void)queue->vtbl->addPoint(queue, offset, value, &point);
    }
}

}  // namespace

// The result says whether m is a record to keep. m is overwritten either way: component_process
// passes the next free slot and moves on only for true, so a rejected event's slot is used again.
bool host_event_to_record(const Event& e, Vst3MidiEvent& m, const Vst3Callbacks& cb, void* instance) noexcept {
    m = Vst3MidiEvent{};
    m.sample_offset = e.sampleOffset;
    m.bus = bus_byte(e.busIndex);
    // -1 means no note id; only note-on, note-off and note expression replace it.
    m.note_id = -1;
    switch (e.type) {
        case Event::kNoteOnEvent:
            m.status = static_cast<std::uint8_t>(0x90 | (e.noteOn.channel & 0xF));
            m.data1 = static_cast<std::uint8_t>(e.noteOn.pitch & 0x7F);
            m.data2 = note_on_velocity(e.noteOn.velocity);
            m.note_id = e.noteOn.noteId;
            return true;
        case Event::kNoteOffEvent:
            m.status = static_cast<std::uint8_t>(0x80 | (e.noteOff.channel & 0xF));
            m.data1 = static_cast<std::uint8_t>(e.noteOff.pitch & 0x7F);
            m.data2 = to_7bit(e.noteOff.velocity);
            m.note_id = e.noteOff.noteId;
            return true;
        case Event::kPolyPressureEvent:
            m.status = static_cast<std::uint8_t>(0xA0 | (e.polyPressure.channel & 0xF));
            m.data1 = static_cast<std::uint8_t>(e.polyPressure.pitch & 0x7F);
            m.data2 = to_7bit(e.polyPressure.pressure);
            return true;
        case Event::kDataEvent:
            // SysEx does not fit the record, so it is handed to the plug-in here, before the
            // block's slot call, and no record is made.
            if (e.data.type == DataEvent::kMidiSysEx && e.data.bytes != nullptr && e.data.size != 0 &&
                cb.sysex_input != nullptr) {
                cb.sysex_input(instance, e.sampleOffset, m.bus, e.data.bytes, e.data.size);
            }
            return false;
        case Event::kNoteExpressionValueEvent: {
            const NoteExpressionValueEvent& x = e.noteExpressionValue;
            // A value that is not a number carries nothing to apply.
            if (x.typeId > 5 || !std::isfinite(x.value)) return false;
            // SysEx never becomes a record, which leaves 0xF0 free to mark note expression: data1
            // holds the type and value the amount.
            m.status = 0xF0;
            m.data1 = static_cast<std::uint8_t>(x.typeId);
            m.note_id = x.noteId;
            m.value = std::clamp(x.value, 0.0, 1.0);
            return true;
        }
        case Event::kLegacyMIDICCOutEvent: {
            const LegacyMIDICCOutEvent& c = e.midiCCOut;
            const auto channel = static_cast<std::uint8_t>(c.channel & 0xF);
            const auto value = static_cast<std::uint8_t>(c.value & 0x7F);
            const auto value2 = static_cast<std::uint8_t>(c.value2 & 0x7F);
            // Up to 127 is an ordinary controller number; 128 to 130 select other MIDI messages,
            // and higher ones are rejected. Program change and channel pressure have one data
            // byte, so value2 goes unused there.
            if (c.controlNumber <= 127) {
                m.status = static_cast<std::uint8_t>(0xB0 | channel);
                m.data1 = c.controlNumber;
                m.data2 = value;
            } else if (c.controlNumber == 128) {
                m.status = static_cast<std::uint8_t>(0xD0 | channel);
                m.data1 = value;
            } else if (c.controlNumber == 129) {
                m.status = static_cast<std::uint8_t>(0xE0 | channel);
                m.data1 = value;
                m.data2 = value2;
            } else if (c.controlNumber == 130) {
                m.status = static_cast<std::uint8_t>(0xC0 | channel);
                m.data1 = value;
            } else {
                return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// A timing field is read only when its state bit says the host filled it; otherwise a default
// stands in: 120 for tempo, 4/4 for the signature and 0 for positions. Only projectTimeSamples is
// taken without such a check.
void host_context_to_transport(const ProcessContext& c, Vst3Transport& t) noexcept {
    t = Vst3Transport{};
    t.playing = (c.state & ProcessContext::kPlaying) != 0 ? 1 : 0;
    t.recording = (c.state & ProcessContext::kRecording) != 0 ? 1 : 0;
    t.tempo = (c.state & ProcessContext::kTempoValid) != 0 ? c.tempo : 120.0;
    const bool sig = (c.state & ProcessContext::kTimeSigValid) != 0;
    t.numerator = sig ? c.timeSigNumerator : 4;
    t.denominator = sig ? c.timeSigDenominator : 4;
    t.project_samples = static_cast<double>(c.projectTimeSamples);
    t.project_quarters = (c.state & ProcessContext::kProjectTimeMusicValid) != 0 ? c.projectTimeMusic : 0.0;
    t.bar_position = (c.state & ProcessContext::kBarPositionValid) != 0 ? c.barPositionMusic : 0.0;
    const bool cycle = (c.state & ProcessContext::kCycleValid) != 0;
    t.cycle_start = cycle ? c.cycleStartMusic : 0.0;
    t.cycle_end = cycle ? c.cycleEndMusic : 0.0;
    t.cycle_active = (c.state & ProcessContext::kCycleActive) != 0 ? 1 : 0;
}

// Parameters are handled first, then transport, events, the audio slot, and last the outputs.
// Parameters come before the early return so that a call without audio still delivers them.
tresult component_process(void* self, ProcessData* data) {
    ComponentShared& s = shared_of(self, kPosAudioProcessor);
    const Vst3Registered& reg = vst3_registered();
    if (data == nullptr || reg.callbacks == nullptr || s.instance == nullptr) return kResultOk;
    // Otherwise the channel pointers would be read as the wrong sample type.
    if (data->symbolicSampleSize != s.sample_size) return kResultFalse;
    const Vst3Callbacks& cb = *reg.callbacks;
    const Vst3Descriptor* d = reg.descriptor;
    void* instance = s.instance;

    // A bus array the host left null holds no buses, whatever the count says.
    const int32 num_in = data->inputs != nullptr ? std::max<int32>(data->numInputs, 0) : 0;
    const int32 num_out = data->outputs != nullptr ? std::max<int32>(data->numOutputs, 0) : 0;
    // Our audio is never silent by a flag the host left set.
    for (int32 b = 0; b < num_out; ++b) data->outputs[b].silenceFlags = 0;

    // A component that has audio channels but is given no buses is only being sent parameters. One
    // that declares no audio at all has no buses to expect, so it is still processed.
    const bool flush = d != nullptr && (d->input_channels != 0 || d->output_channels != 0) && num_in == 0 &&
                       num_out == 0;
    const bool audio_block = data->numSamples > 0 && !flush;

    ParamPoint points[kMaxPoints];
    std::uint32_t point_count = 0;
    if (IParameterChanges* changes = data->inputParameterChanges) {
        const int32 queues = changes->vtbl->getParameterCount(changes);
        for (int32 q = 0; q < queues && point_count < kMaxPoints; ++q) {
            IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
            if (queue == nullptr) continue;
            const ParamID id = queue->vtbl->getParameterId(queue);
            const int32 count = queue->vtbl->getPointCount(queue);
            if (count <= 0) continue;
            for (int32 k = 0; k < count && point_count < kMaxPoints; ++k) {
                int32 offset = 0;
                double normalized = 0.0;
                if (queue->vtbl->getPoint(queue, k, &offset, &normalized) != kResultOk) continue;
                // A value that is not a number would poison the engine.
                if (!std::isfinite(normalized)) continue;
                const double plain = cb.normalized_to_plain != nullptr
                                         ? cb.normalized_to_plain(instance, id, normalized)
                                         : normalized;
                // Checked again, because the conversion may turn a finite value into one that is
                // not.
                if (!std::isfinite(plain)) continue;
                points[point_count++] = ParamPoint{id, offset, plain};
                // Each accepted point goes into the list, but only a queue's last one is also set
                // directly: of points at 0, 64 and 128, the third. In an audio block a parameter
                // that splits the block is left to the list, or it would reach its end value too
                // early. Without an audio block no slot call carries the list, so the last value
                // is set directly for that parameter too.
                if (k == count - 1 && cb.set_param != nullptr) {
                    const bool at_offset =
                        audio_block && cb.param_splits_block != nullptr && cb.param_splits_block(instance, id);
                    if (!at_offset) cb.set_param(instance, id, plain);
                }
            }
        }
    }

    Vst3Transport transport;
    // Stays null when the host sends no context; otherwise it points at this call's stack, so the
    // slot must not keep it.
    const Vst3Transport* transport_ptr = nullptr;
    if (data->processContext != nullptr) {
        host_context_to_transport(*data->processContext, transport);
        transport_ptr = &transport;
    }

    // A call without audio ends here, with its parameters set but no events read and no outputs
    // sent.
    if (data->numSamples <= 0 || flush) return kResultOk;

    Vst3MidiEvent events[kMaxEvents];
    std::uint32_t event_count = 0;
    if (IEventList* list = data->inputEvents) {
        const int32 count = list->vtbl->getEventCount(list);
        for (int32 i = 0; i < count && event_count < kMaxEvents; ++i) {
            Event e;
            std::memset(&e, 0, sizeof e);
            if (list->vtbl->getEvent(list, i, &e) != kResultOk) continue;
            if (host_event_to_record(e, events[event_count], cb, instance)) ++event_count;
        }
    }

    if (s.sample_size == SymbolicSampleSizes::kSample64) {
        run_block<double>(s, d, cb, *data, num_in, num_out, events, event_count, transport_ptr, points, point_count);
    } else {
        run_block<float>(s, d, cb, *data, num_in, num_out, events, event_count, transport_ptr, points, point_count);
    }

    // Read after the slot call, so what the plug-in produced in this block leaves with the same
    // block.
    if (data->outputEvents != nullptr) send_outputs(s, d, cb, data->outputEvents);
    if (data->outputParameterChanges != nullptr) send_param_outputs(s, cb, data->outputParameterChanges);
    return kResultOk;
}

}  // namespace plarn::vst3
