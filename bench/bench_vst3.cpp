// The VST3 wrapper core's cost per host sample against the engine driven directly:
// 48 kHz, stereo with sidechain (layout 0), default settings, 512-frame blocks.
// vst3/direct runs the engine through the chunked driver as bench_engine does;
// vst3/core_f32 runs the same through process slot 3 with 32-bit channels and no
// events. The goal: core_f32 at most 2 % above direct.
//
// vst3/editor_tick (needs an X display): one frame-timer tick of the product's editor
// open in a host's X window, with nothing changed. Goal: at most 1 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plarn/vst3/bundle/parvolent_vst3_export.hpp"
#include "plarn/vst3/vst3_abi.hpp"
#include "plarn/vst3/vst3_register.hpp"
#include "plarn/vst3/vst3_slots.hpp"
#include "plugins/parvolent/dsp/tests/engine_host.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

// Shared by all the audio benchmarks, so that their ns_per_host_sample figures can be compared.
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 512;
constexpr double kPi = 3.14159265358979323846;

// The callers keep channel below 4, as nothing here checks it; 0 and 1 carry the main pair, 2 and
// 3 the sidechain. Each caller fills its block once with n from 0 and plays it again and again, so
// the phase jumps at the block edges: 220 Hz covers about 2.35 cycles in 512 frames.
float tone(std::size_t channel, std::uint64_t n) {
    static constexpr double kFreq[4] = {220.0, 330.0, 110.0, 165.0};
    static constexpr double kAmp[4] = {0.3, 0.25, 0.2, 0.2};
    return static_cast<float>(kAmp[channel] * std::sin(2.0 * kPi * kFreq[channel] * static_cast<double>(n) / kRate));
}

// Runs the callable 20 times untimed, then as often as the library asks, and divides the wall time
// by iterations times 512. For example, 1000 iterations in 5,120,000 ns give 10 ns per host
// sample, where one sample means one frame across all channels.
template <class Run>
void timed(benchmark::State& state, Run&& run) {
    for (int i = 0; i < 20; ++i) run();  // settle the buffers and caches
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) run();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ns_per_host_sample"] =
        elapsed.count() / (static_cast<double>(state.iterations()) * static_cast<double>(kBlock));
}

void vst3_direct(benchmark::State& state) {
    parvolent::testing::EngineHost host;
    host.prepare_layout(kRate, 0, kBlock);
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < kBlock; ++i) host.inputs()[c][i] = tone(c, i);
    }
    timed(state, [&] {
        host.run(kBlock);
        benchmark::DoNotOptimize(host.outputs()[0][kBlock - 1]);
    });
}

// Drives the wrapper core through its callback table, with no component object between: create,
// reset with the block size and rate, activate, process, destroy.
void vst3_core_f32(benchmark::State& state) {
    const plarn::vst3::Vst3Callbacks t = plarn::vst3::make_callbacks<parvolent::Parvolent>();
    void* instance = t.create();
    t.reset(instance, kBlock, 0, kRate);
    t.set_active(instance, true);
    std::vector<std::vector<float>> in(4, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < kBlock; ++i) in[c][i] = tone(c, i);
    }
    const float* inputs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    timed(state, [&] {
        (void)t.process_f32(instance, inputs, outputs, 4, 2, kBlock, nullptr, 0, nullptr, nullptr, 0, 0);
        benchmark::DoNotOptimize(out[0][kBlock - 1]);
    });
    t.destroy(instance);
}

// ---- The whole path: IAudioProcessor::process of a component object --------------
// vst3/f32 and vst3/f64: a host's block with a ProcessContext and empty parameter
// and event lists, as a host sends it every block. Goal: each at most 2 % above
// vst3/direct.

namespace v3 = plarn::vst3;

// Stub calls for the host-side objects. A refused query still sets the out pointer to null, so the
// caller does not read a stale one.
v3::tresult no_query(void*, const char*, void** obj) {
    *obj = nullptr;
    return v3::kNoInterface;
}
// Serves as both addRef and release. The objects using it live on the stack, so the count stays at
// 1 and no release frees them.
v3::uint32 no_ref(void*) { return 1; }
v3::int32 no_count(void*) { return 0; }
v3::IParamValueQueue* no_queue(void*, v3::int32) { return nullptr; }
v3::IParamValueQueue* no_add_queue(void*, const v3::ParamID*, v3::int32*) { return nullptr; }
v3::tresult no_event(void*, v3::int32, v3::Event*) { return v3::kResultFalse; }
v3::tresult no_add_event(void*, v3::Event*) { return v3::kResultOk; }

// Entries are matched by position, so they must keep the interface's order: query, the two
// reference calls, then its own methods. The tables hold no state, so input and output objects can
// share one.
const v3::IParameterChanges::Vtbl kNoChanges{&no_query, &no_ref, &no_ref, &no_count, &no_queue, &no_add_queue};
const v3::IEventList::Vtbl kNoEvents{&no_query, &no_ref, &no_ref, &no_count, &no_event, &no_add_event};

// Creates the plug-in as a host does, asking the factory for the processor interface and that
// object for its component interface. This leaves two references, and both are released at the
// end. T picks the sample width for the setup, the buffers and the process data, which must agree.
template <class T>
void vst3_component(benchmark::State& state) {
    constexpr bool kWide = sizeof(T) == 8;
    v3::IPluginFactory* factory = v3::get_plugin_factory<parvolent::Parvolent>();
    const v3::Uid cid = v3::Vst3Export<parvolent::Parvolent>::class_id;
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, cid.data(), v3::IAudioProcessor::iid.data(), &obj) != v3::kResultOk) {
        state.SkipWithError("createInstance failed");
        return;
    }
    auto* processor = static_cast<v3::IAudioProcessor*>(obj);
    void* component_obj = nullptr;
    (void)v3::query_interface(processor, v3::IComponent::iid, &component_obj);
    auto* component = static_cast<v3::IComponent*>(component_obj);
    component->vtbl->initialize(component, nullptr);
    // In the VST3 API mode 0 is realtime, and sample size 0 means 32-bit and 1 means 64-bit. The
    // setup comes before activation, and processing is switched on last; the teardown below runs
    // the other way round.
    v3::ProcessSetup setup{0, kWide ? 1 : 0, static_cast<v3::int32>(kBlock), kRate};
    processor->vtbl->setupProcessing(processor, &setup);
    component->vtbl->setActive(component, 1);
    processor->vtbl->setProcessing(processor, 1);

    std::vector<std::vector<T>> in(4, std::vector<T>(kBlock));
    std::vector<std::vector<T>> out(2, std::vector<T>(kBlock));
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t i = 0; i < kBlock; ++i) in[c][i] = static_cast<T>(tone(c, i));
    }
    T* in_ptrs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    T* out_ptrs[2] = {out[0].data(), out[1].data()};
    // Value-initialised, so fields not set below are zero or null. The two input buses split one
    // pointer array: bus 0 takes channels 0 and 1, bus 1 starts at in_ptrs + 2 and takes 2 and 3.
    v3::AudioBusBuffers inputs[2]{};
    v3::AudioBusBuffers outputs[1]{};
    inputs[0].numChannels = 2;
    inputs[1].numChannels = 2;
    outputs[0].numChannels = 2;
    if constexpr (kWide) {
        inputs[0].channelBuffers64 = in_ptrs;
        inputs[1].channelBuffers64 = in_ptrs + 2;
        outputs[0].channelBuffers64 = out_ptrs;
    } else {
        inputs[0].channelBuffers32 = in_ptrs;
        inputs[1].channelBuffers32 = in_ptrs + 2;
        outputs[0].channelBuffers32 = out_ptrs;
    }
    // A VST3 interface pointer addresses an object whose first field is its method table pointer.
    // A struct with just that field is enough for the casts below, and these locals outlive the
    // timed calls.
    struct Changes {
        const v3::IParameterChanges::Vtbl* vtbl;
    } in_changes{&kNoChanges}, out_changes{&kNoChanges};
    struct Events {
        const v3::IEventList::Vtbl* vtbl;
    } in_events{&kNoEvents}, out_events{&kNoEvents};
    v3::ProcessContext context{};
    context.state = v3::ProcessContext::kPlaying | v3::ProcessContext::kTempoValid | v3::ProcessContext::kTimeSigValid;
    context.sampleRate = kRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    v3::ProcessData data{};
    data.symbolicSampleSize = kWide ? 1 : 0;
    data.numSamples = static_cast<v3::int32>(kBlock);
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputParameterChanges = reinterpret_cast<v3::IParameterChanges*>(&in_changes);
    data.outputParameterChanges = reinterpret_cast<v3::IParameterChanges*>(&out_changes);
    data.inputEvents = reinterpret_cast<v3::IEventList*>(&in_events);
    data.outputEvents = reinterpret_cast<v3::IEventList*>(&out_events);
    data.processContext = &context;
    timed(state, [&] {
        (void)processor->vtbl->process(processor, &data);
        // Moves the playhead on after each block, so the plug-in sees a continuous transport at 0,
        // 512, 1024 and so on. The 20 settling runs count too, so timing starts at 10240.
        context.projectTimeSamples += static_cast<v3::int64>(kBlock);
        benchmark::DoNotOptimize(out[0][kBlock - 1]);
    });
    processor->vtbl->setProcessing(processor, 0);
    component->vtbl->setActive(component, 0);
    component->vtbl->terminate(component);
    (void)v3::release(component);
    (void)v3::release(processor);
}

// ---- The editor's tick --------------------------------------------------------------

// A host run loop that only keeps what the plug-in registers; the benchmark fires the
// timer itself.
struct BenchLoop {
    // Must stay first, since the interface pointer handed out is this struct's own address.
    const v3::Linux::IRunLoop::Vtbl* vtbl;
    v3::Linux::ITimerHandler* timer = nullptr;
    std::vector<std::pair<v3::Linux::IEventHandler*, int>> fds;
};
v3::tresult loop_query(void* self, const char* iid, void** obj) {
    if (v3::uid_equal(iid, v3::FUnknown::iid) || v3::uid_equal(iid, v3::Linux::IRunLoop::iid)) {
        *obj = self;
        return v3::kResultOk;
    }
    *obj = nullptr;
    return v3::kNoInterface;
}
v3::tresult loop_register_fd(void* self, v3::Linux::IEventHandler* h, int fd) {
    static_cast<BenchLoop*>(self)->fds.emplace_back(h, fd);
    return v3::kResultOk;
}
v3::tresult loop_unregister_fd(void* self, v3::Linux::IEventHandler* h) {
    // Drops every entry of this handler, as one handler may be registered for several descriptors.
    std::erase_if(static_cast<BenchLoop*>(self)->fds, [&](const auto& f) { return f.first == h; });
    return v3::kResultOk;
}
// Keeps one timer, so a later registration replaces the earlier one. The interval is ignored
// because tick fires the timer by hand.
v3::tresult loop_register_timer(void* self, v3::Linux::ITimerHandler* h, v3::Linux::TimerInterval) {
    static_cast<BenchLoop*>(self)->timer = h;
    return v3::kResultOk;
}
v3::tresult loop_unregister_timer(void* self, v3::Linux::ITimerHandler* h) {
    auto* loop = static_cast<BenchLoop*>(self);
    if (loop->timer == h) loop->timer = nullptr;
    return v3::kResultOk;
}
const v3::Linux::IRunLoop::Vtbl kBenchLoop{&loop_query,       &no_ref,           &no_ref,
                                           &loop_register_fd, &loop_unregister_fd, &loop_register_timer,
                                           &loop_unregister_timer};

struct BenchFrame {
    const v3::IPlugFrame::Vtbl* vtbl;
    BenchLoop* loop;
};
// This is how the plug-in gets from the frame to the run loop; nothing else here hands the loop
// over.
v3::tresult frame_query(void* self, const char* iid, void** obj) {
    if (v3::uid_equal(iid, v3::Linux::IRunLoop::iid)) {
        *obj = static_cast<BenchFrame*>(self)->loop;
        return v3::kResultOk;
    }
    return no_query(self, iid, obj);
}
v3::tresult frame_resize(void*, v3::IPlugView*, v3::ViewRect*) { return v3::kResultFalse; }
const v3::IPlugFrame::Vtbl kBenchFrame{&frame_query, &no_ref, &no_ref, &frame_resize};

// Calls every descriptor handler without polling, whether or not data is waiting. The timer is
// read only after them, so a handler that unregisters it is honoured.
void tick(BenchLoop& loop) {
    for (const auto& [handler, fd] : loop.fds) handler->vtbl->onFDIsSet(handler, fd);
    if (loop.timer != nullptr) loop.timer->vtbl->onTimer(loop.timer);
}

void vst3_editor_tick(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("no X display (DISPLAY is not set)");
        return;
    }
    ::Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        state.SkipWithError("cannot open the X display");
        return;
    }
    const ::Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow(dpy, parent);
    // Waits until the server has handled the requests. The plug-in may use another connection, and
    // a window whose creation still sat in Xlib's buffer would be unknown there.
    XSync(dpy, False);

    v3::IPluginFactory* factory = v3::get_plugin_factory<parvolent::Parvolent>();
    const v3::Uid cid = v3::Vst3Export<parvolent::Parvolent>::class_id;
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, cid.data(), v3::IEditController::iid.data(), &obj) != v3::kResultOk) {
        state.SkipWithError("createInstance failed");
        XCloseDisplay(dpy);
        return;
    }
    auto* controller = static_cast<v3::IEditController*>(obj);
    void* component_obj = nullptr;
    (void)v3::query_interface(controller, v3::IComponent::iid, &component_obj);
    auto* component = static_cast<v3::IComponent*>(component_obj);
    component->vtbl->initialize(component, nullptr);
    component->vtbl->setActive(component, 1);
    BenchLoop loop{&kBenchLoop, nullptr, {}};
    BenchFrame frame{&kBenchFrame, &loop};
    v3::IPlugView* view = controller->vtbl->createView(controller, "editor");
    bool opened = false;
    if (view != nullptr) {
        // The frame must be set before attaching, as it is the view's route to the run loop where
        // the timer is registered.
        view->vtbl->setFrame(view, reinterpret_cast<v3::IPlugFrame*>(&frame));
        // Passes the X window id itself as the pointer value, not the address of a variable.
        opened = view->vtbl->attached(view, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent)),
                                      v3::kPlatformTypeX11EmbedWindowID) == v3::kResultOk;
    }
    // An editor that registered no timer counts as not opened, since tick would then have no frame
    // to time.
    if (!opened || loop.timer == nullptr) {
        state.SkipWithError("the editor did not open");
    } else {
        // The first frames build the surface and fonts; then only what changes draws.
        for (int i = 0; i < 60; ++i) {
            tick(loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        for (auto _ : state) tick(loop);
    }
    // The view goes first, while its frame, run loop and parent window still exist.
    if (view != nullptr) {
        view->vtbl->removed(view);
        (void)v3::release(view);
    }
    component->vtbl->setActive(component, 0);
    component->vtbl->terminate(component);
    (void)v3::release(component);
    (void)v3::release(controller);
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
}

}  // namespace

BENCHMARK(vst3_editor_tick)->Name("vst3/editor_tick")->Unit(benchmark::kMicrosecond);
BENCHMARK(vst3_direct)->Name("vst3/direct");
BENCHMARK(vst3_core_f32)->Name("vst3/core_f32");
BENCHMARK(vst3_component<float>)->Name("vst3/f32");
BENCHMARK(vst3_component<double>)->Name("vst3/f64");
