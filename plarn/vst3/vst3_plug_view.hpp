#pragma once
// The interface layer's plug view: IPlugView and IPlugViewContentScaleSupport over
// the wrapper core's editor slots (24-31), for the Linux platform type
// "X11EmbedWindowID" only. The editor opens as a child of the host's X window and
// runs on the host's run loop: the view wraps the Linux IRunLoop (asked from the
// frame, else the one the factory kept) in a paneweld::RunLoop, which is the thread's
// current loop while the editor opens and closes, so its frame timer and the
// display's descriptor watch become host registrations.
//
// Every size the host gives or takes is in physical pixels; the wrapper core
// converts with the content scale.
//
// Threads: everything here is [main-thread] (the host's UI thread), the run-loop
// callbacks included.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "paneweld/run_loop.hpp"
#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_view.hpp"

namespace plarn::vst3 {

// A paneweld::RunLoop over a host's Linux IRunLoop. Each timer and watch is one small
// FUnknown object (ITimerHandler or IEventHandler) registered once and unregistered
// once, by remove or at the latest when the adapter goes. The objects outlive their
// registration until the adapter goes, so a host pass that still holds one finds
// it, and a removed one is not called again.
class HostLoopAdapter final : public paneweld::RunLoop {
public:
    // Takes over one reference to `loop`.
    explicit HostLoopAdapter(Linux::IRunLoop* loop) noexcept;
    ~HostLoopAdapter() override;
    HostLoopAdapter(const HostLoopAdapter&) = delete;
    HostLoopAdapter& operator=(const HostLoopAdapter&) = delete;

    Id add_timer(paneweld::Duration interval, std::function<void()> tick) override;
    void remove_timer(Id id) override;
    // The host's loop has no "before wait" moment; `before_wait` is not called.
    Id add_fd_watch(int fd, std::function<void()> readable, std::function<void()> before_wait = {}) override;
    void remove_fd_watch(Id id) override;

    Linux::IRunLoop* loop() const noexcept { return loop_; }
    // Registrations the host holds now.
    std::size_t live_registrations() const noexcept;
    // Registrations the host refused.
    int refusals() const noexcept { return refusals_; }

    struct Entry;

private:
    Id add(bool timer, paneweld::Duration interval, int fd, std::function<void()> callback);
    void remove(Id id, bool timer) noexcept;
    void unregister(Entry& e) noexcept;

    Linux::IRunLoop* loop_;
    std::vector<std::unique_ptr<Entry>> entries_;
    Id next_id_ = 1;
    int refusals_ = 0;
};

struct Vst3PlugView {
    const IPlugView::Vtbl* view_vtbl = nullptr;                      // position 0
    const IPlugViewContentScaleSupport::Vtbl* scale_vtbl = nullptr;  // position 1
    std::int32_t refcount = 1;                             // the host's UI thread only
    void* instance = nullptr;                              // wrapper-core handle
    ComponentShared* shared = nullptr;
    Vst3Component* component = nullptr;  // retained while the view exists
    IPlugFrame* frame = nullptr;         // not retained
    void* parent = nullptr;              // the host's window between attached and removed
    bool open = false;                   // the editor is open in `parent`
    std::unique_ptr<HostLoopAdapter> loop;  // while open
    bool restart_rides = false;          // the component's eventfd is on this view's loop

    IPlugView* iface() noexcept { return reinterpret_cast<IPlugView*>(&view_vtbl); }
};

extern const IPlugView::Vtbl kPlugViewVtbl;
extern const IPlugViewContentScaleSupport::Vtbl kPlugViewScaleVtbl;

// [main-thread] A view of `object` with one reference, retaining the object; null
// when it cannot be made.
Vst3PlugView* create_plug_view(Vst3Component* object) noexcept;

// [main-thread] The deferred opening, once the component is ready.
void plug_view_open_deferred(Vst3PlugView* view, void* parent) noexcept;

}  // namespace plarn::vst3
