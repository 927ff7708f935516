#pragma once
// The framework's generic editor: a plug-in supplies only the body that draws the
// interface once per pass (EditorUi); UiEditor owns the rest: the size negotiation with
// the host, the shared scale, the theme and font, the child window inside the host's
// X window, and the off-screen screenshot.
//
// Shared with the open window's handler: the size cell (width in the high 32 bits,
// height in the low ones, logical points; 0 = no request), the EditorScale, the body
// behind its mutex and the plugin context. The editor writes its own size into the
// cell at construction and on every accepted set_size; open clears it; the handler
// writes the fitted size of every window resize and applies any other value.
//
// Lifecycle: closed → open → close → closed, as often as a host likes. An open while a
// window is open closes that window first (a window only released would keep drawing
// into the host with a timer and GPU surface nobody can stop). Size, limits, flags,
// theme, font, cell, scale and body persist across windows; the stored context is
// replaced by each open and kept after close, so state_changed still reaches the body.
// Dropping the editor closes its window.
//
// Every function is [main-thread].
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "paneweld/window.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/gui/editor_scale.hpp"
#include "plarn/ui/editor_environment.hpp"
#include "plarn/ui/editor_ui.hpp"
#include "plarn/ui/theme.hpp"

namespace plarn::ui {

class UiWindowHandler;

namespace detail {

// The editor without its parameter type, so that it compiles once.
class UiEditorCore {
public:
    UiEditorCore(std::shared_ptr<Params> params, std::uint32_t width, std::uint32_t height,
                 std::unique_ptr<EditorUi> body);
    ~UiEditorCore();
    UiEditorCore(UiEditorCore&&) noexcept;
    UiEditorCore& operator=(UiEditorCore&&) = delete;
    UiEditorCore(const UiEditorCore&) = delete;
    UiEditorCore& operator=(const UiEditorCore&) = delete;

    EditorSize size() const noexcept { return {width_, height_}; }
    void open(NativeParentView parent, PluginContext context);
    void close() noexcept;
    bool set_size(std::uint32_t width, std::uint32_t height) noexcept;
    void set_scale_factor(double factor);
    void state_changed();
    std::optional<EditorImage> screenshot();

    std::optional<Theme> theme;
    std::span<const std::uint8_t> font;
    EditorSize min_size{1, 1};
    EditorSize max_size{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::optional<AspectRatio> aspect;
    bool resizable = false;
    bool allows_zoom = false;
    bool prefers_pow2 = false;
    EditorEnvironment env;

    const std::shared_ptr<Params>& params() const noexcept { return params_; }
    std::uint64_t size_cell() const noexcept { return size_cell_->load(std::memory_order_relaxed); }
    double scale() const noexcept { return scale_->value(); }
    const std::shared_ptr<EditorBody>& body() const noexcept { return body_; }
    bool is_open() const noexcept;
    // The open window and its handler; null when closed.
    paneweld::WindowHandle* window() noexcept { return window_.valid() ? &window_ : nullptr; }
    UiWindowHandler* handler() noexcept;

private:
    std::shared_ptr<Params> params_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::shared_ptr<std::atomic<std::uint64_t>> size_cell_;
    std::shared_ptr<EditorBody> body_;
    std::shared_ptr<gui::EditorScale> scale_;
    paneweld::WindowHandle window_;
    std::optional<PluginContext> context_;
};

}  // namespace detail

template <class P>
class UiEditor final : public plarn::Editor {
public:
    // Size in logical points; the scale starts at initial_editor_scale().
    UiEditor(std::shared_ptr<P> params, std::uint32_t width, std::uint32_t height, std::unique_ptr<EditorUi> body)
        : core_(params, width, height, std::move(body)), params_(std::move(params)) {}

    // Builder settings, each taking the editor and giving it back.
    // The colours every GUI context of the editor gets; without one, the default palette.
    UiEditor with_theme(Theme theme) && {
        core_.theme = theme;
        return std::move(*this);
    }
    // A TrueType file that must outlive the editor (an embedded one does).
    UiEditor with_font(std::span<const std::uint8_t> bytes) && {
        core_.font = bytes;
        return std::move(*this);
    }
    UiEditor with_resizable() && {
        core_.resizable = true;
        return std::move(*this);
    }
    UiEditor with_min_size(std::uint32_t width, std::uint32_t height) && {
        core_.min_size = {width, height};
        return std::move(*this);
    }
    UiEditor with_max_size(std::uint32_t width, std::uint32_t height) && {
        core_.max_size = {width, height};
        return std::move(*this);
    }
    // The clock, window, renderer and link program the editor uses (tests).
    UiEditor with_environment(EditorEnvironment env) && {
        core_.env = std::move(env);
        return std::move(*this);
    }

    UiEditor(UiEditor&&) noexcept = default;
    UiEditor& operator=(UiEditor&&) = delete;
    ~UiEditor() override = default;

    // 0-15, in slot order.
    EditorSize size() override { return core_.size(); }
    // Builds a GUI context, a renderer and a handler, and opens a child window of the
    // parent X window; throws plarn::Fatal "Not an X11 window" for a parent that is
    // none, paneweld::DisplayError without a display.
    void open(NativeParentView parent, PluginContext context) override { core_.open(parent, std::move(context)); }
    void close() override { core_.close(); }
    void idle() override {}
    bool set_size(std::uint32_t width, std::uint32_t height) override { return core_.set_size(width, height); }
    bool can_resize() override { return core_.resizable; }
    bool allows_zoom() override { return core_.allows_zoom; }
    EditorSize min_size() override { return core_.min_size; }
    EditorSize max_size() override { return core_.max_size; }
    std::optional<EditorSize> size_increment() override { return std::nullopt; }
    std::optional<AspectRatio> aspect_ratio() override { return core_.aspect; }
    bool prefers_pow2() override { return core_.prefers_pow2; }
    // A bad scale (not finite, not positive) is refused with a warning; a good one also
    // goes to the open window, whose own scale would otherwise come back at its next
    // resize.
    void set_scale_factor(double factor) override { core_.set_scale_factor(factor); }
    void set_uses_system_scale(bool) override {}
    void state_changed() override { core_.state_changed(); }
    // One frame of the body off-screen over the editor's own parameter set, at the
    // editor's size, font, scale and theme; none without a GPU context.
    std::optional<EditorImage> screenshot() override { return core_.screenshot(); }

    const std::shared_ptr<P>& params() const noexcept { return params_; }
    detail::UiEditorCore& core() noexcept { return core_; }

private:
    detail::UiEditorCore core_;
    std::shared_ptr<P> params_;
};

}  // namespace plarn::ui
