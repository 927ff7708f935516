/*
 * Runs an editor window from open to close inside a parent the host supplies. open takes a
 * snapshot of settings and parameter values into HandlerInputs, and the build callback makes the
 * renderer and the handler from it. After that the core and the handler share the body, the scale
 * and the size cell, through which set_size passes a new size. Limits and aspect are read in open,
 * so changing them later affects the next window.
 */
#include "plarn/ui/ui_editor.hpp"

#include <cmath>

#include "plarn/params/params.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/screenshot.hpp"
#include "plarn/ui/ui_window_handler.hpp"

namespace plarn::ui::detail {

// The cell packs the width into the upper 32 bits and the height into the lower, so one atomic
// access carries a matching pair.
UiEditorCore::UiEditorCore(std::shared_ptr<Params> params, std::uint32_t width, std::uint32_t height,
                           std::unique_ptr<EditorUi> body)
    : params_(std::move(params)),
      width_(width),
      height_(height),
      size_cell_(std::make_shared<std::atomic<std::uint64_t>>((std::uint64_t{width} << 32) | height)),
      body_(std::make_shared<EditorBody>(std::move(body))),
      scale_(std::make_shared<gui::EditorScale>(gui::initial_editor_scale())) {}

UiEditorCore::UiEditorCore(UiEditorCore&&) noexcept = default;

UiEditorCore::~UiEditorCore() { close(); }

// A valid handle is not enough: the window can be destroyed under it, so the platform's own flag
// decides.
bool UiEditorCore::is_open() const noexcept {
    return window_.valid() && window_.shared_state() && window_.shared_state()->platform.open;
}

// Null when there is no window, and also when the window's handler is of another type.
UiWindowHandler* UiEditorCore::handler() noexcept {
    if (!window_.valid()) return nullptr;
    return dynamic_cast<UiWindowHandler*>(window_.shared_state()->handler());
}

void UiEditorCore::open(NativeParentView parent, PluginContext context) {
    // Keeps the core to one window. From here until the handle is stored at the end the editor
    // counts as closed, so an open that throws leaves it closed.
    close();
    // 1.
    context_ = context;
    // 2.
    const Theme effective = theme ? *theme : default_theme();
    std::unique_ptr<GuiContext> gui = make_editor_gui_context(effective);
    // 3. A refused answer keeps the scale (and warns).
    scale_->set(gui::query_backing_scale(parent));
    // 4.
    {
        // The lock ends with this block, so it is not held while the window and the handler that
        // shares this body are built. The body hears of the opening before a window exists.
        auto ui = body_->lock();
        if (*ui) (*ui)->opened(*context_);
    }
    // 5.
    paneweld::WindowOpenOptions options;
    options.scale = paneweld::WindowScalePolicy::system();
    options.title = "plarn-ui";
    options.width = static_cast<double>(width_);
    options.height = static_cast<double>(height_);
    // 6. A fixed-size editor keeps its size whatever the host makes of its window.
    const EditorSize lo = resizable ? min_size : EditorSize{width_, height_};
    const EditorSize hi = resizable ? max_size : EditorSize{width_, height_};
    // 7.
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
    if (params_) {
        const std::vector<ParamInfo> infos = params_->param_infos();
        ids.reserve(infos.size());
        for (const ParamInfo& info : infos) ids.push_back(info.id);
    }
    values.reserve(ids.size());
    // values runs parallel to ids, index for index; without a bridge each entry is 0.
    for (std::uint32_t id : ids) values.push_back(context_->bridge ? context_->bridge->get_param(id) : 0.0);
    // 8.
    size_cell_->store(0, std::memory_order_relaxed);
    // The size cell was just cleared because width_ and height_ already hold the latest size. Zero
    // can mean no size waiting, since set_size refuses zero sides.
    HandlerInputs in;
    in.gui = std::move(gui);
    in.theme = effective;
    in.font = font;
    in.size = {width_, height_};
    in.min_size = lo;
    in.max_size = hi;
    in.aspect = aspect;
    in.ids = std::move(ids);
    in.values = std::move(values);
    in.plugin = *context_;
    in.body = body_;
    in.size_cell = size_cell_;
    in.scale = scale_;
    in.device_lost = std::make_shared<std::atomic<bool>>(false);
    in.env = env;
    // 9.
    const paneweld::BuildHandler build = [&in](paneweld::Window& window) -> std::unique_ptr<paneweld::WindowHandler> {
        // Depends on the scale having been set from the parent above; the renderer is sized in
        // pixels, the window options in logical units.
        const double s = in.scale->value();
        const std::uint32_t pw = window_pixels(s, in.size.width);
        const std::uint32_t ph = window_pixels(s, in.size.height);
        in.renderer = in.env.make_renderer ? in.env.make_renderer(window, pw, ph, in.device_lost)
                                           : make_gl_window_renderer(window, pw, ph, in.device_lost);
        if (!in.font.empty()) apply_font(*in.gui, in.font);
        return std::make_unique<UiWindowHandler>(std::move(in));
    };
    paneweld::WindowHandle handle = env.open_window ? env.open_window(parent, options, build)
                                                    : paneweld::WindowHandle::open_parented(parent, options, build);
    // 10.
    window_ = std::move(handle);
}

void UiEditorCore::close() noexcept {
    // Taking the handle out first makes a second close, or the destructor's, find nothing to do.
    paneweld::WindowHandle handle = std::move(window_);
    if (!handle.valid()) return;
    // The GPU surface goes before the X window it was made on.
    if (auto* h = dynamic_cast<UiWindowHandler*>(handle.shared_state()->handler())) h->release_renderer();
    handle.close();
}

// Touches no window: the size is stored for the handler to pick up and for the next open. Relaxed
// order is enough because the packed value is the whole message.
bool UiEditorCore::set_size(std::uint32_t width, std::uint32_t height) noexcept {
    if (width == 0 || height == 0) return false;
    width_ = width;
    height_ = height;
    size_cell_->store((std::uint64_t{width} << 32) | height, std::memory_order_relaxed);
    return true;
}

void UiEditorCore::set_scale_factor(double factor) {
    scale_->set(factor);
    // NaN fails the comparison too, so a bad factor does not reach the window.
    if (!(std::isfinite(factor) && factor > 0.0)) return;
    // The view would otherwise report its own scale (Xft.dpi / 96) at the next resize,
    // and the handler takes the scale of every resize.
    if (is_open()) window_.window().set_backing_scale(factor);
}

// Does nothing before the first open. close keeps the context, so a closed editor's body is still
// told.
void UiEditorCore::state_changed() {
    if (!context_) return;
    auto ui = body_->lock();
    if (*ui) (*ui)->state_changed(*context_);
}

// Needs no open window: it renders the same shared body with a test context made from the
// parameters, at the current size and scale.
std::optional<EditorImage> UiEditorCore::screenshot() {
    if (!params_) return std::nullopt;
    const PluginContext test = editor::for_test_params(params_);
    return render_offscreen(test, width_, height_, font, static_cast<float>(scale_->value()), theme, body_);
}

}  // namespace plarn::ui::detail
