/*
 * Gives the host an editor view it calls through two function tables, and lets the editor's timers
 * and descriptor watches run on the host's loop. attached either opens the editor at once or parks
 * the window in the component's shared state, and plug_view_open_deferred finishes a parked
 * opening later. Opening hands one run-loop reference to an adapter and then calls gui_open;
 * closing calls gui_close first and drops the adapter last. The shared state points back at the
 * view, so those pointers are cleared before the view is deleted.
 */
#include "plarn/vst3/vst3_plug_view.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_host_calls.hpp"

namespace plarn::vst3 {

// ---- Run-loop adapter -----------------------------------------------------------------

// What the host holds: the table pointer first, so the interface pointer is the
// handler's address.
struct HandlerObject {
    const void* vtbl;
    HostLoopAdapter::Entry* entry;
    std::atomic<std::uint32_t> refs{1};  // the host's bookkeeping; frees nothing
};

// Held through a unique_ptr, so the handler address given to the host stays the same when the
// adapter's vector grows. A registered entry stays in that vector after its removal and is freed
// with the adapter.
struct HostLoopAdapter::Entry {
    HandlerObject handler;
    Id id = 0;
    bool timer = false;
    bool live = false;  // registered with the host
    std::function<void()> callback;
};

namespace {

HostLoopAdapter::Entry* entry_of(void* self) noexcept { return static_cast<HandlerObject*>(self)->entry; }

tresult handler_query(void* self, const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    const HostLoopAdapter::Entry* e = entry_of(self);
    const bool match = uid_equal(iid, FUnknown::iid) ||
                       (e->timer ? uid_equal(iid, Linux::ITimerHandler::iid) : uid_equal(iid, Linux::IEventHandler::iid));
    if (!match) {
        *obj = nullptr;
        return kNoInterface;
    }
    static_cast<HandlerObject*>(self)->refs.fetch_add(1, std::memory_order_relaxed);
    *obj = self;
    return kResultOk;
}
uint32 handler_add_ref(void* self) {
    return static_cast<HandlerObject*>(self)->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}
uint32 handler_release(void* self) {
    return static_cast<HandlerObject*>(self)->refs.fetch_sub(1, std::memory_order_relaxed) - 1;
}

// No exception goes back into the host's loop.
void run(void* self) noexcept {
    HostLoopAdapter::Entry* e = entry_of(self);
    // unregister clears live before it tells the host, so a late call from the host ends here.
    if (!e->live || !e->callback) return;
    // A copy: the callback may remove its own entry, which drops the stored one.
    const std::function<void()> callback = e->callback;
    try {
        callback();
    } catch (...) {
    }
}
void on_timer(void* self) { run(self); }
void on_fd(void* self, Linux::FileDescriptor) { run(self); }

const Linux::ITimerHandler::Vtbl kTimerVtbl{&handler_query, &handler_add_ref, &handler_release, &on_timer};
const Linux::IEventHandler::Vtbl kEventVtbl{&handler_query, &handler_add_ref, &handler_release, &on_fd};

}  // namespace

HostLoopAdapter::HostLoopAdapter(Linux::IRunLoop* loop) noexcept : loop_(loop) {}

HostLoopAdapter::~HostLoopAdapter() {
    // Unregistering calls through loop_, so it comes before the reference is released. The
    // handlers' memory goes only after this body.
    for (auto& e : entries_) unregister(*e);
    if (loop_ != nullptr) (void)vst3::release(loop_);
}

paneweld::RunLoop::Id HostLoopAdapter::add(bool timer, paneweld::Duration interval, int fd,
                                           std::function<void()> callback) {
    if (loop_ == nullptr || !callback) return 0;
    auto e = std::make_unique<Entry>();
    e->handler.vtbl = timer ? static_cast<const void*>(&kTimerVtbl) : static_cast<const void*>(&kEventVtbl);
    // The handler is filled in before the host sees it, since the host may query it while
    // registering; a tick that came that early would find live still false and do nothing.
    e->handler.entry = e.get();
    e->timer = timer;
    e->callback = std::move(callback);
    // Stays in place when the host's table lacks the function or fd is negative, so both count as
    // refusals.
    tresult r = kNotImplemented;
    // A 16.2 ms interval is registered as 17, and a zero or negative one as 1.
    if (timer) {
        // Whole milliseconds, rounded up, at least one.
        const auto ms = std::max<std::int64_t>(
            1, std::chrono::ceil<std::chrono::milliseconds>(interval).count());
        if (loop_->vtbl->registerTimer != nullptr) {
            r = loop_->vtbl->registerTimer(loop_, reinterpret_cast<Linux::ITimerHandler*>(&e->handler),
                                           static_cast<Linux::TimerInterval>(ms));
        }
    } else if (fd >= 0 && loop_->vtbl->registerEventHandler != nullptr) {
        r = loop_->vtbl->registerEventHandler(loop_, reinterpret_cast<Linux::IEventHandler*>(&e->handler), fd);
    }
    // The entry is freed on return, since no registration holds it. open_editor reads the count
    // after gui_open and gives up the editor if it is above 0.
    if (r != kResultOk) {
        ++refusals_;
        return 0;
    }
    e->live = true;
    e->id = next_id_++;
    const Id id = e->id;
    entries_.push_back(std::move(e));
    return id;
}

// Tells the host once per registration: the flag is cleared first, so a second call, by remove or
// by the destructor, returns at once.
void HostLoopAdapter::unregister(Entry& e) noexcept {
    if (!e.live) return;
    e.live = false;
    if (e.timer) {
        if (loop_->vtbl->unregisterTimer != nullptr) {
            (void)loop_->vtbl->unregisterTimer(loop_, reinterpret_cast<Linux::ITimerHandler*>(&e.handler));
        }
    } else if (loop_->vtbl->unregisterEventHandler != nullptr) {
        (void)loop_->vtbl->unregisterEventHandler(loop_, reinterpret_cast<Linux::IEventHandler*>(&e.handler));
    }
}

void HostLoopAdapter::remove(Id id, bool timer) noexcept {
    for (auto& e : entries_) {
        if (e->id != id || e->timer != timer) continue;
        unregister(*e);
        // Frees what the callback captured while the entry itself stays, since the host may still
        // hold the handler. A callback that removes itself goes on in the copy made by run.
        e->callback = nullptr;
        return;
    }
}

paneweld::RunLoop::Id HostLoopAdapter::add_timer(paneweld::Duration interval, std::function<void()> tick) {
    return add(true, interval, -1, std::move(tick));
}
void HostLoopAdapter::remove_timer(Id id) { remove(id, true); }
paneweld::RunLoop::Id HostLoopAdapter::add_fd_watch(int fd, std::function<void()> readable,
                                                    std::function<void()>) {
    return add(false, {}, fd, std::move(readable));
}
void HostLoopAdapter::remove_fd_watch(Id id) { remove(id, false); }

std::size_t HostLoopAdapter::live_registrations() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live; }));
}

// ---- The view -------------------------------------------------------------------------------

// A host calls through the address of one of the two table pointers; the view is
// found from its position.
static_assert(offsetof(Vst3PlugView, view_vtbl) == 0 && offsetof(Vst3PlugView, scale_vtbl) == sizeof(void*));

namespace {

const Vst3Callbacks* callbacks() noexcept { return vst3_registered().callbacks; }

// Steps back from an interface pointer to the start of the view. The scale table pointer is at
// position 1, so with 8-byte pointers its address less 8 is the view.
Vst3PlugView* view_of(void* self, std::size_t position) noexcept {
    return reinterpret_cast<Vst3PlugView*>(static_cast<char*>(self) - position * sizeof(void*));
}
Vst3PlugView* view(void* self) noexcept { return view_of(self, 0); }

bool bound(const Vst3PlugView& v) noexcept { return callbacks() != nullptr && v.instance != nullptr; }

// The frame's run loop, else the factory's; one reference for the caller.
Linux::IRunLoop* find_run_loop(const Vst3PlugView& v) noexcept {
    if (v.frame != nullptr) {
        void* obj = nullptr;
        if (vst3::query_interface(v.frame, Linux::IRunLoop::iid, &obj) == kResultOk && obj != nullptr) {
            return static_cast<Linux::IRunLoop*>(obj);
        }
    }
    // The query above already gave the caller a reference, whereas the kept loop is only borrowed,
    // so one is added here. Either way the adapter releases one.
    Linux::IRunLoop* kept = vst3_host_run_loop();
    if (kept != nullptr) (void)vst3::add_ref(kept);
    return kept;
}

// Undoes open_editor, also when that failed halfway. Clearing open first makes a second call, even
// one made from inside gui_close, return at once.
void close_editor(Vst3PlugView& v) noexcept {
    if (!v.open) return;
    v.open = false;
    const Vst3Callbacks* cb = callbacks();
    if (cb != nullptr && cb->gui_close != nullptr) {
        const paneweld::ScopedCurrentRunLoop current(v.loop.get());
        cb->gui_close(v.instance);
    }
    if (v.shared != nullptr) {
        // Leaves before the adapter is reset below, because the adapter's reference may be the
        // last one to the loop.
        if (v.restart_rides) restart_leave_loop(*v.shared);
        if (v.shared->open_view == &v) v.shared->open_view = nullptr;
    }
    v.restart_rides = false;
    v.loop.reset();
}

// Opens the editor in `parent` on the host's run loop; false (and nothing left
// registered) when there is none, it refuses, or the editor does not open.
bool open_editor(Vst3PlugView& v, void* parent) noexcept {
    const Vst3Callbacks* cb = callbacks();
    if (cb == nullptr || cb->gui_open == nullptr || v.instance == nullptr || parent == nullptr) return false;
    // The one editor would move out of the other view's window.
    if (v.shared != nullptr && v.shared->open_view != nullptr && v.shared->open_view != &v) return false;
    Linux::IRunLoop* loop = find_run_loop(v);
    if (loop == nullptr) return false;
    // From here on the adapter owns the loop reference; only a failed allocation has to give it
    // back by hand.
    v.loop.reset(new (std::nothrow) HostLoopAdapter(loop));
    if (!v.loop) {
        (void)vst3::release(loop);
        return false;
    }
    // Claimed before gui_open, so another view cannot open the same editor meanwhile. close_editor
    // gives it up again.
    if (v.shared != nullptr) v.shared->open_view = &v;
    bool opened = false;
    {
        const paneweld::ScopedCurrentRunLoop current(v.loop.get());
        opened = cb->gui_open(v.instance, parent);
    }
    // Set even when gui_open failed, because close_editor does nothing on a view that is not open.
    // So gui_close also follows a gui_open that returned false.
    v.open = true;
    // An editor without its frame timer would show a window that never paints.
    if (!opened || v.loop->refusals() > 0) {
        close_editor(v);
        return false;
    }
    // Joins only when the component has no run loop yet. The result tells close_editor whether
    // this view has something to take back.
    if (v.shared != nullptr && v.shared->run_loop == nullptr) {
        v.restart_rides = restart_join_loop(*v.shared, v.loop->loop());
    }
    return true;
}

tresult view_query(void* self, const char* iid, void** obj);
uint32 view_add_ref(void* self);
uint32 view_release(void* self);

// Both tables share the query and reference functions, so self may be either interface pointer.
// The word it points at is a table pointer, and its value tells which one.
Vst3PlugView* any_view(void* self) noexcept {
    const void* table = nullptr;
    std::memcpy(&table, self, sizeof table);
    return table == &kPlugViewScaleVtbl ? view_of(self, 1) : view_of(self, 0);
}

// Each interface pointer is the address of its own table pointer inside the view, and both share
// one count. FUnknown gives the first one whichever pointer was asked, so the host can compare
// identities.
tresult view_query(void* self, const char* iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    Vst3PlugView* v = any_view(self);
    if (uid_equal(iid, FUnknown::iid) || uid_equal(iid, IPlugView::iid)) {
        *obj = &v->view_vtbl;
    } else if (uid_equal(iid, IPlugViewContentScaleSupport::iid)) {
        *obj = &v->scale_vtbl;
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    ++v->refcount;
    return kResultOk;
}

uint32 view_add_ref(void* self) { return static_cast<uint32>(++any_view(self)->refcount); }

tresult removed(void* self);

// The last release detaches a view that still has a parent, clears the shared state's pointers to
// it, and deletes it. The component goes last, since shared lies inside it and releasing it may
// free that memory.
uint32 view_release(void* self) {
    Vst3PlugView* v = any_view(self);
    const std::int32_t now = --v->refcount;
    if (now != 0) return static_cast<uint32>(now);
    // A host that lets the view go while it is still attached.
    if (v->parent != nullptr) (void)removed(&v->view_vtbl);
    if (v->shared != nullptr) {
        if (v->shared->deferred_view == v) {
            v->shared->deferred_view = nullptr;
            v->shared->deferred_parent = nullptr;
        }
        if (v->shared->current_view == v) v->shared->current_view = nullptr;
    }
    Vst3Component* component = v->component;
    delete v;
    if (component != nullptr) (void)component_release(&component->tables[kPosComponent]);
    return 0;
}

tresult is_platform_type_supported(void*, FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
}

// kResultOk only when the editor opened, or waits for the component to become
// ready; a parent of another platform type would be read as a window id.
tresult attached(void* self, void* parent, FIDString type) {
    Vst3PlugView* v = view(self);
    if (is_platform_type_supported(self, type) != kResultOk) return kResultFalse;
    if (!bound(*v) || parent == nullptr || v->parent != nullptr) return kResultFalse;
    // Not ready yet, so the window is only noted. The view keeps it as well as the shared state,
    // because plug_view_open_deferred opens only if the parent it is given is still the view's.
    if (v->shared != nullptr && v->shared->ready == 0) {
        v->parent = parent;
        v->shared->deferred_parent = parent;
        v->shared->deferred_view = v;
        return kResultOk;
    }
    if (!open_editor(*v, parent)) return kResultFalse;
    v->parent = parent;
    return kResultOk;
}

// Handles a waiting view and an open one alike, and returns kResultOk when there is nothing to
// undo.
tresult removed(void* self) {
    Vst3PlugView* v = view(self);
    if (v->shared != nullptr && v->shared->deferred_view == v) {
        v->shared->deferred_view = nullptr;
        v->shared->deferred_parent = nullptr;
    }
    close_editor(*v);
    v->parent = nullptr;
    return kResultOk;
}

tresult on_wheel(void*, float) { return kResultFalse; }
tresult on_key(void*, char16, int16, int16) { return kResultFalse; }
tresult on_focus(void*, TBool) { return kResultFalse; }

tresult get_size(void* self, ViewRect* rect) {
    Vst3PlugView* v = view(self);
    const Vst3Callbacks* cb = callbacks();
    if (rect == nullptr || !bound(*v) || cb->gui_get_size == nullptr) return kResultFalse;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    cb->gui_get_size(v->instance, &width, &height);
    // Without the cap, 0xFFFFFFFF would turn into -1; with it the side is 2147483647.
    const auto side = [](std::uint32_t x) { return static_cast<int32>(std::min<std::uint32_t>(x, 0x7FFFFFFF)); };
    *rect = ViewRect{0, 0, side(width), side(height)};
    return kResultOk;
}

tresult on_size(void* self, ViewRect* rect) {
    Vst3PlugView* v = view(self);
    const Vst3Callbacks* cb = callbacks();
    if (rect == nullptr || !bound(*v) || cb->gui_set_size == nullptr) return kResultOk;
    // Subtracted in 64 bits: right 2147483647 less left -1 is 2147483648, which int32 cannot hold.
    // An empty or reversed rectangle is ignored but still answered with kResultOk.
    const std::int64_t w = std::int64_t{rect->right} - rect->left;
    const std::int64_t h = std::int64_t{rect->bottom} - rect->top;
    if (w > 0 && h > 0) cb->gui_set_size(v->instance, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    return kResultOk;
}

tresult set_frame(void* self, IPlugFrame* frame) {
    view(self)->frame = frame;
    return kResultOk;
}

tresult can_resize(void* self) {
    Vst3PlugView* v = view(self);
    const Vst3Callbacks* cb = callbacks();
    if (!bound(*v) || cb->gui_can_resize == nullptr) return kResultFalse;
    return cb->gui_can_resize(v->instance) ? kResultTrue : kResultFalse;
}

// Keeps the top left corner and moves the other two edges. With left 100 and right 500 the
// callback gets width 400; if it makes that 450, right becomes 550.
tresult check_size_constraint(void* self, ViewRect* rect) {
    Vst3PlugView* v = view(self);
    const Vst3Callbacks* cb = callbacks();
    if (rect == nullptr || !bound(*v)) return kResultOk;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return kResultOk;
    if (cb->gui_check_size_constraint == nullptr) return kResultOk;
    auto width = static_cast<std::uint32_t>(std::int64_t{rect->right} - rect->left);
    auto height = static_cast<std::uint32_t>(std::int64_t{rect->bottom} - rect->top);
    cb->gui_check_size_constraint(v->instance, &width, &height);
    const auto grow = [](int32 from, std::uint32_t by) {
        return static_cast<int32>(std::min<std::int64_t>(std::int64_t{from} + by, 0x7FFFFFFF));
    };
    rect->right = grow(rect->left, width);
    rect->bottom = grow(rect->top, height);
    return kResultOk;
}

tresult set_content_scale_factor(void* self, ScaleFactor factor) {
    Vst3PlugView* v = view_of(self, 1);
    const Vst3Callbacks* cb = callbacks();
    if (!bound(*v) || cb->gui_set_content_scale == nullptr) return kResultFalse;
    cb->gui_set_content_scale(v->instance, static_cast<double>(factor));
    return kResultOk;
}

}  // namespace

// The host calls by position, so the order is the interface's. on_key fills two slots, key down
// and key up.
const IPlugView::Vtbl kPlugViewVtbl{
    &view_query, &view_add_ref, &view_release, &is_platform_type_supported, &attached, &removed,
    &on_wheel,   &on_key,       &on_key,       &get_size,                   &on_size,  &on_focus,
    &set_frame,  &can_resize,   &check_size_constraint,
};

const IPlugViewContentScaleSupport::Vtbl kPlugViewScaleVtbl{&view_query, &view_add_ref, &view_release,
                                                            &set_content_scale_factor};

Vst3PlugView* create_plug_view(Vst3Component* object) noexcept {
    if (object == nullptr) return nullptr;
    auto* v = new (std::nothrow) Vst3PlugView();
    if (v == nullptr) return nullptr;
    v->view_vtbl = &kPlugViewVtbl;
    v->scale_vtbl = &kPlugViewScaleVtbl;
    v->instance = object->shared.instance;
    v->shared = &object->shared;
    v->component = object;
    (void)component_add_ref(&object->tables[kPosComponent]);
    return v;
}

void plug_view_open_deferred(Vst3PlugView* v, void* parent) noexcept {
    // removed sets parent to null, so a late call for a window already taken away stops here, as
    // does one for an editor already open.
    if (v == nullptr || v->parent != parent || v->open) return;
    // The host was told the editor shows; failing now leaves it attached but closed,
    // and removed still cleans up.
    (void)open_editor(*v, parent);
}

bool plarn_vst3_request_resize(void* instance, std::uint32_t width, std::uint32_t height) noexcept {
    ComponentShared* s = Vst3InstanceRegistry::global().lookup(instance);
    if (s == nullptr || s->current_view == nullptr) return false;
    auto* v = static_cast<Vst3PlugView*>(s->current_view);
    IPlugFrame* frame = v->frame;
    if (frame == nullptr || frame->vtbl->resizeView == nullptr) return false;
    ViewRect rect{0, 0, static_cast<int32>(std::min<std::uint32_t>(width, 0x7FFFFFFF)),
                  static_cast<int32>(std::min<std::uint32_t>(height, 0x7FFFFFFF))};
    return frame->vtbl->resizeView(frame, v->iface(), &rect) == kResultOk;
}

}  // namespace plarn::vst3
