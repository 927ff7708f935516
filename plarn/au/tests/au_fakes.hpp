/*
 * Stands in for both ends of the wrapper, so that a test can trigger events from the product side
 * and read what reached the host side. EmitterLogic reads plain fields that the test sets, pushes
 * the matching events while processing a block, and builds a FakeEditor when asked for an editor.
 * Notifications sent through kSpyNotify are appended to one shared Spy in order of arrival. The
 * spy, the editor pointer, the build counter and the two editor switches are process-wide, so what
 * one test leaves in them is seen by the next.
 */
#pragma once
// Fake products for the runtime's own behaviour: one that emits parameter changes
// and moves its latency on request, with an editor whose calls the test can hook to
// call back into the host, and a spy in place of the component layer's host
// notifications.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plarn/au/au_callbacks.hpp"
#include "plarn/au/au_wrapper_instance.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"

namespace plarn::au::testing {

// What the host would have been told, in order.
struct SpyCall {
    char kind;  // 'v' value, 'b' begin, 'e' end, 'l' latency
    std::uint32_t id = 0;
    float value = 0.0f;
    // Lets a test compare a whole recorded sequence with an expected list.
    bool operator==(const SpyCall&) const = default;
};

// The lock lets calls be recorded on one thread while a test reads them on another.
struct Spy {
    std::mutex mutex;
    std::vector<SpyCall> calls;
    void add(SpyCall call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy and leaves the list as it is, so a second call shows the earlier entries
    // again.
    std::vector<SpyCall> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

inline Spy& spy() {
    static Spy s;
    return s;
}

// The lambdas capture nothing and ignore the context pointer, so they reach the recorder through
// spy(). Fields a notification lacks are stored as zero: a begin for id 7 is recorded as {'b', 7,
// 0.0f}.
inline const HostNotify kSpyNotify{
    [](void*, std::uint32_t id, float value) { spy().add({'v', id, value}); },
    [](void*, std::uint32_t id) { spy().add({'b', id, 0.0f}); },
    [](void*, std::uint32_t id) { spy().add({'e', id, 0.0f}); },
    [](void*) { spy().add({'l', 0, 0.0f}); },
};

// An editor of the product's size rules whose operations can run a hook first.
struct FakeEditor final : Editor {
    EditorSize current{1521, 975};
    PluginContext context;
    int opens = 0;
    int closes = 0;
    int set_sizes = 0;
    int state_changes = 0;
    bool open_now = false;
    // An empty hook is skipped. A set one runs inside the editor call, so it can re-enter the host
    // at that point.
    std::function<void()> on_size, on_open, on_can_resize;

    EditorSize size() override {
        // Runs before the return, so a hook that changes the current size affects this very
        // answer.
        if (on_size) on_size();
        return current;
    }
    void open(NativeParentView, PluginContext ctx) override {
        // The context and the open flag are stored before the hook runs, so a hook calling back
        // into the host finds an editor that is already open.
        context = std::move(ctx);
        ++opens;
        open_now = true;
        if (on_open) on_open();
    }
    void close() override {
        ++closes;
        open_now = false;
    }
    void idle() override {}
    bool set_size(std::uint32_t width, std::uint32_t height) override {
        ++set_sizes;
        // Takes the size as given, without applying the limits or the aspect ratio below, so a
        // test sees exactly what the caller asked for.
        current = {width, height};
        return true;
    }
    bool can_resize() override {
        if (on_can_resize) on_can_resize();
        return true;
    }
    bool allows_zoom() override { return true; }
    // Half of 1521 x 975 is 760.5 x 487.5, rounded up here; the maximum is exactly double, 3042 x
    // 1950.
    EditorSize min_size() override { return {761, 488}; }
    EditorSize max_size() override { return {3042, 1950}; }
    std::optional<EditorSize> size_increment() override { return std::nullopt; }
    std::optional<AspectRatio> aspect_ratio() override { return AspectRatio{1521, 975}; }
    bool prefers_pow2() override { return false; }
    void set_scale_factor(double) override {}
    void set_uses_system_scale(bool) override {}
    void state_changed() override { ++state_changes; }
    std::optional<EditorImage> screenshot() override { return std::nullopt; }
};

// The editor the product's factory hands out next (null: no editor).
inline FakeEditor*& last_editor() {
    static FakeEditor* editor = nullptr;
    return editor;
}
inline int& editors_built() {
    static int built = 0;
    return built;
}
inline bool& editor_available() {
    static bool available = true;
    return available;
}
inline bool& editor_throws() {
    static bool throws = false;
    return throws;
}

struct EmitterLogic : PluginLogicDefaults {
    using ParamSet = parvolent::ParvolentParams;

    static std::vector<BusLayout> bus_layouts() {
        BusLayout layout = BusLayout::stereo();
        layout.inputs.push_back(BusConfig::stereo("Sidechain", true));
        return {layout};
    }
    void reset(ParamSet&, const ResetInfo&) {}
    ProcessStatus process(ParamSet&, const AudioBuffer&, const EventList&, const LogicProcessContext& context) {
        for (std::uint32_t i = 0; i < emit; ++i) {
            (void)context.output_events.push(Event::param_change(ParamChangeData{static_cast<double>(i) + 0.5, i}, 0));
        }
        // Cleared before the throw below, so a failing block still emits its changes once and the
        // next block does not repeat them.
        emit = 0;
        if (throw_in_process) throw std::runtime_error("engine failure");
        // Unlike emit, the note count and the sysex bytes are not cleared and go out again with
        // each block. Three notes give 60, 61 and 62, placed at 0, 1 and 2.
        for (std::uint8_t n = 0; n < notes; ++n) {
            (void)context.output_events.push(Event::note_on(NoteData{0, 1, static_cast<std::uint8_t>(60 + n), 100}, n));
        }
        if (!sysex.empty()) (void)context.output_events.push_sysex(3, sysex);
        if (next_latency) {
            // Moves the latency in the middle of a block, and the reset makes each request take
            // effect once.
            current_latency = *next_latency;
            next_latency.reset();
        }
        return 0;
    }
    std::uint32_t latency() const noexcept { return current_latency; }
    static std::unique_ptr<Editor> editor(const std::shared_ptr<ParamSet>&) {
        // Checked ahead of availability, so the throw wins when both switches are set. Neither
        // path counts as a build.
        if (editor_throws()) throw Fatal("editor failed to build");
        if (!editor_available()) return nullptr;
        ++editors_built();
        auto editor = std::make_unique<FakeEditor>();
        // A borrowed pointer: the returned unique_ptr owns the editor, so this is valid only as
        // long as that owner keeps it.
        last_editor() = editor.get();
        return editor;
    }

    std::uint32_t emit = 0;
    std::uint8_t notes = 0;
    bool throw_in_process = false;
    std::vector<std::uint8_t> sysex;
    std::optional<std::uint32_t> next_latency;
    std::uint32_t current_latency = 0;
};

}  // namespace plarn::au::testing

template <>
struct plarn::au::AuExport<plarn::au::testing::EmitterLogic> {
    static constexpr std::string_view type_name = "tests::Emitter";
    static PluginIdentity identity() {
        // Starts from the product's identity and replaces the identifier alone, so the remaining
        // fields match the product's.
        PluginIdentity id = parvolent::identity();
        id.identifier = "org.example.emitter";
        return id;
    }
};
