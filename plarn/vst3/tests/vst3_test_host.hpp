#pragma once
// A small Linux VST3 host for tests: the host objects a plug-in is handed (the
// application with its run loop, a component handler, byte streams, parameter
// changes, event lists), host-side audio buses, and one plug-in object held through
// its interfaces. Every host object counts its references and is never freed by
// them, so a test sees what the plug-in took and gave back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plarn/vst3/vst3_abi.hpp"

namespace plarn::vst3::testing {

// Linux::IRunLoop, run by poll() on the thread that calls it (the test's UI thread).
// In refusing mode every registration answers kNotImplemented, as a validator's does.
class HostRunLoop {
    // First: the interface pointer is the object's address.
    const Linux::IRunLoop::Vtbl* vtbl_;

public:
    HostRunLoop();
    Linux::IRunLoop* iface() { return reinterpret_cast<Linux::IRunLoop*>(this); }

    // Runs the handlers of readable descriptors and of due timers, waiting at most
    // `timeout_ms` for the first; answers how many handlers ran.
    int poll(int timeout_ms);

    bool refuse = false;
    int refs = 1;
    int registered_fds() const { return static_cast<int>(fds_.size()); }
    int registered_timers() const { return static_cast<int>(timers_.size()); }
    int fd_registrations = 0;
    int fd_unregistrations = 0;

private:
    friend struct RunLoopSlots;
    struct Fd {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    std::vector<Fd> fds_;
    std::vector<Timer> timers_;
};

// IPlugFrame; it answers the run loop when it has one, records the sizes asked for,
// and answers `answer`. `on_resize` runs inside resizeView, as a host that resizes its
// window and calls the view's onSize there.
class HostFrame {
    // First: the interface pointer is the object's address.
    const IPlugFrame::Vtbl* vtbl_;

public:
    explicit HostFrame(HostRunLoop* loop = nullptr);
    IPlugFrame* iface() { return reinterpret_cast<IPlugFrame*>(this); }
    HostRunLoop* loop;
    tresult answer = kResultOk;
    std::vector<ViewRect> requests;
    std::function<void(IPlugView*, ViewRect*)> on_resize;
    int refs = 1;
};

// IHostApplication; it also answers the run loop when it has one.
class HostApplication {
    // First: the interface pointer is the object's address.
    const IHostApplication::Vtbl* vtbl_;

public:
    explicit HostApplication(HostRunLoop* loop = nullptr);
    FUnknown* iface() { return reinterpret_cast<FUnknown*>(this); }
    HostRunLoop* loop;

private:
};

// IComponentHandler recording every call with the thread it came on.
class ComponentHandler {
    // First: the interface pointer is the object's address.
    const IComponentHandler::Vtbl* vtbl_;

public:
    enum Op { Begin, Perform, End, Restart };
    struct Call {
        Op op;
        ParamID id = 0;
        double value = 0.0;
        int32 flags = 0;
        std::thread::id thread;
    };

    ComponentHandler();
    IComponentHandler* iface() { return reinterpret_cast<IComponentHandler*>(this); }
    std::vector<Call> calls() const;
    std::vector<Call> restarts() const;
    void clear();

    // Runs inside performEdit, as a host that echoes the value back would.
    std::function<void(ParamID, double)> on_perform;
    std::atomic<int> refs{1};

private:
    friend struct HandlerSlots;
    void record(Call call);
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// IBStream over memory, with the faults hosts' streams show: reads cut short to
// `max_read` bytes, a read error once `fail_read_at` bytes were read (that read's
// bytes still count), counts reported `over_report` bytes too high, and failing or
// short writes.
class MemoryStream {
    // First: the interface pointer is the object's address.
    const IBStream::Vtbl* vtbl_;

public:
    MemoryStream();
    explicit MemoryStream(std::vector<std::uint8_t> bytes);
    IBStream* iface() { return reinterpret_cast<IBStream*>(this); }

    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
    int32 max_read = 0x7FFFFFFF;
    std::size_t fail_read_at = SIZE_MAX;
    tresult fail_result = kResultFalse;
    int32 over_report = 0;
    bool fail_writes = false;
    int32 short_write = 0;  // bytes a write leaves out
    bool end_answers_false = false;  // end of data: kResultFalse instead of kResultOk with 0
    int reads = 0;
    int refs = 1;

private:
    friend struct StreamSlots;
};

// IParamValueQueue and IParameterChanges, as input (points set by the test) and as
// output (points the plug-in adds). A point index listed in `unreadable` fails.
class ParamQueue {
    // First: the interface pointer is the object's address.
    const IParamValueQueue::Vtbl* vtbl_;

public:
    explicit ParamQueue(ParamID id);
    IParamValueQueue* iface() { return reinterpret_cast<IParamValueQueue*>(this); }
    ParamID id;
    std::vector<std::pair<int32, double>> points;
    std::vector<int32> unreadable;

private:
    friend struct QueueSlots;
};

class ParamChanges {
    // First: the interface pointer is the object's address.
    const IParameterChanges::Vtbl* vtbl_;

public:
    ParamChanges();
    IParameterChanges* iface() { return reinterpret_cast<IParameterChanges*>(this); }
    ParamQueue& add(ParamID id);
    ParamQueue& add(ParamID id, std::vector<std::pair<int32, double>> points);
    void clear() { queues.clear(); }
    const ParamQueue* find(ParamID id) const;
    std::vector<std::unique_ptr<ParamQueue>> queues;
    bool null_queues = false;  // getParameterData answers null
    int32 reported_count = -1;  // >= 0: what getParameterCount answers instead

private:
    friend struct ChangesSlots;
};

class EventList {
    // First: the interface pointer is the object's address.
    const IEventList::Vtbl* vtbl_;

public:
    EventList();
    IEventList* iface() { return reinterpret_cast<IEventList*>(this); }
    std::vector<Event> events;
    std::vector<int32> unreadable;
    int32 reported_count = -1;

private:
    friend struct EventSlots;
};

Event note_on(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id = -1);
Event note_off(int32 offset, int16 channel, int16 pitch, float velocity, int32 note_id = -1);
Event sysex(int32 offset, const std::vector<std::uint8_t>& bytes);
Event note_expression(int32 offset, NoteExpressionTypeID type, int32 note_id, double value);
Event legacy_cc(int32 offset, std::uint8_t number, int8 channel, int8 value, int8 value2 = 0);

// The buses of one block at sample type T: each bus its channel count; storage,
// the channel pointer arrays and the bus records live here.
template <class T>
class HostAudio {
public:
    HostAudio(int32 frames, std::vector<int32> inputs, std::vector<int32> outputs, T fill = T{0});
    AudioBusBuffers* inputs() { return in_buses_.data(); }
    AudioBusBuffers* outputs() { return out_buses_.data(); }
    int32 input_bus_count() const { return static_cast<int32>(in_buses_.size()); }
    int32 output_bus_count() const { return static_cast<int32>(out_buses_.size()); }
    std::vector<T>& in(std::size_t channel) { return in_[channel]; }
    std::vector<T>& out(std::size_t channel) { return out_[channel]; }
    std::size_t out_channels() const { return out_.size(); }
    // Sets an input or output channel's pointer (null to test what the plug-in
    // substitutes).
    void set_in_pointer(std::size_t channel, T* p) { in_ptrs_[channel] = p; }
    void set_out_pointer(std::size_t channel, T* p) { out_ptrs_[channel] = p; }
    bool outputs_finite() const;
    bool outputs_silent() const;

private:
    std::vector<std::vector<T>> in_;
    std::vector<std::vector<T>> out_;
    std::vector<T*> in_ptrs_;
    std::vector<T*> out_ptrs_;
    std::vector<AudioBusBuffers> in_buses_;
    std::vector<AudioBusBuffers> out_buses_;
};

// A playing 120 BPM 4/4 context at `samples`.
ProcessContext playing_context(double rate, std::int64_t samples);

// One plug-in object as a host holds it: the reference createInstance gave (on
// IComponent) plus one each on the processor and controller interfaces, all given
// back by the destructor.
class Plugin {
public:
    Plugin(IPluginFactory* factory, const Uid& class_id);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    explicit operator bool() const { return component != nullptr; }

    template <class I>
    I* query() {
        void* obj = nullptr;
        if (component == nullptr || vst3::query_interface(component, I::iid, &obj) != kResultOk) return nullptr;
        return static_cast<I*>(obj);
    }

    const IComponent::Vtbl& c() const { return *component->vtbl; }
    const IAudioProcessor::Vtbl& p() const { return *processor->vtbl; }
    const IEditController::Vtbl& e() const { return *controller->vtbl; }

    tresult setup(double rate, int32 max_block, int32 sample_size = SymbolicSampleSizes::kSample32, int32 mode = 0);
    tresult activate(bool on);
    tresult process(ProcessData& data);
    // One block of `audio` with the given lists and context (any may be null).
    template <class T>
    tresult run(HostAudio<T>& audio, int32 frames, ParamChanges* in_params = nullptr, EventList* in_events = nullptr,
                ProcessContext* context = nullptr, EventList* out_events = nullptr,
                ParamChanges* out_params = nullptr);
    std::vector<std::uint8_t> save();  // empty when getState fails
    tresult load(const std::vector<std::uint8_t>& bytes);
    double get(ParamID id);
    tresult set(ParamID id, double normalized);

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    tresult created = kResultFalse;
};

}  // namespace plarn::vst3::testing
