// What the component does on the host's render thread: Render, the parameter and
// MIDI queues, SysEx input and the render notifications. Nothing here allocates,
// locks or waits; every buffer was made by the factory or Initialize.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plarn/au/au_component.hpp"

#if defined(__APPLE__)
#include <pthread.h>
#else
#include <unistd.h>
#endif

namespace plarn::au {

namespace {

AuInstance* instance_of(void* self) noexcept { return static_cast<AuInstance*>(self); }

constexpr UInt32 kBytesPerSample = sizeof(float);

// An AudioBufferList of up to 32 mono buffers on the stack.
struct MonoList {
    // AudioBufferList itself declares room for one AudioBuffer, so the storage is the header up to
    // mBuffers plus kMaxChannels buffers. A pull must not ask for more than that.
    alignas(AudioBufferList) unsigned char storage[offsetof(AudioBufferList, mBuffers) +
                                                   sizeof(AudioBuffer) * kMaxChannels];
    AudioBufferList* list() noexcept { return reinterpret_cast<AudioBufferList*>(storage); }
    AudioBuffer* buffers() noexcept { return list()->mBuffers; }
};

// Fills `list` with n buffers over `targets`, pulls from the callback or else the
// connected unit (silence without either), and copies back what the source put
// behind pointers of its own. Answers the source's status.
OSStatus pull(const AURenderCallbackStruct& callback, const ConnectionSource& source, UInt32 bus,
              const AudioTimeStamp* time_stamp, UInt32 frames, float* const* targets, std::uint32_t n) noexcept {
    const std::size_t bytes = static_cast<std::size_t>(frames) * kBytesPerSample;
    // Without a source the targets must be zeroed: they still hold samples of the previous cycle,
    // outputs included, which would otherwise come back as input.
    if (callback.inputProc == nullptr && source.unit == nullptr) {
        for (std::uint32_t i = 0; i < n; ++i) std::memset(targets[i], 0, bytes);
        return noErr;
    }
    MonoList mono;
    AudioBufferList* list = mono.list();
    list->mNumberBuffers = n;
    AudioBuffer* buffers = mono.buffers();
    for (std::uint32_t i = 0; i < n; ++i) buffers[i] = AudioBuffer{1, static_cast<UInt32>(bytes), targets[i]};
    // The source gets flags of its own, so nothing it sets there reaches the host's flags.
    AudioUnitRenderActionFlags flags = 0;
    // A render callback wins over a connection when both are set.
    const OSStatus status = callback.inputProc != nullptr
                                ? callback.inputProc(callback.inputProcRefCon, &flags, time_stamp, bus, frames, list)
                                : AudioUnitRender(source.unit, &flags, time_stamp, source.output, frames, list);
    // The targets may be partly written by now. au_render gives up the cycle when this was the
    // main input and silences the buffers when it was the sidechain.
    if (status != noErr) return status;
    for (std::uint32_t i = 0; i < n; ++i) {
        const void* given = buffers[i].mData;
        // The source may write into the offered memory or swap mData for a pointer of its own, and
        // only the swap needs a copy. With 512 frames 2048 bytes are wanted: a source that reports
        // 1024 has those copied and the rest zeroed, and a null pointer gives full silence.
        if (given == targets[i]) continue;
        // The source's own buffer is read only as far as it says it reaches.
        const std::size_t available = given != nullptr ? std::min<std::size_t>(bytes, buffers[i].mDataByteSize) : 0;
        if (available > 0) std::memcpy(targets[i], given, available);
        if (available < bytes) std::memset(reinterpret_cast<unsigned char*>(targets[i]) + available, 0, bytes - available);
    }
    return noErr;
}

// Takes a snapshot of the listeners without a lock by reading the counter before and after the
// copy. au_add_render_notify and au_remove_render_notify make the counter odd while they change
// the list and even again when done. The procedures run from the snapshot, so one that adds or
// removes a listener does not disturb the loop.
void notify_render(AuInstance& au, AudioUnitRenderActionFlags* io_flags, AudioUnitRenderActionFlags flag,
                   const AudioTimeStamp* time_stamp, UInt32 bus, UInt32 frames, AudioBufferList* io_data) noexcept {
    struct Entry {
        AURenderCallback proc;
        void* ref_con;
    };
    Entry copy[kMaxRenderNotify];
    std::uint32_t n = 0;
    bool consistent = false;
    for (int attempt = 0; attempt < 4 && !consistent; ++attempt) {
        const std::uint32_t before = au.render_notify_seq.load(std::memory_order_acquire);
        // An odd counter means a change is in progress, so this attempt is spent without copying.
        if ((before & 1u) != 0) continue;
        // Acquire loads of what writers store with release: a value from a later
        // change makes the second read of the counter see that change too.
        n = std::min(au.render_notify_count.load(std::memory_order_acquire), kMaxRenderNotify);
        for (std::uint32_t i = 0; i < n; ++i) {
            copy[i] = Entry{au.render_notify[i].proc.load(std::memory_order_acquire),
                            au.render_notify[i].ref_con.load(std::memory_order_acquire)};
        }
        consistent = au.render_notify_seq.load(std::memory_order_relaxed) == before;
    }
    // After four attempts without a stable copy nobody is called for this phase, which keeps the
    // time spent on the render thread bounded.
    if (!consistent) return;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (copy[i].proc == nullptr) continue;
        // Each procedure gets its own flags; the host's stay as they are.
        AudioUnitRenderActionFlags flags = (io_flags != nullptr ? *io_flags : 0) | flag;
        (void)copy[i].proc(copy[i].ref_con, &flags, time_stamp, bus, frames, io_data);
    }
}

// Each host procedure is optional and may fail, in which case its fields keep their initial
// values. valid becomes 1 as soon as one source has answered, so it does not mean that every field
// was filled.
AuTransport host_transport(const AuInstance& au, const AudioTimeStamp* time_stamp) noexcept {
    AuTransport tr{};
    if (au.has_host_callbacks == 0) return tr;
    const HostCallbackInfo& h = au.host_callbacks;
    if (h.beatAndTempoProc != nullptr) {
        Float64 beat = 0.0, tempo = 0.0;
        if (h.beatAndTempoProc(h.hostUserData, &beat, &tempo) == noErr) {
            tr.position_beats = beat;
            tr.tempo = tempo;
            tr.valid = 1;
        }
    }
    if (h.musicalTimeLocationProc != nullptr) {
        UInt32 to_next_beat = 0, denominator = 0;
        Float32 numerator = 0.0f;
        Float64 downbeat = 0.0;
        if (h.musicalTimeLocationProc(h.hostUserData, &to_next_beat, &numerator, &denominator, &downbeat) == noErr) {
            // Truncated; a value outside the 32-bit range has no meaning as a signature.
            tr.time_sig_numerator =
                std::isfinite(numerator) && std::fabs(numerator) < 2.0e9f ? static_cast<std::int32_t>(numerator) : 0;
            tr.time_sig_denominator = denominator;
            tr.bar_start_beats = downbeat;
            tr.valid = 1;
        }
    }
    Boolean playing = 0, recording = 0, changed = 0, cycling = 0;
    Float64 sample = 0.0, cycle_start = 0.0, cycle_end = 0.0;
    // Starting from a failing status skips the copy below when the host offers neither transport
    // procedure.
    OSStatus state = -1;
    // The second form is preferred because it also reports recording. With the older one recording
    // stays 0.
    if (h.transportStateProc2 != nullptr) {
        state = h.transportStateProc2(h.hostUserData, &playing, &recording, &changed, &sample, &cycling, &cycle_start,
                                      &cycle_end);
    } else if (h.transportStateProc != nullptr) {
        state = h.transportStateProc(h.hostUserData, &playing, &changed, &sample, &cycling, &cycle_start, &cycle_end);
    }
    if (state == noErr) {
        tr.playing = playing != 0;
        tr.recording = recording != 0;
        tr.looping = cycling != 0;
        tr.position_samples = sample;
        tr.loop_start_beats = cycle_start;
        tr.loop_end_beats = cycle_end;
        tr.valid = 1;
    }
    // The sample position of the time stamp is the last resort, used when no host procedure
    // answered and the stamp's flag marks the field as filled in.
    if (tr.valid == 0 && time_stamp != nullptr && (time_stamp->mFlags & kAudioTimeStampSampleTimeValid) != 0) {
        tr.position_samples = time_stamp->mSampleTime;
        tr.valid = 1;
    }
    return tr;
}

// Keeps an event inside the current buffer: with 512 frames, offset 100 stays and 600 becomes 511.
// With 0 frames the answer is 0, because frames - 1 would wrap.
UInt64 output_time(std::uint32_t offset, UInt32 frames) noexcept {
    if (offset < frames) return offset;
    return frames > 0 ? frames - 1 : 0;
}

// Adds one message; a full list goes to the host and the message starts a new one.
// A message no empty list can hold (a packet list spans at most 64 KiB, a packet
// length is 16 bits) is skipped, and the loop goes on with the list as it is.
MIDIPacket* add_message(AuInstance& au, MIDIPacket* current, const AudioTimeStamp* time_stamp, UInt64 time,
                        ByteCount n, const Byte* data) noexcept {
    MIDIPacketList* list = au.packet_list;
    if (MIDIPacket* added = MIDIPacketListAdd(list, au.packet_list_size, current, time, n, data)) return added;
    // Sending an empty list would gain no room, so the message is dropped here and current stays
    // the place for the next one.
    if (list->numPackets == 0) return current;
    (void)au.midi_output.midiOutputCallback(au.midi_output.userData, time_stamp, 0, list);
    MIDIPacket* first = MIDIPacketListInit(list);
    // The old contents have been sent and the list restarted. If this add fails too, the list is
    // still empty and first is where the next message goes.
    if (MIDIPacket* added = MIDIPacketListAdd(list, au.packet_list_size, first, time, n, data)) return added;
    return first;
}

// Collects what the runtime has to send after process, short messages first and then SysEx, and
// hands it to the host in one list, or in several when one fills up. The count and get callbacks
// work in pairs, so a pair with either half absent counts as 0 messages.
void send_midi_output(AuInstance& au, const AuCallbacks& t, const AudioTimeStamp* time_stamp, UInt32 frames) noexcept {
    if (au.midi_output.midiOutputCallback == nullptr || au.packet_list == nullptr) return;
    const std::uint32_t a =
        t.midi_output_count != nullptr && t.midi_output_get != nullptr
            ? std::min(t.midi_output_count(au.runtime), kMaxMidiOutputs)
            : 0;
    const std::uint32_t b =
        t.sysex_output_count != nullptr && t.sysex_output_get != nullptr
            ? std::min(t.sysex_output_count(au.runtime), kMaxMidiOutputs)
            : 0;
    if (a == 0 && b == 0) return;
    MIDIPacketList* list = au.packet_list;
    MIDIPacket* current = MIDIPacketListInit(list);
    for (std::uint32_t i = 0; i < a && current != nullptr; ++i) {
        AuMidiOutput record{};
        t.midi_output_get(au.runtime, i, &record);
        const Byte bytes[3] = {record.status, record.data1, record.data2};
        // The mask matches status 0xC0 to 0xDF, program change and channel pressure, which carry
        // one data byte: 0xC5 gives 2 bytes in total, 0x90 gives 3.
        const ByteCount length = (record.status & 0xE0) == 0xC0 ? 2 : 3;
        current = add_message(au, current, time_stamp, output_time(record.sample_offset, frames), length, bytes);
    }
    for (std::uint32_t i = 0; i < b && current != nullptr; ++i) {
        std::uint32_t offset = 0;
        const std::uint8_t* body = nullptr;
        std::uint32_t length = 0;
        t.sysex_output_get(au.runtime, i, &offset, &body, &length);
        // A null body is accepted only with length 0, and that message goes out as the bare pair
        // 0xF0 0xF7.
        if (body == nullptr && length != 0) continue;
        // The body comes without its start and end bytes, so a 3-byte body needs 5. The sum is
        // made in 64 bits so that a length near the 32-bit maximum cannot wrap and pass the size
        // check below.
        const std::uint64_t framed = static_cast<std::uint64_t>(length) + 2;
        if (au.sysex_buffer == nullptr || framed > au.sysex_buffer_size) continue;
        au.sysex_buffer[0] = 0xF0;
        if (length != 0) std::memcpy(au.sysex_buffer + 1, body, length);
        au.sysex_buffer[length + 1] = 0xF7;
        // MIDIPacketListAdd copies the bytes into the list, so the one SysEx buffer can be
        // refilled for the next message at once.
        current = add_message(au, current, time_stamp, output_time(offset, frames), framed, au.sysex_buffer);
    }
    // Sends the remainder. Lists that filled up on the way were already sent by add_message.
    if (list->numPackets > 0) (void)au.midi_output.midiOutputCallback(au.midi_output.userData, time_stamp, 0, list);
}

// Claims one slot of a queue with compare-and-swap: the index written is always
// below the capacity, even with two threads filling the queue at once.
bool claim(std::atomic<std::uint32_t>& count, std::uint32_t capacity, std::uint32_t& index) noexcept {
    std::uint32_t seen = count.load(std::memory_order_acquire);
    while (seen < capacity) {
        // A failed exchange reloads seen with the current count, so the capacity is tested again
        // on the fresh value before the next attempt.
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            index = seen;
            return true;
        }
    }
    return false;
}

}  // namespace

std::uint64_t current_thread_id() noexcept {
#if defined(__APPLE__)
    std::uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return id;
#else
    return static_cast<std::uint64_t>(gettid());
#endif
}

// When the queue is full, the latest entry for the same parameter is overwritten, so the last
// value wins. A parameter with no entry there gets none, but au_schedule_parameters has by then
// already given its value to set_param.
void queue_param_event(AuInstance& au, std::uint32_t offset, std::uint32_t id, float value) noexcept {
    std::uint32_t index = 0;
    if (claim(au.param_count, kParamQueueSize, index)) {
        au.param_queue[index] = AuParamEvent{offset, id, value};
        return;
    }
    // The test comes before the decrement, so the unsigned index runs from the last slot down to 0
    // and the loop ends without using a wrapped value.
    for (std::uint32_t i = kParamQueueSize; i-- > 0;) {
        if (au.param_queue[i].id == id) {
            au.param_queue[i].sample_offset = offset;
            au.param_queue[i].value = value;
            return;
        }
    }
}

// Runs one render cycle: pull the main input and the sidechain into the instance's buffers, let
// the runtime process them in place together with the queued events, send its MIDI, then deliver
// the result to the host's buffer list. The render notifications bracket this work. Buffers 0 to m
// - 1 serve both main input and output, and the sidechain follows from m, so the pulls must come
// before process and the copy to the host after it.
OSStatus au_render(void* self, AudioUnitRenderActionFlags* io_flags, const AudioTimeStamp* time_stamp,
                   UInt32 output_bus, UInt32 frames, AudioBufferList* io_data) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    if (au->initialized == 0 || t == nullptr || t->process == nullptr || au->runtime == nullptr) {
        return kAudioUnitErr_Uninitialized;
    }
    // Stored before the frame checks, so a render refused for its size still updates it.
    // au_schedule_parameters records its thread in the same way.
    au->render_thread.store(current_thread_id(), std::memory_order_release);
    // Cleared on entry so that a silence mark left in the host's flags is not taken for a
    // statement about this cycle's output.
    if (io_flags != nullptr) *io_flags &= ~static_cast<AudioUnitRenderActionFlags>(kAudioUnitRenderAction_OutputIsSilence);
    // Both limits must hold, since the pulls and copies below write this many samples into each
    // buffer without checking again.
    if (frames > au->max_frames || frames > au->buffer_frames) return kAudioUnitErr_TooManyFramesToProcess;
    if (io_data == nullptr) return kAudioUnitErr_InvalidParameter;

    const std::uint32_t in = main_input_count(*au);
    const std::uint32_t out = au->output_format.mChannelsPerFrame;
    const std::uint32_t m = std::max(in, out);
    const std::uint32_t declared_sc = sidechain_declared();
    // The sidechain gets only the room the main channels leave. With 32 channels at most, m = 2
    // and 2 declared give 2, m = 31 and 2 declared give 1, and m = 32 gives 0. The sum is made in
    // 64 bits so that it cannot wrap.
    const std::uint32_t sc = static_cast<std::uint64_t>(m) + declared_sc <= kMaxChannels ? declared_sc
                             : m <= kMaxChannels                                       ? kMaxChannels - m
                                                                                      : 0;
    // Only what Initialize allocated is used; a format widened since needs a new one.
    if (static_cast<std::uint64_t>(m) + sc > au->buffer_count) return kAudioUnitErr_Uninitialized;

    notify_render(*au, io_flags, kAudioUnitRenderAction_PreRender, time_stamp, output_bus, frames, io_data);

    if (in > 0) {
        const OSStatus status =
            pull(au->input_callback, au->input_source, 0, time_stamp, frames, au->buffers, std::min(in, kMaxChannels));
        // Leaving here keeps the queue counts as they are, so the queued MIDI and parameter events
        // are still there for the next cycle.
        if (status != noErr) return status;
    }
    if (sc > 0) {
        // A failing sidechain does not stop the render. Its buffers are zeroed because the source
        // may have written part of them, and process still sees the same number of inputs.
        if (pull(au->sidechain_callback, au->sidechain_source, 1, time_stamp, frames, au->buffers + m, sc) != noErr) {
            for (std::uint32_t j = 0; j < sc; ++j) {
                std::memset(au->buffers[m + j], 0, static_cast<std::size_t>(frames) * kBytesPerSample);
            }
        }
    }

    AudioBuffer* host = io_data->mBuffers;
    const std::uint32_t host_count = std::min(io_data->mNumberBuffers, kMaxChannels);
    void* host_pointers[kMaxChannels]{};
    // The host's pointers are noted here, and the delivery step at the end decides from them
    // whether to copy.
    for (std::uint32_t b = 0; b < host_count; ++b) host_pointers[b] = host[b].mData;

    const float* inputs[kMaxChannels]{};
    float* outputs[kMaxChannels]{};
    std::uint32_t input_count = 0;
    for (; input_count < std::min(in, kMaxChannels); ++input_count) inputs[input_count] = au->buffers[input_count];
    if (in <= kMaxChannels - 1) {
        // The sidechain follows the main inputs directly in the array even when its buffers do
        // not. With in = 1, out = 2 and sc = 2, m is 2: the inputs are buffers 0, 2 and 3, and the
        // outputs are buffers 0 and 1.
        for (std::uint32_t j = 0; j < sc && input_count < kMaxChannels; ++j) inputs[input_count++] = au->buffers[m + j];
    }
    const std::uint32_t output_count = std::min(out, kMaxChannels);
    for (std::uint32_t b = 0; b < output_count; ++b) outputs[b] = au->buffers[b];

    const AuTransport transport = host_transport(*au, time_stamp);
    const std::uint32_t midi_count = std::min(au->midi_count.load(std::memory_order_acquire), kMidiQueueSize);
    const std::uint32_t param_count = std::min(au->param_count.load(std::memory_order_acquire), kParamQueueSize);
    // Offsets are brought into range only now, because the size of the buffer they land in was
    // unknown when they were queued.
    for (std::uint32_t i = 0; i < param_count; ++i) {
        au->param_queue[i].sample_offset = static_cast<std::uint32_t>(output_time(au->param_queue[i].sample_offset, frames));
    }
    // Input i and output i of the main channels point to the same memory, so the runtime's process
    // has to cope with in-place work.
    t->process(au->runtime, inputs, outputs, input_count, output_count, frames, au->midi_queue, midi_count, nullptr, 0,
               au->param_queue, param_count, &transport);
    // The queues are emptied only after process has returned, since it reads them directly and not
    // from a copy.
    au->midi_count.store(0, std::memory_order_release);
    au->param_count.store(0, std::memory_order_release);

    send_midi_output(*au, *t, time_stamp, frames);

    const auto bytes = static_cast<UInt32>(static_cast<std::size_t>(frames) * kBytesPerSample);
    for (std::uint32_t b = 0; b < output_count && b < host_count; ++b) {
        void* p = host_pointers[b];
        // A null pointer asks for the component's own memory, so the host is given the address of
        // the internal buffer, which the next cycle writes again. An equal pointer means the
        // samples are already in place. Host buffers beyond output_count are left untouched.
        if (p == nullptr) {
            host[b].mData = au->buffers[b];
        } else if (p != au->buffers[b]) {
            std::memcpy(p, au->buffers[b], bytes);
        }
        host[b].mDataByteSize = bytes;
    }

    // Comes after the delivery, so the listeners find the finished samples in io_data.
    notify_render(*au, io_flags, kAudioUnitRenderAction_PostRender, time_stamp, output_bus, frames, io_data);
    return noErr;
}

// Applies each event twice: set_param passes the value on right away, and the queue entry carries
// its offset to the next process call. Event types other than immediate and ramped are skipped
// without an error, and a count of 0 is accepted even with a null list.
OSStatus au_schedule_parameters(void* self, const AudioUnitParameterEvent* events, UInt32 count) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    if (t == nullptr || t->set_param == nullptr || au->runtime == nullptr) return kAudioUnitErr_Uninitialized;
    if (events == nullptr && count > 0) return kAudioUnitErr_InvalidParameter;
    au->render_thread.store(current_thread_id(), std::memory_order_release);
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.eventType == kParameterEvent_Immediate) {
            t->set_param(au->runtime, e.parameter, static_cast<double>(e.eventValues.immediate.value));
            queue_param_event(*au, e.eventValues.immediate.bufferOffset, e.parameter, e.eventValues.immediate.value);
        } else if (e.eventType == kParameterEvent_Ramped) {
            // A ramp becomes a step to its end value at its start; one that started
            // before this buffer starts at its first frame.
            const SInt32 start = e.eventValues.ramp.startBufferOffset;
            t->set_param(au->runtime, e.parameter, static_cast<double>(e.eventValues.ramp.endValue));
            // A start of -64 becomes offset 0. Without the test the cast would turn it into a huge
            // offset, which au_render would move to the last frame.
            queue_param_event(*au, start > 0 ? static_cast<std::uint32_t>(start) : 0, e.parameter,
                              e.eventValues.ramp.endValue);
        }
    }
    return noErr;
}

// Only queues the message; au_render passes it to process. The answer is noErr even when the queue
// is full and the message is dropped.
OSStatus au_midi_event(void* self, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    std::uint32_t index = 0;
    if (claim(au->midi_count, kMidiQueueSize, index)) {
        au->midi_queue[index] = AuMidiEvent{offset, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                                            static_cast<std::uint8_t>(data2), 0};
    }
    return noErr;
}

// Passes a message on without its framing bytes, each of which is optional: F0 7E 01 F7 arrives as
// 7E 01. An empty message, or one that is nothing but framing, is accepted and ignored. Unlike
// short messages it goes straight to the runtime and not through a queue here.
OSStatus au_sysex(void* self, const UInt8* data, UInt32 length) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const AuCallbacks* t = table();
    if (t == nullptr || t->sysex_input == nullptr || au->runtime == nullptr || data == nullptr || length == 0) {
        return noErr;
    }
    const UInt8* body = data;
    UInt32 n = length;
    if (body[0] == 0xF0) {
        ++body;
        --n;
    }
    // Must come before the end byte is looked at: for a lone 0xF0, n is 0 by now and n - 1 would
    // wrap.
    if (n == 0) return noErr;
    if (body[n - 1] == 0xF7) --n;
    if (n == 0) return noErr;
    t->sysex_input(au->runtime, 0, body, n);
    return noErr;
}

// Writers take turns through the mutex, while notify_render reads without it and relies on the
// counter. The same procedure with the same ref_con is stored once and adding it again succeeds,
// whereas another ref_con makes a separate entry.
OSStatus au_add_render_notify(void* self, AURenderCallback proc, void* ref_con) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    if (proc == nullptr) return kAudioUnitErr_InvalidParameter;
    const std::lock_guard<std::mutex> lock(au->render_notify_writers);
    const std::uint32_t n = au->render_notify_count.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (au->render_notify[i].proc.load(std::memory_order_relaxed) == proc &&
            au->render_notify[i].ref_con.load(std::memory_order_relaxed) == ref_con) {
            return noErr;
        }
    }
    // Checked before the counter is touched: every path that makes it odd must make it even again,
    // or notify_render would never find a stable list.
    if (n >= kMaxRenderNotify) return kAudio_MemFullError;
    au->render_notify_seq.fetch_add(1, std::memory_order_acq_rel);  // odd: changing
    au->render_notify[n].proc.store(proc, std::memory_order_release);
    au->render_notify[n].ref_con.store(ref_con, std::memory_order_release);
    au->render_notify_count.store(n + 1, std::memory_order_release);
    au->render_notify_seq.fetch_add(1, std::memory_order_release);
    return noErr;
}

// Removes the one entry that matches both procedure and ref_con. A pair that is not in the list is
// no error.
OSStatus au_remove_render_notify(void* self, AURenderCallback proc, void* ref_con) noexcept {
    AuInstance* au = instance_of(self);
    if (au == nullptr) return kAudio_ParamError;
    const std::lock_guard<std::mutex> lock(au->render_notify_writers);
    const std::uint32_t n = au->render_notify_count.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (au->render_notify[i].proc.load(std::memory_order_relaxed) != proc ||
            au->render_notify[i].ref_con.load(std::memory_order_relaxed) != ref_con) {
            continue;
        }
        au->render_notify_seq.fetch_add(1, std::memory_order_acq_rel);  // odd: changing
        // Later entries move down one place, so the listeners keep their order: removing B from A,
        // B, C leaves A, C with a count of 2. The last slot keeps its old value, which the lowered
        // count puts out of reach.
        for (std::uint32_t j = i; j + 1 < n; ++j) {
            au->render_notify[j].proc.store(au->render_notify[j + 1].proc.load(std::memory_order_relaxed),
                                            std::memory_order_release);
            au->render_notify[j].ref_con.store(au->render_notify[j + 1].ref_con.load(std::memory_order_relaxed),
                                               std::memory_order_release);
        }
        au->render_notify_count.store(n - 1, std::memory_order_release);
        au->render_notify_seq.fetch_add(1, std::memory_order_release);
        break;
    }
    return noErr;
}

}  // namespace plarn::au
