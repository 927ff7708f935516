#pragma once
// The editor side of the framework: what a product's user interface implements
// (`Editor`), the only channel through which it reaches its host (`EditorBridge`),
// and the context that bundles the bridge with the shared parameter set.
//
// Every operation here runs on the main thread. The bridge callbacks a host supplies
// touch state the audio thread also uses (parameter atomics, meter cells, queues), so
// they must never wait on the audio thread's locks.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plarn/core/transport_info.hpp"

namespace plarn {

class Params;

// The host's native parent view, passed through untouched. On Linux this is the
// X11 window id the editor creates its child window in.
struct NativeParentView {
    std::uintptr_t handle = 0;
};

// Logical points.
struct EditorSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

struct AspectRatio {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
};

// An off-screen rendering: width * height pixels of 8-bit RGBA, rows top to bottom.
struct EditorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class EditorBridge;

// The plug-in instance's extensions, type-erased; hosts of this system attach none.
using Extensions = std::vector<std::shared_ptr<void>>;

// The eleven host callbacks behind a ClosureBridge, in bridge order
// (format_param_into is built on format_param).
struct ClosureCallbacks {
    std::function<void(std::uint32_t)> begin_edit;
    std::function<void(std::uint32_t, double)> set_param;
    std::function<void(std::uint32_t)> end_edit;
    std::function<bool(std::uint32_t, std::uint32_t)> request_resize;
    std::function<double(std::uint32_t)> get_param;
    std::function<double(std::uint32_t)> get_param_plain;
    std::function<std::string(std::uint32_t)> format_param;
    std::function<float(std::uint32_t)> get_meter;
    std::function<std::vector<std::uint8_t>()> get_state;
    std::function<void(std::vector<std::uint8_t>)> set_state;
    std::function<std::optional<TransportInfo>()> transport;
};


struct PluginContext {
    std::shared_ptr<EditorBridge> bridge;
    std::shared_ptr<Params> params;
    // Null in a test context and in every host that has no extensions.
    std::shared_ptr<const Extensions> extensions;

    // [main-thread] Moves the callbacks into one shared ClosureBridge; no extensions.
    // Throws plarn::Fatal when a callback is empty or the set is missing: a host
    // that forgot one would otherwise fail only when the editor first used it.
    static PluginContext from_closures(ClosureCallbacks callbacks, std::shared_ptr<Params> params);
};

// Operation order matters: hosts call through a table laid out in this order.
class Editor {
public:
    virtual ~Editor() = default;

    // [main-thread] Initial size of the window or host view.
    virtual EditorSize size() = 0;
    // [main-thread] Attach to the parent view and start; the editor keeps the context.
    virtual void open(NativeParentView parent, PluginContext context) = 0;
    // [main-thread] Detach and drop the view.
    virtual void close() = 0;
    // [main-thread] Periodic host call.
    virtual void idle() = 0;
    // [main-thread] Host-initiated resize; answers whether it was accepted.
    virtual bool set_size(std::uint32_t width, std::uint32_t height) = 0;
    // [main-thread]
    virtual bool can_resize() = 0;
    // [main-thread] False makes the standalone disable zoom and full-screen.
    virtual bool allows_zoom() = 0;
    // [main-thread]
    virtual EditorSize min_size() = 0;
    // [main-thread]
    virtual EditorSize max_size() = 0;
    // [main-thread]
    virtual std::optional<EditorSize> size_increment() = 0;
    // [main-thread]
    virtual std::optional<AspectRatio> aspect_ratio() = 0;
    // [main-thread]
    virtual bool prefers_pow2() = 0;
    // [main-thread] Host content scale.
    virtual void set_scale_factor(double factor) = 0;
    // [main-thread] Called by the standalone before open.
    virtual void set_uses_system_scale(bool uses) = 0;
    // [main-thread] A state was loaded; re-read every value.
    virtual void state_changed() = 0;
    // [main-thread]
    virtual std::optional<EditorImage> screenshot() = 0;
};

// Operation order matters, as for Editor.
class EditorBridge {
public:
    virtual ~EditorBridge() = default;

    // [main-thread] A user gesture on the parameter starts.
    virtual void begin_edit(std::uint32_t id) = 0;
    // [main-thread] Set a parameter during a gesture.
    virtual void set_param(std::uint32_t id, double normalized) = 0;
    // [main-thread]
    virtual void end_edit(std::uint32_t id) = 0;
    // [main-thread] True when the host granted the new size.
    virtual bool request_resize(std::uint32_t width, std::uint32_t height) = 0;
    // [main-thread]
    virtual double get_param(std::uint32_t id) = 0;
    // [main-thread]
    virtual double get_param_plain(std::uint32_t id) = 0;
    // [main-thread] Display text of the current value.
    virtual std::string format_param(std::uint32_t id) = 0;
    // [main-thread] The same text written into `out`, which is emptied first.
    virtual void format_param_into(std::uint32_t id, std::string& out) = 0;
    // [main-thread]
    virtual float get_meter(std::uint32_t meter_id) = 0;
    // [main-thread] The plug-in's custom-state bytes as the host holds them.
    virtual std::vector<std::uint8_t> get_state() = 0;
    // [main-thread] Hands bytes to the plug-in (load_state, then state_changed).
    virtual void set_state(std::vector<std::uint8_t> bytes) = 0;
    // [main-thread]
    virtual std::optional<TransportInfo> transport() = 0;
};


// A bridge that forwards every operation to a host callback. It owns the callbacks
// (and whatever they captured) until the last reference to it goes.
class ClosureBridge final : public EditorBridge {
public:
    explicit ClosureBridge(ClosureCallbacks callbacks);

    void begin_edit(std::uint32_t id) override;
    void set_param(std::uint32_t id, double normalized) override;
    void end_edit(std::uint32_t id) override;
    bool request_resize(std::uint32_t width, std::uint32_t height) override;
    double get_param(std::uint32_t id) override;
    double get_param_plain(std::uint32_t id) override;
    std::string format_param(std::uint32_t id) override;
    void format_param_into(std::uint32_t id, std::string& out) override;
    float get_meter(std::uint32_t meter_id) override;
    std::vector<std::uint8_t> get_state() override;
    void set_state(std::vector<std::uint8_t> bytes) override;
    std::optional<TransportInfo> transport() override;

private:
    ClosureCallbacks callbacks_;
};

namespace editor {

// [any-thread] The size rule every window host applies: clamp to the limits, then
// follow the aspect ratio, keeping the width when the requested height is at least
// what the width implies and the height otherwise. Throws plarn::Fatal
// "min > max. min = {}, max = {}" when a maximum lies below its minimum (zero minima
// count as 1).
EditorSize fit_size(std::uint32_t width, std::uint32_t height, EditorSize min, EditorSize max,
                    std::optional<AspectRatio> aspect);

// [main-thread] A context with no host behind it, for previews and off-screen
// screenshots: values come straight from the parameter set, edits go nowhere,
// meters read 0 and the transport is a fixed playing position. Throws plarn::Fatal
// without a parameter set.
PluginContext for_test_params(std::shared_ptr<Params> params);

}  // namespace editor

}  // namespace plarn
