#pragma once
// What an open editor needs of the machine around it: a clock, a way to open its
// window in the host's, a GPU renderer for that window and a program that opens links.
// An editor uses the real ones unless it is given others; tests give a clock they
// move, a window with a fake back end, a renderer that only counts, and a link
// program of their own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "paneweld/window.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"

namespace plarn::ui {

// The GPU side of one open window, as the frame loop drives it.
class WindowRenderer {
public:
    virtual ~WindowRenderer() = default;
    // [main-thread] Makes the renderer's GL context current for one pass and its render
    // (the pass makes its textures there); end_frame gives the caller's context back.
    virtual void begin_frame() = 0;
    virtual void end_frame() noexcept = 0;
    // [main-thread] Between begin_frame and end_frame.
    virtual void render(const PassOutput& out) = 0;
    // [main-thread] Zero sides do nothing; sides beyond the maximum texture side are
    // clamped to it.
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual std::uint32_t width() const noexcept = 0;
    virtual std::uint32_t height() const noexcept = 0;
    // How long the last frame waited to present (the paint pacer's input).
    virtual std::chrono::nanoseconds last_acquire() const noexcept = 0;
};

using DeviceLostFlag = std::shared_ptr<std::atomic<bool>>;

// [main-thread] A renderer for the window's X window at a physical size, which sets
// `lost` when its device goes; none when the window has no X window or no GPU
// context can be had.
using MakeRenderer =
    std::function<std::unique_ptr<WindowRenderer>(paneweld::Window&, std::uint32_t, std::uint32_t, DeviceLostFlag)>;

using OpenWindow = std::function<paneweld::WindowHandle(NativeParentView, const paneweld::WindowOpenOptions&,
                                                        const paneweld::BuildHandler&)>;

struct EditorEnvironment {
    using Clock = std::chrono::steady_clock;

    // Empty members mean the real ones: steady_clock, WindowHandle::open_parented, the
    // GL renderer over EGL.
    std::function<Clock::time_point()> clock;
    OpenWindow open_window;
    MakeRenderer make_renderer;
    // Started with the link as its only argument, found on PATH, never through a shell.
    // Not "open": on Debian that name can be openvt.
    std::string link_program = "xdg-open";
};

// [main-thread] The real renderer: UiRenderer over the window's surface target.
std::unique_ptr<WindowRenderer> make_gl_window_renderer(paneweld::Window& window, std::uint32_t width,
                                                        std::uint32_t height, DeviceLostFlag lost);

}  // namespace plarn::ui
