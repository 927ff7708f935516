/*
 * Builds the single heap object behind eight interface tables and carries host calls from it to
 * the plug-in's registered callbacks. A call arrives with a pointer to one table slot, from which
 * the object and its ComponentShared state are recovered, so the methods all see one instance, one
 * reference count and one set of buffers. Creation fills the slots, makes the plug-in instance and
 * enters it in the registry; the last release undoes this in reverse care. Restart requests take
 * their own path: flags merge into an atomic word, an eventfd wakes the host's run loop, and the
 * handler there passes them to the host.
 */
#include "plarn/vst3/vst3_component_object.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"
#include "plarn/vst3/vst3_plug_view.hpp"
#include "plarn/vst3/vst3_text.hpp"

namespace plarn::vst3 {

namespace {

// Both pointers are read afresh at each use and may be null, so callers test them first and fall
// back to a neutral answer or a refusal.
const Vst3Descriptor* descriptor() noexcept { return vst3_registered().descriptor; }
const Vst3Callbacks* callbacks() noexcept { return vst3_registered().callbacks; }

// Which of the eight tables `self` points at: the one whose address it holds.
std::size_t position_of(void* self) noexcept {
    // An interface pointer handed to the host is the address of a slot in `tables`, so the first
    // pointer-sized bytes at `self` are the address of the table itself.
    const void* table = nullptr;
    std::memcpy(&table, self, sizeof table);
    // The order here must match the kPos constants: component_of takes the returned index to step
    // back from the slot to the start of the object, and a swapped pair would give it the wrong
    // distance.
    static const void* const kTables[kTableCount] = {
        &kComponentVtbl,      &kAudioProcessorVtbl,      &kEditControllerVtbl, &kInfoListenerVtbl,
        &kMidiMappingVtbl,    &kContextRequirementsVtbl, &kUnitInfoVtbl,       &kNoteExpressionVtbl,
    };
    for (std::size_t p = 0; p < kTableCount; ++p) {
        if (kTables[p] == table) return p;
    }
    // A table that matches none of the entries is treated as the first one, the component's.
    return 0;
}

// ---- Restart delivery -----------------------------------------------------------

// Empties the eventfd (its counter), so the run loop stops reporting it readable.
void drain(int fd) noexcept {
    // An eventfd read yields exactly eight bytes, hence the 64-bit type. The first read resets the
    // counter and the next fails at once because the descriptor is non-blocking, which ends the
    // loop; on a blocking descriptor that second read would hang the run loop.
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

// `self` is the RestartHandler seen through a cast to IEventHandler, which works only while the
// table pointer is its first member. A successful query adds a reference that the run loop has to
// give back.
tresult handler_query(void* self, const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, Linux::IEventHandler::iid)) {
        static_cast<RestartHandler*>(self)->refs.fetch_add(1, std::memory_order_relaxed);
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
uint32 handler_add_ref(void* self) {
    return static_cast<RestartHandler*>(self)->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}
// Reaching zero frees nothing: the handler is embedded in ComponentShared and lives and dies with
// the component, so the count serves only the answers given to the host.
uint32 handler_release(void* self) {
    return static_cast<RestartHandler*>(self)->refs.fetch_sub(1, std::memory_order_relaxed) - 1;
}
// Drained before the flags are taken: a request arriving in between then finds the
// flags empty and signals again, so none waits without a signal.
void handler_on_fd(void* self, Linux::FileDescriptor fd) {
    ComponentShared* shared = static_cast<RestartHandler*>(self)->shared;
    if (shared == nullptr) return;
    // Only the component's own eventfd is drained, while delivery runs for whatever descriptor the
    // loop reports; with no flags pending it does nothing.
    if (fd == shared->restart_fd) drain(fd);
    deliver_restart_flags(*shared);
}

const Linux::IEventHandler::Vtbl kRestartHandlerVtbl{&handler_query, &handler_add_ref, &handler_release,
                                                     &handler_on_fd};

// Registers the eventfd on the first run loop that accepts it: the one `context`
// answers, else the one the factory kept. A refusing loop (a validator's answers
// kNotImplemented) is let go.
void register_restart(ComponentShared& s, FUnknown* context) noexcept {
    // Without an eventfd there is nothing to watch, and a component stays on one loop at a time,
    // so a repeated initialize leaves the existing registration alone.
    if (s.restart_fd < 0 || s.run_loop != nullptr) return;
    // Each filled slot owns one reference, the first from the query and the second from the
    // add_ref below, so the closing loop can treat both alike.
    Linux::IRunLoop* candidates[2] = {nullptr, nullptr};
    if (context != nullptr) {
        void* obj = nullptr;
        if (vst3::query_interface(context, Linux::IRunLoop::iid, &obj) == kResultOk && obj != nullptr) {
            candidates[0] = static_cast<Linux::IRunLoop*>(obj);
        }
    }
    // When the context answers with the very loop the factory kept, it is not entered twice, so a
    // loop that refused is not asked again.
    if (Linux::IRunLoop* kept = vst3_host_run_loop(); kept != nullptr && kept != candidates[0]) {
        (void)vst3::add_ref(kept);
        candidates[1] = kept;
    }
    // The loop runs over both slots even after one accepts, because the remaining candidate still
    // has a reference to give back.
    for (Linux::IRunLoop*& loop : candidates) {
        if (loop == nullptr) continue;
        if (s.run_loop == nullptr && loop->vtbl->registerEventHandler != nullptr &&
            loop->vtbl->registerEventHandler(loop, reinterpret_cast<Linux::IEventHandler*>(&s.restart_handler),
                                             s.restart_fd) == kResultOk) {
            s.run_loop = loop;  // keeps the reference
            continue;
        }
        (void)vst3::release(loop);
    }
}

// Undoes either kind of registration, from register_restart or restart_join_loop, and returns the
// reference taken there. Does nothing when no loop is held, so terminate followed by destruction
// is fine.
void unregister_restart(ComponentShared& s) noexcept {
    Linux::IRunLoop* loop = s.run_loop;
    if (loop == nullptr) return;
    // Cleared before calling out to the host, so a nested call into this function finds no loop
    // and cannot unregister or release it twice.
    s.run_loop = nullptr;
    s.restart_on_view = 0;
    if (loop->vtbl->unregisterEventHandler != nullptr) {
        (void)loop->vtbl->unregisterEventHandler(loop, reinterpret_cast<Linux::IEventHandler*>(&s.restart_handler));
    }
    (void)vst3::release(loop);
}

// ---- Shared state -----------------------------------------------------------------

void component_shared_init(ComponentShared& s) noexcept {
    const Vst3Descriptor* d = descriptor();
    // Starting totals from the descriptor; set_bus_arrangements replaces them once a layout has
    // been agreed.
    s.input_channels = d != nullptr ? d->input_channels : 0;
    s.output_channels = d != nullptr ? d->output_channels : 0;
    s.restart_handler.vtbl = &kRestartHandlerVtbl;
    // The handler keeps this address, so the shared state must stay where it is from here on.
    s.restart_handler.shared = &s;
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || cb->create == nullptr) return;
    s.instance = cb->create();
    // A null instance is how failure is reported: create_component checks for it and destroys the
    // half-built object.
    if (s.instance == nullptr) return;
    // The descriptor exists before the registry publishes the object, so the audio
    // thread's lookup sees it whole.
    s.restart_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    (void)Vst3InstanceRegistry::global().claim(s.instance, &s);
}

// Also runs on an object whose creation stopped halfway, so the steps test what they are about to
// let go. The plug-in instance goes last, after the host's handler, the registry entry, the run
// loop and the buffers.
void component_shared_release(ComponentShared& s) noexcept {
    if (s.handler != nullptr) {
        IComponentHandler* handler = s.handler;
        s.handler = nullptr;
        (void)vst3::release(handler);
    }
    // The instance leaves the registry before its eventfd closes, so a restart request that looks
    // it up afterwards finds no state and writes to no descriptor.
    if (s.instance != nullptr) Vst3InstanceRegistry::global().release(s.instance);
    // The run loop must stop watching the descriptor before it is closed, since the system may
    // hand the same number to an unrelated file.
    unregister_restart(s);
    if (s.restart_fd >= 0) {
        ::close(s.restart_fd);
        s.restart_fd = -1;
    }
    std::free(s.zero_buffer);
    std::free(s.scratch);
    s.zero_buffer = nullptr;
    s.scratch = nullptr;
    const Vst3Callbacks* cb = callbacks();
    if (s.instance != nullptr && cb != nullptr && cb->destroy != nullptr) cb->destroy(s.instance);
    s.instance = nullptr;
}

void destroy_component(Vst3Component* object) noexcept {
    component_shared_release(object->shared);
    // The memory came from calloc with placement new, so the destructor is called by hand and the
    // block goes back through free; `delete` would not match the allocation.
    object->~Vst3Component();
    std::free(object);
}

// ---- IComponent -------------------------------------------------------------------------

ComponentShared& component(void* self) noexcept { return shared_of(self, kPosComponent); }

// The context is used only to find a run loop. Failing to find one is no error: a loop can still
// be supplied later through restart_join_loop.
tresult initialize(void* self, FUnknown* context) {
    register_restart(component(self), context);
    return kResultOk;
}

// The host may let its run loop go after terminate; initialize registers again.
tresult terminate(void* self) {
    unregister_restart(component(self));
    return kResultOk;
}

// There is no separate controller class to name, because the component itself answers a query for
// IEditController.
tresult get_controller_class_id(void*, char*) { return kNotImplemented; }
tresult set_io_mode(void*, IoMode) { return kResultOk; }

// An unknown pair of media type and direction counts as having no buses, as does a missing
// descriptor.
int32 get_bus_count(void*, MediaType type, BusDirection dir) {
    const Vst3Descriptor* d = descriptor();
    if (d == nullptr) return 0;
    if (type == MediaTypes::kAudio && dir == BusDirections::kInput) return d->audio_input_buses;
    if (type == MediaTypes::kAudio && dir == BusDirections::kOutput) return d->audio_output_buses;
    if (type == MediaTypes::kEvent && dir == BusDirections::kInput) return d->event_input_buses;
    if (type == MediaTypes::kEvent && dir == BusDirections::kOutput) return d->event_output_buses;
    return 0;
}

// A lone bus keeps the plain name, several are numbered from one: with two buses and index 0,
// "Event In" becomes "Event In 1". `out` must have room for 128 UTF-16 units.
void event_bus_name(char16_t* out, const char* base, int32 buses, int32 index) noexcept {
    char text[32];
    if (buses == 1) {
        copy_text(text, sizeof text, base);
    } else {
        std::snprintf(text, sizeof text, "%s %d", base, static_cast<int>(index) + 1);
    }
    utf8_to_utf16(text, out, 128);
}

tresult get_bus_info(void* self, MediaType type, BusDirection dir, int32 index, BusInfo* info) {
    const Vst3Descriptor* d = descriptor();
    if (info == nullptr || d == nullptr) return kInvalidArgument;
    if (type == MediaTypes::kAudio && (dir == BusDirections::kInput || dir == BusDirections::kOutput)) {
        const bool output = dir == BusDirections::kOutput;
        const int32 buses = output ? d->audio_output_buses : d->audio_input_buses;
        // Checked before the struct is cleared, so a refused index leaves the host's data
        // untouched.
        if (index < 0 || index >= buses) return kInvalidArgument;
        // Hosts compare repeated answers byte for byte.
        std::memset(info, 0, sizeof *info);
        const Vst3Callbacks* cb = callbacks();
        const ComponentShared& s = component(self);
        info->mediaType = MediaTypes::kAudio;
        info->direction = dir;
        // The count follows the layout last agreed in set_bus_arrangements, so the same bus can
        // answer differently before and after a negotiation.
        info->channelCount = cb != nullptr && cb->bus_channel_count != nullptr
                                 ? static_cast<int32>(cb->bus_channel_count(s.layout_index, output,
                                                                            static_cast<std::uint32_t>(index)))
                                 : 0;
        const std::uint8_t* flags = output ? d->output_aux_flags : d->input_aux_flags;
        const bool aux = !output && flags != nullptr && flags[index] == 1;
        utf8_to_utf16(output ? "Output" : (aux ? "Sidechain" : "Input"), info->name, 128);
        info->busType = aux ? BusTypes::kAux : BusTypes::kMain;
        info->flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    if (type == MediaTypes::kEvent && (dir == BusDirections::kInput || dir == BusDirections::kOutput)) {
        const bool output = dir == BusDirections::kOutput;
        const int32 buses = output ? d->event_output_buses : d->event_input_buses;
        if (index < 0 || index >= buses) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        info->mediaType = MediaTypes::kEvent;
        info->direction = dir;
        info->channelCount = 16;
        event_bus_name(info->name, output ? "Event Out" : "Event In", buses, index);
        info->busType = BusTypes::kMain;
        info->flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult get_routing_info(void*, RoutingInfo*, RoutingInfo*) { return kNotImplemented; }
tresult activate_bus(void*, MediaType, BusDirection, int32, TBool) { return kResultOk; }

// The editor's deferred opening once the plug-in has state or has run.
void become_ready(ComponentShared& s) noexcept {
    s.ready = 1;
    if (s.deferred_parent != nullptr) {
        // Both fields are emptied before the view is opened, so if opening leads back here the
        // same editor is not opened a second time.
        void* parent = std::exchange(s.deferred_parent, nullptr);
        auto* view = static_cast<Vst3PlugView*>(std::exchange(s.deferred_view, nullptr));
        plug_view_open_deferred(view, parent);
    }
}

// Activation first lets a waiting editor open, then resets the plug-in with the values from
// setup_processing, and only then switches it on. Deactivation skips the first two steps. Without
// callbacks or an instance the call succeeds and does nothing.
tresult set_active(void* self, TBool state) {
    ComponentShared& s = component(self);
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr) return kResultOk;
    if (s.instance == nullptr) return kResultOk;
    const bool active = state != 0;
    if (active) {
        if (s.ready == 0) become_ready(s);
        if (cb->reset != nullptr) {
            cb->reset(s.instance, static_cast<std::uint32_t>(s.max_block), s.process_mode, s.sample_rate);
        }
    }
    if (cb->set_active != nullptr) cb->set_active(s.instance, active);
    return kResultOk;
}

// Gathers the whole stream in memory and calls load_state once, so the plug-in sees a complete
// block. A 5000-byte state typically arrives as 4096 bytes, then 904, then an empty read that ends
// the loop. An empty stream counts as success and leaves the plug-in's state as it is.
tresult set_state(void* self, IBStream* stream) {
    ComponentShared& s = component(self);
    const Vst3Callbacks* cb = callbacks();
    if (stream == nullptr || cb == nullptr || s.instance == nullptr) return kResultFalse;
    constexpr int32 kChunk = 4096;
    std::vector<std::uint8_t> bytes;
    tresult result = kResultOk;
    // Growing the vector can throw, and an exception must not travel through the host's call.
    try {
        std::uint8_t chunk[kChunk];
        for (;;) {
            int32 read = 0;
            // A count reported too high then appends zeros, never stale stack bytes.
            std::memset(chunk, 0, sizeof chunk);
            const tresult r = stream->vtbl->read(stream, chunk, kChunk, &read);
            // A stream may report more than it was asked for; only the chunk was read.
            const int32 got = std::clamp<int32>(read, 0, kChunk);
            // The plug-in takes at most 4 GiB - 1 bytes.
            if (bytes.size() + static_cast<std::size_t>(got) > 0xFFFFFFFFu) {
                result = kResultFalse;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
            // A failing status ends the loop just as an empty read does; bytes delivered along
            // with it have already been appended.
            if (r != kResultOk || got == 0) break;
        }
    } catch (...) {
        result = kResultFalse;  // out of memory: nothing is loaded
    }
    if (result == kResultOk && !bytes.empty()) {
        const bool loaded = cb->load_state != nullptr &&
                            cb->load_state(s.instance, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        result = loaded ? kResultOk : kResultFalse;
    }
    // Also after a failed load: a waiting editor opens either way.
    become_ready(s);
    return result;
}

// No bytes is a failure: a host would store an empty state and later restore it.
tresult get_state(void* self, IBStream* stream) {
    ComponentShared& s = component(self);
    const Vst3Callbacks* cb = callbacks();
    if (stream == nullptr || cb == nullptr || s.instance == nullptr || cb->save_state == nullptr) return kResultFalse;
    // The plug-in allocates this buffer, so it goes back through free_state and not through free,
    // on the failing paths as well.
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    cb->save_state(s.instance, &bytes, &length);
    if (bytes == nullptr || length == 0) {
        if (bytes != nullptr && cb->free_state != nullptr) cb->free_state(bytes);
        return kResultFalse;
    }
    tresult result = kResultFalse;
    // The stream's write takes a signed 32-bit count; a longer state would turn negative in the
    // cast, so it is refused before anything is written.
    if (length <= 0x7FFFFFFFu) {
        int32 written = 0;
        const tresult r = stream->vtbl->write(stream, bytes, static_cast<int32>(length), &written);
        // A short write is a failure too, since a truncated state could not be restored in full.
        result = r == kResultOk && written == static_cast<int32>(length) ? kResultOk : kResultFalse;
    }
    if (cb->free_state != nullptr) cb->free_state(bytes);
    return result;
}

// ---- IAudioProcessor (process: vst3_process.cpp) -------------------------------------

ComponentShared& processor(void* self) noexcept { return shared_of(self, kPosAudioProcessor); }

// Turns the host's speaker masks into channel counts per bus and lets the plug-in pick a layout
// index from them. Nothing in the shared state changes until a layout is accepted, so after a
// refusal the earlier one stays in force.
tresult set_bus_arrangements(void* self, SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                             int32 num_outs) {
    ComponentShared& s = processor(self);
    const Vst3Descriptor* d = descriptor();
    const Vst3Callbacks* cb = callbacks();
    if (d == nullptr || num_ins != d->audio_input_buses || num_outs != d->audio_output_buses) return kResultFalse;
    constexpr int32 kMaxBuses = 64;
    // The counts go into fixed arrays on the stack, so this bound has to hold before the loops
    // write to them.
    if (num_ins < 0 || num_outs < 0 || num_ins > kMaxBuses || num_outs > kMaxBuses) return kResultFalse;
    std::int32_t in_counts[kMaxBuses] = {};
    std::int32_t out_counts[kMaxBuses] = {};
    std::int64_t in_total = 0;
    std::int64_t out_total = 0;
    for (int32 i = 0; i < num_ins; ++i) {
        // One bit stands for one speaker, so the number of set bits is the number of channels: a
        // stereo mask 0b11 gives 2. A missing array is read as buses with no channels.
        in_counts[i] = inputs != nullptr ? std::popcount(inputs[i]) : 0;
        in_total += in_counts[i];
    }
    for (int32 i = 0; i < num_outs; ++i) {
        out_counts[i] = outputs != nullptr ? std::popcount(outputs[i]) : 0;
        out_total += out_counts[i];
    }
    if (cb == nullptr || cb->negotiate_layout == nullptr) return kResultFalse;
    const std::int32_t layout = cb->negotiate_layout(in_counts, static_cast<std::uint32_t>(num_ins), out_counts,
                                                     static_cast<std::uint32_t>(num_outs));
    // A negative index is the plug-in's refusal; zero is a valid layout.
    if (layout < 0) return kResultFalse;
    s.layout_index = layout;
    // These are totals across the buses: a stereo main input with a mono sidechain gives 3.
    s.input_channels = static_cast<std::int32_t>(in_total);
    s.output_channels = static_cast<std::int32_t>(out_total);
    return kResultOk;
}

// Any direction other than 0 is an output, for the bus count and the channel count
// alike, so the answer always matches getBusInfo's.
tresult get_bus_arrangement(void* self, BusDirection dir, int32 index, SpeakerArrangement* arrangement) {
    const ComponentShared& s = processor(self);
    if (index < 0 || arrangement == nullptr) return kInvalidArgument;
    const Vst3Descriptor* d = descriptor();
    if (d == nullptr) return kInvalidArgument;
    const bool output = dir != BusDirections::kInput;
    if (index >= (output ? d->audio_output_buses : d->audio_input_buses)) return kInvalidArgument;
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || cb->bus_channel_count == nullptr) return kInvalidArgument;
    const std::uint32_t n = cb->bus_channel_count(s.layout_index, output, static_cast<std::uint32_t>(index));
    // Zero channels have no arrangement to report, and the upper bound keeps the shift in the
    // default case within the 64-bit mask.
    if (n == 0 || n > 63) return kInvalidArgument;
    // Common counts get their named arrangement; others get the lowest n bits, so 3 channels give
    // (1 << 3) - 1 = 0b111. In either case the mask has n bits set, so passing it back to
    // set_bus_arrangements yields the same count.
    switch (n) {
        case 1: *arrangement = SpeakerArr::kMono; break;
        case 2: *arrangement = SpeakerArr::kStereo; break;
        case 4: *arrangement = SpeakerArr::k40Music; break;
        case 6: *arrangement = SpeakerArr::k51; break;
        case 8: *arrangement = SpeakerArr::k71Music; break;
        default: *arrangement = (SpeakerArrangement{1} << n) - 1; break;
    }
    return kResultOk;
}

// 32-bit samples are accepted unconditionally, 64-bit ones only when the descriptor declares
// support. setup_processing applies the same rule, so the two answers agree.
tresult can_process_sample_size(void*, int32 size) {
    if (size == SymbolicSampleSizes::kSample32) return kResultOk;
    const Vst3Descriptor* d = descriptor();
    if (size == SymbolicSampleSizes::kSample64 && d != nullptr && d->supports_f64 != 0) return kResultOk;
    return kResultFalse;
}

// Asks the plug-in each time instead of keeping a copy; zero stands for no latency when it cannot
// be asked.
uint32 get_latency_samples(void* self) {
    const ComponentShared& s = processor(self);
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || s.instance == nullptr || cb->latency == nullptr) return 0;
    return cb->latency(s.instance);
}

uint32 get_tail_samples(void* self) {
    const ComponentShared& s = processor(self);
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || s.instance == nullptr || cb->tail == nullptr) return 0;
    return cb->tail(s.instance);
}

// A non-positive block size would wrap every buffer size: refused, nothing stored.
tresult setup_processing(void* self, ProcessSetup* setup) {
    // Validation comes first and the four stored values follow together. set_active later hands
    // the block size, mode and rate to the plug-in's reset.
    ComponentShared& s = processor(self);
    if (setup == nullptr) return kInvalidArgument;
    const Vst3Descriptor* d = descriptor();
    const int32 size = setup->symbolicSampleSize;
    if (size != SymbolicSampleSizes::kSample32 && size != SymbolicSampleSizes::kSample64) return kResultFalse;
    if (size == SymbolicSampleSizes::kSample64 && (d == nullptr || d->supports_f64 == 0)) return kResultFalse;
    if (setup->maxSamplesPerBlock <= 0) return kInvalidArgument;
    s.sample_size = size;
    s.sample_rate = setup->sampleRate;
    s.max_block = setup->maxSamplesPerBlock;
    s.process_mode = setup->processMode;
    if (d == nullptr) return kResultOk;
    // Bytes for one channel of the largest block, sized for doubles so that either sample format
    // fits: 512 frames need 4096 bytes.
    const std::size_t stride = static_cast<std::size_t>(s.max_block) * sizeof(double);
    if (d->input_channels != 0) {
        // The old buffer is freed before the new one exists, so no processing call may still be
        // using it. calloc supplies the zeros that make it a channel of silence.
        std::free(s.zero_buffer);
        s.zero_buffer = std::calloc(stride, 1);
    }
    if (d->max_output_channels > 0) {
        std::free(s.scratch);
        // One stride for each output channel, capped at kMaxChannels: 2 channels of 512 frames
        // take 8192 bytes.
        const std::size_t channels = std::min<std::size_t>(static_cast<std::size_t>(d->max_output_channels), kMaxChannels);
        s.scratch = std::calloc(stride, channels);
    }
    return kResultOk;
}

tresult set_processing(void*, TBool) { return kResultOk; }

uint32 get_process_context_requirements(void*) {
    using R = IProcessContextRequirements;
    // A host may leave out context fields that were not asked for, so a field the processing code
    // comes to rely on has to be listed here as well.
    return R::kNeedContinousTimeSamples | R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedCycleMusic |
           R::kNeedSamplesToNextClock | R::kNeedTempo | R::kNeedTimeSignature | R::kNeedChord | R::kNeedFrameRate |
           R::kNeedTransportState;
}

tresult set_channel_context_infos(void*, IAttributeList*) { return kResultOk; }

}  // namespace

// ---- FUnknown (every table) ----------------------------------------------------------

tresult component_query_interface(void* self, const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    // This function sits in the tables of several interfaces, so `self` can be a different slot
    // from call to call; the table found there leads back to the one object.
    Vst3Component* object = component_of(self, position_of(self));
    // kTableCount is one past the last slot and serves as "not offered"; the conditional
    // interfaces below leave it in place when their condition fails.
    std::size_t position = kTableCount;
    // FUnknown is answered with the same slot whichever interface is asked, so a host can compare
    // two such pointers to tell whether they belong to one object.
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IPluginBase::iid) || uid_equal(iid, IComponent::iid)) {
        position = kPosComponent;
    } else if (uid_equal(iid, IAudioProcessor::iid)) {
        position = kPosAudioProcessor;
    } else if (uid_equal(iid, IEditController::iid)) {
        position = kPosEditController;
    } else if (uid_equal(iid, ChannelContext::IInfoListener::iid)) {
        position = kPosInfoListener;
    } else if (uid_equal(iid, IMidiMapping::iid)) {
        position = kPosMidiMapping;
    } else if (uid_equal(iid, IProcessContextRequirements::iid)) {
        position = kPosContextRequirements;
    } else if (uid_equal(iid, IUnitInfo::iid)) {
        // Units are offered only when there are at least two; with fewer, the host is told the
        // interface does not exist.
        if (unit_table().count >= 2) position = kPosUnitInfo;
    } else if (uid_equal(iid, INoteExpressionController::iid)) {
        const Vst3Descriptor* d = descriptor();
        // Note expression belongs to incoming notes, so a plug-in without an event input does not
        // offer it.
        if (d != nullptr && d->event_input_buses > 0) position = kPosNoteExpression;
    }
    if (position == kTableCount) {
        *obj = nullptr;
        return kNoInterface;
    }
    // Relaxed order is enough for adding, because the caller already holds a reference that keeps
    // the object alive.
    object->shared.refcount.fetch_add(1, std::memory_order_relaxed);
    *obj = &object->tables[position];
    return kResultOk;
}

uint32 component_add_ref(void* self) {
    ComponentShared& s = shared_of(self, position_of(self));
    return static_cast<uint32>(s.refcount.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32 component_release(void* self) {
    Vst3Component* object = component_of(self, position_of(self));
    // The acquire-release order makes writes by threads that released earlier visible to the one
    // that destroys the object. The new count is kept in a local because the object may be gone by
    // the return.
    const std::int32_t now = object->shared.refcount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) destroy_component(object);
    return static_cast<uint32>(now);
}

// ---- Tables --------------------------------------------------------------------------------

const IComponent::Vtbl kComponentVtbl{
    &component_query_interface, &component_add_ref, &component_release,    &initialize,         &terminate,
    &get_controller_class_id, &set_io_mode, &get_bus_count, &get_bus_info, &get_routing_info,
    &activate_bus,    &set_active,   &set_state,  &get_state,
};

// Entries are called by position, so their order must follow the Vtbl declaration. The first three
// are the shared reference functions, which work from whichever slot they are called through.
const IAudioProcessor::Vtbl kAudioProcessorVtbl{
    &component_query_interface, &component_add_ref, &component_release,          &set_bus_arrangements,
    &get_bus_arrangement,     &can_process_sample_size, &get_latency_samples, &setup_processing,
    &set_processing,          &component_process, &get_tail_samples,
};

const ChannelContext::IInfoListener::Vtbl kInfoListenerVtbl{&component_query_interface, &component_add_ref, &component_release,
                                                             &set_channel_context_infos};

const IProcessContextRequirements::Vtbl kContextRequirementsVtbl{&component_query_interface, &component_add_ref, &component_release,
                                                                  &get_process_context_requirements};


// ---- Creation ----------------------------------------------------------------------------------

tresult create_component(const char* iid, void** obj) noexcept {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    void* memory = std::calloc(1, sizeof(Vst3Component));
    if (memory == nullptr) return kResultFalse;
    auto* object = new (memory) Vst3Component{};
    // The slots must be filled before the query further down, which identifies the object by
    // reading the table address out of one of them.
    object->tables[kPosComponent] = &kComponentVtbl;
    object->tables[kPosAudioProcessor] = &kAudioProcessorVtbl;
    object->tables[kPosEditController] = &kEditControllerVtbl;
    object->tables[kPosInfoListener] = &kInfoListenerVtbl;
    object->tables[kPosMidiMapping] = &kMidiMappingVtbl;
    object->tables[kPosContextRequirements] = &kContextRequirementsVtbl;
    object->tables[kPosUnitInfo] = &kUnitInfoVtbl;
    object->tables[kPosNoteExpression] = &kNoteExpressionVtbl;
    component_shared_init(object->shared);
    if (object->shared.instance == nullptr) {
        destroy_component(object);
        return kResultFalse;
    }
    const tresult r = component_query_interface(&object->tables[kPosComponent], iid, obj);
    if (r != kResultOk) {
        // Destroyed directly rather than through component_release: the query failed, so no one
        // outside holds a pointer to the object.
        destroy_component(object);
        *obj = nullptr;
        return kNoInterface;
    }
    // The query's reference is the caller's; the creation reference goes.
    object->shared.refcount.fetch_sub(1, std::memory_order_acq_rel);
    return kResultOk;
}

// The second way onto a run loop, for a caller that already has one in hand. Returns true only if
// this call made the registration; a component that is already on a loop stays there.
bool restart_join_loop(ComponentShared& s, Linux::IRunLoop* loop) noexcept {
    if (loop == nullptr || s.restart_fd < 0 || s.run_loop != nullptr || loop->vtbl->registerEventHandler == nullptr) {
        return false;
    }
    if (loop->vtbl->registerEventHandler(loop, reinterpret_cast<Linux::IEventHandler*>(&s.restart_handler),
                                         s.restart_fd) != kResultOk) {
        return false;
    }
    (void)vst3::add_ref(loop);
    s.run_loop = loop;
    // Marks the registration as made here, which is what lets restart_leave_loop tell it from one
    // made by initialize.
    s.restart_on_view = 1;
    return true;
}

void restart_leave_loop(ComponentShared& s) noexcept {
    // A loop found during initialize is kept, so restarts still arrive after this call; it goes at
    // terminate or with the component.
    if (s.restart_on_view != 0) unregister_restart(s);
}

void deliver_restart_flags(ComponentShared& s) noexcept {
    // Taking and clearing in one atomic step means that a flag set at the same moment is either
    // part of this delivery or left for the next. The word is emptied even without a handler, so
    // the next request signals again.
    const std::uint32_t flags = s.pending_restart_flags.exchange(0, std::memory_order_acq_rel);
    if (flags != 0 && s.handler != nullptr) {
        (void)s.handler->vtbl->restartComponent(s.handler, static_cast<int32>(flags));
    }
}

// ---- Registry -------------------------------------------------------------------------------------

Vst3InstanceRegistry& Vst3InstanceRegistry::global() noexcept {
    // Never destroyed: an audio thread of a component a host leaks may still look up
    // during exit.
    static Vst3InstanceRegistry* registry = new Vst3InstanceRegistry();
    return *registry;
}

// ---- Wrapper-core entries ------------------------------------------------------------------------

// Only a request that brings flags to an empty word signals: the one signal wakes
// the delivery, which takes everything merged by then.
void plarn_vst3_request_restart(void* instance, std::uint32_t flags) noexcept {
    if (flags == 0) return;
    // An instance that is not in the registry, such as one already released, makes the request a
    // no-op.
    ComponentShared* s = Vst3InstanceRegistry::global().lookup(instance);
    if (s == nullptr) return;
    // Flags 2 and then 4 before a delivery: the first call sees 0 and signals, the second sees 2
    // and stays quiet, and the delivery takes 6. Without an eventfd the flags simply stay pending
    // until deliver_restart_flags is called.
    const std::uint32_t before = s->pending_restart_flags.fetch_or(flags, std::memory_order_acq_rel);
    if (before == 0 && s->restart_fd >= 0) {
        const std::uint64_t one = 1;
        // Non-blocking: a full counter (never in practice) already signals.
        (void)!::write(s->restart_fd, &one, sizeof one);
    }
}

}  // namespace plarn::vst3
