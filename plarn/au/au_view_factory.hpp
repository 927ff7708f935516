#pragma once
// The view factory of the Audio Unit: what the Cocoa view classes do on macOS
// (cocoa/au_cocoa_view.mm), as neutral C++ over X11 for Linux, where no Audio Unit
// host asks for a view and our test host does instead.
//
// It reaches the export runtime only through the unit's two private properties (the
// runtime instance and the callbacks table), read with AudioUnitGetProperty, so it
// needs none of the component layer's records. The container is a child X window of
// the host's parent at the editor's size; the editor builds its own content inside
// it. The container keeps that size whatever size the host asks for, and it never
// closes the editor: the runtime does, when the unit closes or when a later factory
// call opens the editor in a new container.
//
// [main-thread] everything here, on the thread of the X connection's windows; the
// thread's current paneweld run loop must be set before the editor opens (it
// registers its frame timer there).
#include <cstdint>
#include <memory>

#include "plarn/au/au_platform.hpp"
#include "plarn/au/au_records.hpp"

namespace plarn::au {

class AuViewContainer {
public:
    // The container's X window is made here, mapped in `parent`.
    AuViewContainer(void* runtime, const AuCallbacks* callbacks, AuParentView parent, std::uint32_t width,
                    std::uint32_t height);
    // Destroys the X window (and with it whatever the editor put inside).
    ~AuViewContainer();
    AuViewContainer(const AuViewContainer&) = delete;
    AuViewContainer& operator=(const AuViewContainer&) = delete;

    AuParentView window() const noexcept { return window_; }
    void* runtime_ctx() const noexcept { return runtime_; }
    const AuCallbacks* callbacks() const noexcept { return callbacks_; }
    void set_runtime_ctx(void* runtime) noexcept { runtime_ = runtime; }
    void set_callbacks(const AuCallbacks* callbacks) noexcept { callbacks_ = callbacks; }

    // The editor's size when the runtime answers one, else the requested size.
    void set_frame_size(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }

private:
    void* runtime_;
    const AuCallbacks* callbacks_;
    AuParentView window_ = 0;
    std::uint32_t width_;
    std::uint32_t height_;
};

// A container at the editor's size, with the editor opened in it; none when a
// private property fails or is null, the plug-in has no editor, the editor's size has
// a zero side, or no X display can be had.
std::unique_ptr<AuViewContainer> au_view_factory(AudioUnit unit, AuParentView parent);

}  // namespace plarn::au
