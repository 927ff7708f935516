/*
 * Opens a plug-in's editor inside a child X window, working from two pointers read off the unit.
 * The factory makes its checks before it creates the window, and its callbacks must run in order:
 * gui_has_editor builds the editor, gui_get_size measures it, and gui_open only attaches an editor
 * that already exists. Each window operation asks for the shared display again, so after a lost
 * connection it does nothing.
 */
#include "plarn/au/au_view_factory.hpp"

#if !defined(__APPLE__)

#include <X11/Xlib.h>

#include "paneweld/display.hpp"

namespace plarn::au {

namespace {

// The unit's private properties: the runtime instance and the callbacks table.
constexpr AudioUnitPropertyID kRuntimeInstance = 64000;
constexpr AudioUnitPropertyID kCallbacksTable = 64001;

// A private property that holds one pointer; null when it fails or holds none.
template <class T>
T* pointer_property(AudioUnit unit, AudioUnitPropertyID id) noexcept {
    T* value = nullptr;
    UInt32 size = sizeof(value);
    if (AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &value, &size) != noErr) return nullptr;
    // A reply of another size did not fill exactly one pointer, so its bytes are not used.
    return size == sizeof(value) ? value : nullptr;
}

// The container's destructor comes through here, so an exception from the display layer must stop
// at this point.
Display* display_or_null() noexcept {
    try {
        return paneweld::display_lost() ? nullptr : paneweld::shared_display();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

AuViewContainer::AuViewContainer(void* runtime, const AuCallbacks* callbacks, AuParentView parent,
                                 std::uint32_t width, std::uint32_t height)
    : runtime_(runtime), callbacks_(callbacks), width_(width), height_(height) {
    Display* display = display_or_null();
    // window_ stays 0 here, which the factory reads as failure and the destructor as nothing to
    // destroy.
    if (display == nullptr) return;
    // A parent the host already destroyed gives an X error on our connection, which
    // the windowing layer swallows; the window is then never shown.
    window_ = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, width_, height_, 0, 0, 0);
    XMapWindow(display, static_cast<Window>(window_));
    // Xlib only queues requests; flushing sends them before the editor opens in this window.
    XFlush(display);
}

AuViewContainer::~AuViewContainer() {
    Display* display = display_or_null();
    if (display == nullptr || window_ == 0) return;
    XDestroyWindow(display, static_cast<Window>(window_));
    XFlush(display);
}

void AuViewContainer::set_frame_size(std::uint32_t width, std::uint32_t height) {
    if (runtime_ != nullptr && callbacks_ != nullptr && callbacks_->gui_get_size != nullptr) {
        // The callback may return without writing, so zeros mean no answer and the request stands.
        // If the host asks for 800x600 and the editor answers 640x480, the window becomes 640x480.
        std::uint32_t w = 0, h = 0;
        callbacks_->gui_get_size(runtime_, &w, &h);
        if (w != 0 && h != 0) {
            width = w;
            height = h;
        }
    }
    if (width == 0 || height == 0) return;  // X has no empty windows
    width_ = width;
    height_ = height;
    Display* display = display_or_null();
    if (display == nullptr || window_ == 0) return;
    XResizeWindow(display, static_cast<Window>(window_), width_, height_);
    XFlush(display);
}

std::unique_ptr<AuViewContainer> au_view_factory(AudioUnit unit, AuParentView parent) {
    void* runtime = pointer_property<void>(unit, kRuntimeInstance);
    if (runtime == nullptr) return nullptr;
    const auto* table = pointer_property<const AuCallbacks>(unit, kCallbacksTable);
    if (table == nullptr || table->gui_has_editor == nullptr || table->gui_get_size == nullptr ||
        table->gui_open == nullptr) {
        return nullptr;
    }
    if (table->gui_has_editor(runtime) == 0) return nullptr;
    std::uint32_t width = 0, height = 0;
    table->gui_get_size(runtime, &width, &height);
    if (width == 0 || height == 0) return nullptr;
    if (display_or_null() == nullptr) return nullptr;
    auto view = std::make_unique<AuViewContainer>(runtime, table, parent, width, height);
    if (view->window() == 0) return nullptr;
    table->gui_open(runtime, view->window());
    return view;
}

}  // namespace plarn::au

#endif
