#pragma once
// The window handler of a generic editor: the frame loop that the window's 15 ms timer
// drives, and the translation of window events into toolkit input.
//
// Each tick, in order: a queued host size request goes out; a lost GPU device is
// rebuilt; nothing more happens while the window cannot be seen; a size request in the
// shared cell is applied once it has held still for one tick (or after 250 ms when it
// keeps changing), and nothing is painted for 300 ms after any size change; an
// unfocused window is paced by how slowly it presents; every parameter is polled; and
// only when something changed (a redraw was asked for, a parameter moved by more than
// 1e-10, input arrived, the scale changed, the toolkit's repaint time came, or X
// exposed the window, which keeps no pixels for us) is one UI pass run and painted.
//
// Memory: an idle tick allocates nothing. Events are collected between ticks and handed
// to the toolkit at the next pass; while there is no renderer they are dropped at each
// tick instead, since no pass will ever take them.
//
// Failures: neither operation lets an exception out, since it would unwind into Xlib
// or the host's run loop; a failure is logged on "plarn_ui::editor" and the tick or
// event ends there. A body that failed leaves its mutex poisoned; later passes take
// it anyway.
//
// Everything runs on the main thread. The device-lost flag is the one value another
// thread (the GPU layer's) may write.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "paneweld/window.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/gui/editor_scale.hpp"
#include "plarn/gui/paint_pacer.hpp"
#include "plarn/ui/editor_environment.hpp"
#include "plarn/ui/editor_ui.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/theme.hpp"

namespace plarn::ui {

inline constexpr std::chrono::milliseconds kResizeDebounce{250};
inline constexpr std::chrono::milliseconds kResizeSettle{300};
inline constexpr std::chrono::seconds kMaxRedrawDelay{3600};
inline constexpr double kParamTolerance = 1e-10;

// [any-thread] Rounds half away from zero into lo..4294967295; NaN gives `lo`. A plain
// cast of an out-of-range double would be undefined.
std::uint32_t saturating_u32(double value, std::uint32_t lo) noexcept;

// [any-thread] A window's physical side: round(scale × max(side, 1)) within
// 1..4294967295.
std::uint32_t window_pixels(double scale, std::uint32_t side) noexcept;

// [any-thread] The toolkit key of a window key: single-byte digits and letters, and the
// editing and navigation keys the toolkit knows; none for everything else.
std::optional<Key> convert_key(const paneweld::Key& key) noexcept;

// [any-thread] The toolkit modifiers of a window event: Meta is both command bits.
Modifiers convert_modifiers(paneweld::Modifiers modifiers) noexcept;

// [main-thread] A fresh GUI context for an editor: the theme, no macOS key behaviour.
std::unique_ptr<GuiContext> make_editor_gui_context(const Theme& theme);

// What UiEditor::open hands to the handler it builds.
struct HandlerInputs {
    std::unique_ptr<GuiContext> gui;
    Theme theme;
    std::span<const std::uint8_t> font;
    EditorSize size;
    EditorSize min_size;
    EditorSize max_size;
    std::optional<AspectRatio> aspect;
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
    PluginContext plugin;
    std::shared_ptr<EditorBody> body;
    std::shared_ptr<std::atomic<std::uint64_t>> size_cell;
    std::shared_ptr<gui::EditorScale> scale;
    DeviceLostFlag device_lost;
    std::unique_ptr<WindowRenderer> renderer;
    EditorEnvironment env;
};

class UiWindowHandler final : public paneweld::WindowHandler {
public:
    using Clock = std::chrono::steady_clock;

    explicit UiWindowHandler(HandlerInputs inputs);
    ~UiWindowHandler() override;

    // [main-thread] One timer tick.
    void on_frame(paneweld::Window& window) override { run_frame(window); }
    // [main-thread] Captured or Ignored, never a drop.
    paneweld::EventStatus on_event(paneweld::Window& window, const paneweld::Event& event) override;

    void run_frame(paneweld::Window& window) noexcept;

    // [main-thread] Lets the GPU surface go before its X window does (the editor calls
    // it before closing the window); later ticks paint nothing.
    void release_renderer() noexcept;

    // For tests and the editor.
    const std::vector<InputEvent>& pending_events() const noexcept { return pending_; }
    const WindowRenderer* renderer() const noexcept { return renderer_.get(); }
    GuiContext& gui() noexcept { return *gui_; }
    EditorSize current_size() const noexcept { return current_; }
    bool focused() const noexcept { return focused_; }
    const gui::PaintPacer& pacer() const noexcept { return pacer_; }
    std::optional<Clock::time_point> redraw_deadline() const noexcept { return redraw_deadline_; }

private:
    Clock::time_point now() const { return env_.clock ? env_.clock() : Clock::now(); }
    void frame(paneweld::Window& window);
    paneweld::EventStatus event(const paneweld::Event& event);
    void rebuild(paneweld::Window& window);
    void apply_resize(paneweld::Window& window, EditorSize request, double scale,
                      std::optional<EditorSize> physical_hint);
    bool poll_params();
    void paint(Clock::time_point now);
    paneweld::EventStatus resized(const paneweld::WindowInfo& info);
    float zoom() const noexcept;

    std::vector<InputEvent> pending_;
    std::vector<std::uint32_t> ids_;
    std::vector<double> last_values_;
    std::unique_ptr<WindowRenderer> renderer_;
    Theme theme_;
    gui::PaintPacer pacer_;
    Clock::time_point start_;
    std::optional<Clock::time_point> redraw_deadline_;
    std::optional<Clock::time_point> debounce_start_;
    std::optional<Clock::time_point> last_size_change_;
    std::unique_ptr<GuiContext> gui_;
    std::shared_ptr<std::atomic<std::uint64_t>> size_cell_;
    std::shared_ptr<gui::EditorScale> scale_;
    DeviceLostFlag device_lost_;
    std::shared_ptr<EditorBody> body_;
    PluginContext plugin_;
    std::span<const std::uint8_t> font_;
    EditorSize current_;
    EditorSize min_;
    EditorSize max_;
    std::optional<AspectRatio> aspect_;
    EditorSize last_request_{};
    EditorSize last_physical_{};
    EditorSize last_fitted_{};
    bool last_fit_changed_ = false;  // the last Resized was fitted to another size
    std::optional<EditorSize> pending_host_request_;
    float last_scale_ = 1.0f;
    float pointer_x_ = 0.0f;
    float pointer_y_ = 0.0f;
    Modifiers modifiers_{};
    bool redraw_needed_ = true;
    bool resize_request_pending_ = false;
    bool focused_ = true;
    EditorEnvironment env_;
};

}  // namespace plarn::ui
