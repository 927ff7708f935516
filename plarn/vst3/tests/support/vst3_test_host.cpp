/*
 * Plays the VST3 host in tests: plain C++ objects with hand-filled function tables that a plug-in
 * can call as a run loop, host application, plug frame, component handler, stream, parameter list
 * or event list. The constructors set the table pointer, and the slot functions turn the void
 * pointer they get back into the object. A test sets switches on these objects to make the host
 * refuse, fail or misreport, and afterwards reads what the plug-in did. Plugin creates the
 * component and passes HostAudio buffers, parameter changes and events to it through one
 * ProcessData per block.
 */
#include "plarn/vst3/tests/vst3_test_host.hpp"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plarn::vst3::testing {

namespace {
// Unchecked cast: it holds as long as the interface pointer given to the plug-in is the address of
// the host object itself and T is its real type.
template <class T>
T* self_as(void* self) {
    return static_cast<T*>(self);
}
// For objects whose references are not counted. The slots that do count just change a number, so a
// release frees nothing here and the object must outlive the plug-in's use of it.
uint32 no_ref(void*) { return 1; }
}  // namespace

// ---- Run loop -----------------------------------------------------------------------

struct RunLoopSlots {
    // Success adds a reference that the caller has to release, so a test can compare refs before
    // and after to find one that was kept. An unknown id clears *obj.
    static tresult query(void* self, const char* iid, void** obj) {
        if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, Linux::IRunLoop::iid)) {
            ++self_as<HostRunLoop>(self)->refs;
            *obj = self;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static uint32 add(void* self) { return static_cast<uint32>(++self_as<HostRunLoop>(self)->refs); }
    static uint32 rel(void* self) { return static_cast<uint32>(--self_as<HostRunLoop>(self)->refs); }
    static tresult register_fd(void* self, Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
        auto* loop = self_as<HostRunLoop>(self);
        if (loop->refuse) return kNotImplemented;
        if (handler == nullptr || fd < 0) return kInvalidArgument;
        ++loop->fd_registrations;
        loop->fds_.push_back({handler, fd});
        return kResultOk;
    }
    static tresult unregister_fd(void* self, Linux::IEventHandler* handler) {
        auto* loop = self_as<HostRunLoop>(self);
        if (loop->refuse) return kNotImplemented;
        const auto before = loop->fds_.size();
        // One call drops all descriptors of the handler and counts as one: a handler with two
        // descriptors leaves fd_registrations at 2 and fd_unregistrations at 1. A handler that is
        // not registered is an error here, unlike in unregister_timer.
        std::erase_if(loop->fds_, [&](const HostRunLoop::Fd& f) { return f.handler == handler; });
        if (loop->fds_.size() == before) return kInvalidArgument;
        ++loop->fd_unregistrations;
        return kResultOk;
    }
    static tresult register_timer(void* self, Linux::ITimerHandler* handler, Linux::TimerInterval ms) {
        auto* loop = self_as<HostRunLoop>(self);
        if (loop->refuse) return kNotImplemented;
        if (handler == nullptr) return kInvalidArgument;
        const std::chrono::milliseconds interval(ms);
        loop->timers_.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
        return kResultOk;
    }
    static tresult unregister_timer(void* self, Linux::ITimerHandler* handler) {
        auto* loop = self_as<HostRunLoop>(self);
        if (loop->refuse) return kNotImplemented;
        std::erase_if(loop->timers_, [&](const HostRunLoop::Timer& t) { return t.handler == handler; });
        return kResultOk;
    }
};

// The order must be that of the Vtbl members. Slots of the same type, such as add and rel, would
// still compile when swapped.
const Linux::IRunLoop::Vtbl kRunLoopVtbl{&RunLoopSlots::query,       &RunLoopSlots::add,
                                         &RunLoopSlots::rel,         &RunLoopSlots::register_fd,
                                         &RunLoopSlots::unregister_fd, &RunLoopSlots::register_timer,
                                         &RunLoopSlots::unregister_timer};

HostRunLoop::HostRunLoop() : vtbl_(&kRunLoopVtbl) {}

// Runs one round of the loop on the calling thread, descriptors first and then timers, and returns
// how many handler calls it made. No handler runs between two calls of poll.
int HostRunLoop::poll(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    int wait = timeout_ms;
    const Clock::time_point now = Clock::now();
    for (const Timer& t : timers_) {
        // Sleep no longer than the nearest timer allows: with a timeout of 100 ms and a timer due
        // in 30 the wait is 30, and an overdue timer makes it 0.
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(t.next - now).count();
        wait = std::min<int>(wait, static_cast<int>(std::max<long long>(until, 0)));
    }
    std::vector<pollfd> set;
    // set and fds_ share their indexes. The copy below is taken before a handler runs, so copy[i]
    // still belongs to set[i] when handlers change the list.
    for (const Fd& f : fds_) set.push_back(pollfd{f.fd, POLLIN, 0});
    const int ready = ::poll(set.data(), set.size(), wait);
    int ran = 0;
    if (ready > 0) {
        // Handlers may unregister themselves: call from a copy.
        const std::vector<Fd> copy = fds_;
        for (std::size_t i = 0; i < set.size(); ++i) {
            if ((set[i].revents & POLLIN) == 0) continue;
            copy[i].handler->vtbl->onFDIsSet(copy[i].handler, copy[i].fd);
            ++ran;
        }
    }
    const Clock::time_point after = Clock::now();
    // Copied after the descriptor handlers ran, so a timer they removed is not called. onTimer may
    // change timers_ too, which is why the loop walks the copy.
    const std::vector<Timer> due = timers_;
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (due[i].next > after) continue;
        for (Timer& t : timers_) {
            // Set before the call and counted from now, not from the missed time, so lateness does
            // not pile up: a 10 ms timer that is 35 ms late runs once in this round. Matching by
            // handler finds the entry even if its index moved.
            if (t.handler == due[i].handler) t.next = after + t.interval;
        }
        due[i].handler->vtbl->onTimer(due[i].handler);
        ++ran;
    }
    return ran;
}

// ---- Host application -------------------------------------------------------------

namespace {
tresult app_query(void* self, const char* iid, void** obj) {
    auto* app = self_as<HostApplication>(self);
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IHostApplication::iid)) {
        *obj = self;
        return kResultOk;
    }
    // Without a loop the application denies having one, so a test can see how a plug-in copes.
    // With one, the pointer given out is the loop's own, and the reference is counted there.
    if (uid_equal(iid, Linux::IRunLoop::iid) && app->loop != nullptr) {
        return RunLoopSlots::query(app->loop, iid, obj);
    }
    *obj = nullptr;
    return kNoInterface;
}
tresult app_name(void*, TChar* out) {
    const char* name = "Parvolent test host";
    std::size_t i = 0;
    // Widens plain ASCII to TChar. The caller's buffer needs room for 20 of them, 19 characters
    // and the closing zero.
    for (; name[i] != 0; ++i) out[i] = static_cast<TChar>(name[i]);
    out[i] = 0;
    return kResultOk;
}
tresult app_create(void*, char*, char*, void** obj) {
    *obj = nullptr;
    return kNotImplemented;
}
const IHostApplication::Vtbl kAppVtbl{&app_query, &no_ref, &no_ref, &app_name, &app_create};
}  // namespace

HostApplication::HostApplication(HostRunLoop* l) : vtbl_(&kAppVtbl), loop(l) {}

// ---- Plug frame --------------------------------------------------------------------------

namespace {
tresult frame_query(void* self, const char* iid, void** obj) {
    auto* frame = self_as<HostFrame>(self);
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IPlugFrame::iid)) {
        ++frame->refs;
        *obj = self;
        return kResultOk;
    }
    if (uid_equal(iid, Linux::IRunLoop::iid) && frame->loop != nullptr) {
        return RunLoopSlots::query(frame->loop, iid, obj);
    }
    *obj = nullptr;
    return kNoInterface;
}
uint32 frame_add(void* self) { return static_cast<uint32>(++self_as<HostFrame>(self)->refs); }
uint32 frame_rel(void* self) { return static_cast<uint32>(--self_as<HostFrame>(self)->refs); }
tresult frame_resize(void* self, IPlugView* view, ViewRect* rect) {
    auto* frame = self_as<HostFrame>(self);
    if (rect == nullptr) return kInvalidArgument;
    // Noted before the callback and whatever the answer, so refused requests show up as well.
    // Nothing is resized here: a test that wants the view to follow does it in on_resize.
    frame->requests.push_back(*rect);
    if (frame->on_resize) frame->on_resize(view, rect);
    return frame->answer;
}
const IPlugFrame::Vtbl kFrameVtbl{&frame_query, &frame_add, &frame_rel, &frame_resize};
}  // namespace

HostFrame::HostFrame(HostRunLoop* l) : vtbl_(&kFrameVtbl), loop(l) {}

// ---- Component handler ----------------------------------------------------------------

struct HandlerSlots {
    static tresult query(void* self, const char* iid, void** obj) {
        if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IComponentHandler::iid)) {
            ++self_as<ComponentHandler>(self)->refs;
            *obj = self;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static uint32 add(void* self) { return static_cast<uint32>(++self_as<ComponentHandler>(self)->refs); }
    static uint32 rel(void* self) { return static_cast<uint32>(--self_as<ComponentHandler>(self)->refs); }
    // The thread id is stored with the call so that a test can check which thread the plug-in
    // reported from.
    static tresult begin(void* self, ParamID id) {
        self_as<ComponentHandler>(self)->record({ComponentHandler::Begin, id, 0.0, 0, std::this_thread::get_id()});
        return kResultOk;
    }
    static tresult perform(void* self, ParamID id, ParamValue v) {
        auto* h = self_as<ComponentHandler>(self);
        h->record({ComponentHandler::Perform, id, v, 0, std::this_thread::get_id()});
        // Runs after record has let go of the mutex, so the callback may use calls() or clear()
        // without a deadlock.
        if (h->on_perform) h->on_perform(id, v);
        return kResultOk;
    }
    static tresult end(void* self, ParamID id) {
        self_as<ComponentHandler>(self)->record({ComponentHandler::End, id, 0.0, 0, std::this_thread::get_id()});
        return kResultOk;
    }
    static tresult restart(void* self, int32 flags) {
        self_as<ComponentHandler>(self)->record({ComponentHandler::Restart, 0, 0.0, flags, std::this_thread::get_id()});
        return kResultOk;
    }
};

const IComponentHandler::Vtbl kHandlerVtbl{&HandlerSlots::query,   &HandlerSlots::add,     &HandlerSlots::rel,
                                           &HandlerSlots::begin,   &HandlerSlots::perform, &HandlerSlots::end,
                                           &HandlerSlots::restart};

ComponentHandler::ComponentHandler() : vtbl_(&kHandlerVtbl) {}

// The plug-in may report from one thread while the test reads on another, so calls_ is touched
// under the mutex.
void ComponentHandler::record(Call call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<ComponentHandler::Call> ComponentHandler::calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<ComponentHandler::Call> ComponentHandler::restarts() const {
    std::vector<Call> out;
    // calls() takes the lock and returns a copy. Holding the lock here as well would deadlock, as
    // std::mutex is not recursive.
    for (const Call& c : calls()) {
        if (c.op == Restart) out.push_back(c);
    }
    return out;
}

void ComponentHandler::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// ---- Stream -------------------------------------------------------------------------------

struct StreamSlots {
    static tresult query(void* self, const char* iid, void** obj) {
        if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IBStream::iid)) {
            ++self_as<MemoryStream>(self)->refs;
            *obj = self;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static uint32 add(void* self) { return static_cast<uint32>(++self_as<MemoryStream>(self)->refs); }
    static uint32 rel(void* self) { return static_cast<uint32>(--self_as<MemoryStream>(self)->refs); }
    // Gives out the smallest of the size asked for, max_read and what is left. With 10 bytes
    // stored, pos 0 and max_read 4, a request for 8 yields 4 and kResultOk, so the plug-in has to
    // ask again for the rest.
    static tresult read(void* self, void* buffer, int32 bytes, int32* bytes_read) {
        auto* s = self_as<MemoryStream>(self);
        ++s->reads;
        if (bytes_read != nullptr) *bytes_read = 0;
        if (bytes < 0) return kInvalidArgument;
        std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(bytes), static_cast<std::size_t>(s->max_read),
                                               s->data.size() - s->pos});
        bool fail = false;
        // fail_read_at is a stream offset, with SIZE_MAX meaning none. At pos 4 with n = 4 and a
        // failure at 6, two bytes are still copied and pos moves to 6, then fail_result is
        // returned. A read that ends exactly at 6 fails too.
        if (s->fail_read_at != SIZE_MAX && s->pos + n >= s->fail_read_at) {
            n = s->fail_read_at > s->pos ? s->fail_read_at - s->pos : 0;
            fail = true;
        }
        if (n > 0) std::memcpy(buffer, s->data.data() + s->pos, n);
        s->pos += n;
        // over_report falsifies just the count told to the plug-in; the bytes copied and pos stay
        // true.
        if (bytes_read != nullptr) *bytes_read = static_cast<int32>(n) + (n > 0 ? s->over_report : 0);
        if (fail) return s->fail_result;
        // Lets a test pick how the end of the data looks: kResultFalse, or kResultOk with zero
        // bytes.
        if (n == 0 && s->end_answers_false) return kResultFalse;
        return kResultOk;
    }
    static tresult write(void* self, void* buffer, int32 bytes, int32* written) {
        auto* s = self_as<MemoryStream>(self);
        if (written != nullptr) *written = 0;
        if (s->fail_writes) return kResultFalse;
        if (bytes < 0) return kInvalidArgument;
        // short_write cuts off the tail: set to 3, a 10-byte write stores 7, reports 7 and returns
        // kResultOk, so the count alone reveals it. A cut larger than the write stores nothing.
        const int32 n = std::max<int32>(bytes - s->short_write, 0);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        s->data.insert(s->data.end(), p, p + n);
        if (written != nullptr) *written = n;
        return kResultOk;
    }
    static tresult seek(void* self, int64 position, int32 mode, int64* result) {
        auto* s = self_as<MemoryStream>(self);
        int64 base = mode == IBStream::kIBSeekCur ? static_cast<int64>(s->pos)
                     : mode == IBStream::kIBSeekEnd ? static_cast<int64>(s->data.size())
                                                    : 0;
        const int64 target = base + position;
        // The end itself is a valid target, anything beyond is refused with pos unchanged: 10
        // bytes, kIBSeekEnd and -4 give 6. read subtracts pos from the size in unsigned
        // arithmetic, so pos must not pass the end.
        if (target < 0 || target > static_cast<int64>(s->data.size())) return kResultFalse;
        s->pos = static_cast<std::size_t>(target);
        if (result != nullptr) *result = target;
        return kResultOk;
    }
    static tresult tell(void* self, int64* position) {
        if (position != nullptr) *position = static_cast<int64>(self_as<MemoryStream>(self)->pos);
        return kResultOk;
    }
};

const IBStream::Vtbl kStreamVtbl{&StreamSlots::query, &StreamSlots::add,  &StreamSlots::rel, &StreamSlots::read,
                                 &StreamSlots::write, &StreamSlots::seek, &StreamSlots::tell};

MemoryStream::MemoryStream() : vtbl_(&kStreamVtbl) {}
MemoryStream::MemoryStream(std::vector<std::uint8_t> bytes) : vtbl_(&kStreamVtbl), data(std::move(bytes)) {}

// ---- Parameter changes ---------------------------------------------------------------------

struct QueueSlots {
    static tresult query(void* self, const char*, void** obj) {
        *obj = self;
        return kResultOk;
    }
    static ParamID id(void* self) { return self_as<ParamQueue>(self)->id; }
    static int32 count(void* self) { return static_cast<int32>(self_as<ParamQueue>(self)->points.size()); }
    static tresult get(void* self, int32 index, int32* offset, ParamValue* value) {
        auto* q = self_as<ParamQueue>(self);
        if (index < 0 || static_cast<std::size_t>(index) >= q->points.size()) return kInvalidArgument;
        // offset and value stay untouched for an index marked unreadable, so the plug-in has to
        // look at the result before it uses them.
        if (std::find(q->unreadable.begin(), q->unreadable.end(), index) != q->unreadable.end()) return kResultFalse;
        *offset = q->points[static_cast<std::size_t>(index)].first;
        *value = q->points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    static tresult add(void* self, int32 offset, ParamValue value, int32* index) {
        auto* q = self_as<ParamQueue>(self);
        q->points.emplace_back(offset, value);
        if (index != nullptr) *index = static_cast<int32>(q->points.size()) - 1;
        return kResultOk;
    }
};

const IParamValueQueue::Vtbl kQueueVtbl{&QueueSlots::query, &no_ref, &no_ref, &QueueSlots::id,
                                        &QueueSlots::count, &QueueSlots::get, &QueueSlots::add};

ParamQueue::ParamQueue(ParamID i) : vtbl_(&kQueueVtbl), id(i) {}

struct ChangesSlots {
    static tresult query(void* self, const char*, void** obj) {
        *obj = self;
        return kResultOk;
    }
    static int32 count(void* self) {
        auto* c = self_as<ParamChanges>(self);
        // A reported_count of 0 or more replaces the true size. With 5 reported and 2 queues, get
        // returns null for indexes 2 to 4.
        return c->reported_count >= 0 ? c->reported_count : static_cast<int32>(c->queues.size());
    }
    static IParamValueQueue* get(void* self, int32 index) {
        auto* c = self_as<ParamChanges>(self);
        if (c->null_queues || index < 0 || static_cast<std::size_t>(index) >= c->queues.size()) return nullptr;
        return c->queues[static_cast<std::size_t>(index)]->iface();
    }
    static IParamValueQueue* add(void* self, const ParamID* id, int32* index) {
        auto* c = self_as<ParamChanges>(self);
        // The plug-in's way in: an id that has a queue gets the same one back, so its points stay
        // together. ParamChanges::add makes a new queue even for a repeated id.
        for (std::size_t i = 0; i < c->queues.size(); ++i) {
            if (c->queues[i]->id == *id) {
                if (index != nullptr) *index = static_cast<int32>(i);
                return c->queues[i]->iface();
            }
        }
        ParamQueue& q = c->add(*id);
        if (index != nullptr) *index = static_cast<int32>(c->queues.size()) - 1;
        return q.iface();
    }
};

const IParameterChanges::Vtbl kChangesVtbl{&ChangesSlots::query, &no_ref, &no_ref, &ChangesSlots::count,
                                           &ChangesSlots::get, &ChangesSlots::add};

ParamChanges::ParamChanges() : vtbl_(&kChangesVtbl) {}

ParamQueue& ParamChanges::add(ParamID id) {
    // Queues are held by pointer, so the reference returned here and the interface pointers given
    // to the plug-in stay good when the vector grows.
    queues.push_back(std::make_unique<ParamQueue>(id));
    return *queues.back();
}

ParamQueue& ParamChanges::add(ParamID id, std::vector<std::pair<int32, double>> points) {
    ParamQueue& q = add(id);
    q.points = std::move(points);
    return q;
}

// The first queue wins when an id occurs twice; null means that the id has no queue.
const ParamQueue* ParamChanges::find(ParamID id) const {
    for (const auto& q : queues) {
        if (q->id == id) return q.get();
    }
    return nullptr;
}

// ---- Event lists ------------------------------------------------------------------------------

struct EventSlots {
    static tresult query(void* self, const char*, void** obj) {
        *obj = self;
        return kResultOk;
    }
    static int32 count(void* self) {
        auto* l = self_as<EventList>(self);
        // The same override as for parameter queues, but an index past the real end answers
        // kInvalidArgument.
        return l->reported_count >= 0 ? l->reported_count : static_cast<int32>(l->events.size());
    }
    static tresult get(void* self, int32 index, Event* out) {
        auto* l = self_as<EventList>(self);
        if (index < 0 || static_cast<std::size_t>(index) >= l->events.size()) return kInvalidArgument;
        if (std::find(l->unreadable.begin(), l->unreadable.end(), index) != l->unreadable.end()) return kResultFalse;
        *out = l->events[static_cast<std::size_t>(index)];
        return kResultOk;
    }
    static tresult add(void* self, Event* e) {
        self_as<EventList>(self)->events.push_back(*e);
        return kResultOk;
    }
};

const IEventList::Vtbl kEventVtbl{&EventSlots::query, &no_ref, &no_ref, &EventSlots::count, &EventSlots::get,
                                  &EventSlots::add};

EventList::EventList() : vtbl_(&kEventVtbl) {}

namespace {
Event blank(int32 offset, uint16 type) {
    Event e;
    // Zeroes the whole event including its union, so fields that the builders leave out have known
    // values.
    std::memset(&e, 0, sizeof e);
    e.sampleOffset = offset;
    e.type = type;
    return e;
}
}  // namespace

Event note_on(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id) {
    Event e = blank(offset, Event::kNoteOnEvent);
    e.noteOn = NoteOnEvent{channel, pitch, 0.0f, velocity, 0, note_id};
    return e;
}

Event note_off(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id) {
    Event e = blank(offset, Event::kNoteOffEvent);
    // Fields are given by position, and the order is not that of NoteOnEvent: here the note id
    // comes before the tuning.
    e.noteOff = NoteOffEvent{channel, pitch, velocity, note_id, 0.0f};
    return e;
}

// The bytes must outlive the block: keep `bytes` alive.
Event sysex(int32 offset, const std::vector<std::uint8_t>& bytes) {
    Event e = blank(offset, Event::kDataEvent);
    e.data = DataEvent{static_cast<uint32>(bytes.size()), DataEvent::kMidiSysEx, bytes.data()};
    return e;
}

Event note_expression(int32 offset, NoteExpressionTypeID type, int32 note_id, double value) {
    Event e = blank(offset, Event::kNoteExpressionValueEvent);
    e.noteExpressionValue = NoteExpressionValueEvent{type, note_id, value};
    return e;
}

Event legacy_cc(int32 offset, std::uint8_t number, int8 channel, int8 value, int8 value2) {
    Event e = blank(offset, Event::kLegacyMIDICCOutEvent);
    e.midiCCOut = LegacyMIDICCOutEvent{number, channel, value, value2};
    return e;
}

// ---- Audio ----------------------------------------------------------------------------------------

template <class T>
HostAudio<T>::HostAudio(int32 frames, std::vector<int32> inputs, std::vector<int32> outputs, T fill) {
    // At least one sample per channel, so the channel pointers are real even for a block of 0
    // frames.
    const auto size = static_cast<std::size_t>(std::max<int32>(frames, 1));
    std::size_t in_total = 0;
    std::size_t out_total = 0;
    for (const int32 n : inputs) in_total += static_cast<std::size_t>(n);
    for (const int32 n : outputs) out_total += static_cast<std::size_t>(n);
    in_.assign(in_total, std::vector<T>(size, T{0}));
    // Outputs start with fill, so with a value other than silence a test can tell which samples
    // the plug-in left unwritten.
    out_.assign(out_total, std::vector<T>(size, fill));
    // Pointers are collected once the sample vectors have their final size, and before the buses
    // point into in_ptrs_; later growth would leave them dangling. Inputs {2, 1} give three
    // pointers, with bus 0 at index 0 and bus 1 at index 2.
    for (auto& c : in_) in_ptrs_.push_back(c.data());
    for (auto& c : out_) out_ptrs_.push_back(c.data());
    std::size_t at = 0;
    for (const int32 n : inputs) {
        AudioBusBuffers bus{};
        bus.numChannels = n;
        bus.silenceFlags = 0;
        if constexpr (sizeof(T) == 4) {
            bus.channelBuffers32 = reinterpret_cast<Sample32**>(in_ptrs_.data() + at);
        } else {
            bus.channelBuffers64 = reinterpret_cast<Sample64**>(in_ptrs_.data() + at);
        }
        in_buses_.push_back(bus);
        at += static_cast<std::size_t>(n);
    }
    at = 0;
    for (const int32 n : outputs) {
        AudioBusBuffers bus{};
        bus.numChannels = n;
        bus.silenceFlags = ~std::uint64_t{0};  // a host's stale flags: the plug-in must clear them
        if constexpr (sizeof(T) == 4) {
            bus.channelBuffers32 = reinterpret_cast<Sample32**>(out_ptrs_.data() + at);
        } else {
            bus.channelBuffers64 = reinterpret_cast<Sample64**>(out_ptrs_.data() + at);
        }
        out_buses_.push_back(bus);
        at += static_cast<std::size_t>(n);
    }
}

template <class T>
bool HostAudio<T>::outputs_finite() const {
    // Looks at whole buffers, not just the frames of the last run: with NaN as fill, an unwritten
    // sample gives false.
    for (const auto& c : out_) {
        for (const T v : c) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

template <class T>
bool HostAudio<T>::outputs_silent() const {
    for (const auto& c : out_) {
        for (const T v : c) {
            // -0.0 passes as silence, NaN does not. silenceFlags play no part.
            if (v != T{0}) return false;
        }
    }
    return true;
}

template class HostAudio<float>;
template class HostAudio<double>;

ProcessContext playing_context(double rate, std::int64_t samples) {
    ProcessContext c;
    std::memset(&c, 0, sizeof c);
    // The flags tell the plug-in which fields it may use, so they must match the ones filled
    // below.
    c.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
              ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
    c.sampleRate = rate;
    c.projectTimeSamples = samples;
    c.tempo = 120.0;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    // 120 beats a minute are 2 quarter notes a second, and a 4/4 bar has 4. At 48000 Hz, 120000
    // samples are 2.5 s, so the position is 5 and the bar began at 4.
    c.projectTimeMusic = static_cast<double>(samples) / rate * 2.0;
    c.barPositionMusic = std::floor(c.projectTimeMusic / 4.0) * 4.0;
    return c;
}

// ---- Plug-in -------------------------------------------------------------------------------------

Plugin::Plugin(IPluginFactory* factory, const Uid& class_id) {
    // After an early return the interfaces are not fetched, so a test must check that component is
    // there before it goes on.
    if (factory == nullptr) return;
    void* obj = nullptr;
    created = factory->vtbl->createInstance(factory, class_id.data(), IComponent::iid.data(), &obj);
    if (created != kResultOk) return;
    component = static_cast<IComponent*>(obj);
    processor = query<IAudioProcessor>();
    controller = query<IEditController>();
}

Plugin::~Plugin() {
    // Releases in reverse order of creation, the component last, and skips pointers that are null.
    if (controller != nullptr) (void)vst3::release(controller);
    if (processor != nullptr) (void)vst3::release(processor);
    if (component != nullptr) (void)vst3::release(component);
}

tresult Plugin::setup(double rate, int32 max_block, int32 sample_size, int32 mode) {
    // VST3 expects this while the plug-in is inactive, before activate(true). sample_size must fit
    // the HostAudio type used later in run.
    ProcessSetup s{mode, sample_size, max_block, rate};
    return p().setupProcessing(processor, &s);
}

tresult Plugin::activate(bool on) { return c().setActive(component, on ? 1 : 0); }

tresult Plugin::process(ProcessData& data) { return p().process(processor, &data); }

template <class T>
tresult Plugin::run(HostAudio<T>& audio, int32 frames, ParamChanges* in_params, EventList* in_events,
                    ProcessContext* context, EventList* out_events, ParamChanges* out_params) {
    // The braces zero what is not set below. Lists left out by the test reach the plug-in as null.
    // frames must not be above the size audio was built with.
    ProcessData data{};
    data.processMode = ProcessModes::kRealtime;
    data.symbolicSampleSize = sizeof(T) == 8 ? SymbolicSampleSizes::kSample64 : SymbolicSampleSizes::kSample32;
    data.numSamples = frames;
    data.numInputs = audio.input_bus_count();
    data.numOutputs = audio.output_bus_count();
    data.inputs = audio.inputs();
    data.outputs = audio.outputs();
    data.inputParameterChanges = in_params != nullptr ? in_params->iface() : nullptr;
    data.outputParameterChanges = out_params != nullptr ? out_params->iface() : nullptr;
    data.inputEvents = in_events != nullptr ? in_events->iface() : nullptr;
    data.outputEvents = out_events != nullptr ? out_events->iface() : nullptr;
    data.processContext = context;
    return process(data);
}

template tresult Plugin::run<float>(HostAudio<float>&, int32, ParamChanges*, EventList*, ProcessContext*, EventList*,
                                    ParamChanges*);
template tresult Plugin::run<double>(HostAudio<double>&, int32, ParamChanges*, EventList*, ProcessContext*,
                                     EventList*, ParamChanges*);

std::vector<std::uint8_t> Plugin::save() {
    MemoryStream stream;
    // A failed save and an empty state both come back as an empty vector.
    if (c().getState(component, stream.iface()) != kResultOk) return {};
    return stream.data;
}

tresult Plugin::load(const std::vector<std::uint8_t>& bytes) {
    // The stream is a local, so the plug-in may use it during setState but must not keep it.
    MemoryStream stream(bytes);
    return c().setState(component, stream.iface());
}

// get and set talk to the controller directly, without a process block, and need a controller that
// is not null.
double Plugin::get(ParamID id) { return e().getParamNormalized(controller, id); }

tresult Plugin::set(ParamID id, double normalized) { return e().setParamNormalized(controller, id, normalized); }

}  // namespace plarn::vst3::testing
