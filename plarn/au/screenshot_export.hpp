#pragma once
// The screenshot export: a product's editor rendered without a window, optionally
// after restoring a saved state, written to a PNG file. Tools call it (documentation
// pictures, visual checks); no host does. It builds its own plug-in instance and
// editor and shares nothing with Audio Unit instances but the process-wide editor
// scale override, which it holds for the render.
//
// Threads: any thread may call it, and calls are serialized, since the scale
// override is one value for the process and a second render would change it under
// the first. The render itself is headless (EGL surfaceless, no display).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plarn/au/au_wrapper_instance.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/utils/state.hpp"
#include "plarn/wrapper/failure_guard.hpp"

namespace plarn::au {

inline constexpr std::int32_t kScreenshotWritten = 0;
inline constexpr std::int32_t kScreenshotBadPath = 1;
inline constexpr std::int32_t kScreenshotFailed = 2;

inline constexpr double kDefaultScreenshotScale = 2.0;
inline constexpr std::string_view kInvalidEnvelope = "state envelope is invalid";

// [any-thread] The text of the first UTF-8 error in `bytes` ("invalid utf-8 sequence
// of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5"); none when
// the bytes are valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// [any-thread] `scale` when finite and above 0, else the default.
double screenshot_scale(double scale) noexcept;

// [any-thread] Creates the parent directories of `path` with all missing ancestors;
// a failure is ignored (creating the file reports it).
void create_parent_directories(const std::string& path) noexcept;

// [any-thread] Writes `image` as an 8-bit RGBA PNG declaring 5669 pixels per metre
// both ways, truncating an existing file. Throws std::runtime_error "Failed to create
// {path}: {error}", "Failed to write PNG header: {error}" or "Failed to write PNG data:
// {error}".
void write_png(const std::string& path, const EditorImage& image);

// [any-thread] Held for one whole export.
std::mutex& screenshot_mutex() noexcept;

// [main-thread] Sets the editor scale override for its life, and clears it after.
class ScaleOverride {
public:
    explicit ScaleOverride(double scale) noexcept;
    ~ScaleOverride();
    ScaleOverride(const ScaleOverride&) = delete;
    ScaleOverride& operator=(const ScaleOverride&) = delete;
};

// [main-thread] Restores `bytes` into `instance`: the saved values in stored order
// (smoothers not snapped), then, with custom bytes, the plug-in's load_state,
// state_changed and the snapshot marker cleared. The error's text on failure: "state
// envelope is invalid" for anything but an accepted envelope of `plugin_id`, else the
// load's own message.
template <PluginLogic64 P>
std::optional<std::string> screenshot_restore_state(PluginInstance<P>& instance, std::span<const std::uint8_t> bytes,
                                                    std::uint64_t plugin_id) {
    const state::ParseOutcome outcome = state::parse_state(bytes, plugin_id);
    const state::ParsedState* parsed = state::accepted_state(outcome);
    if (parsed == nullptr) return std::string(kInvalidEnvelope);
    for (const auto& [id, value] : parsed->values) instance.params->set_plain(id, value);
    if (!parsed->custom_state) return std::nullopt;
    const LoadStateResult result = instance.logic.load_state(std::span<const std::uint8_t>(*parsed->custom_state));
    instance.logic.state_changed();
    instance.publishing.marker.reset();
    if (!result.ok()) return result.message();
    return std::nullopt;
}

// Builds the editor the screenshot shows, from the instance's shared parameters.
template <class P>
using ScreenshotEditorFactory = std::function<std::unique_ptr<Editor>(std::shared_ptr<typename P::ParamSet>)>;

// [main-thread] A fresh instance, the state restored when given (a failure prints
// "plarn: screenshot state restore failed: {error}" and the render goes on), the
// editor built under the scale override and its screenshot taken. Throws when the
// editor gives no image. The editor goes first, then the override, then the instance.
template <AuProduct P>
EditorImage screenshot_restore_and_render(std::optional<std::span<const std::uint8_t>> state, double scale,
                                          const ScreenshotEditorFactory<P>& make_editor) {
    PluginInstance<P> instance = PluginInstance<P>::create(std::make_shared<typename P::ParamSet>());
    if (state) {
        if (auto error = screenshot_restore_state(instance, *state, AuExport<P>::identity().plugin_id())) {
            wrapper::print_line("plarn: screenshot state restore failed: " + *error);
        }
    }
    std::optional<EditorImage> image;
    {
        const ScaleOverride scaled(scale);
        std::unique_ptr<Editor> editor = make_editor(instance.params);
        if (editor) image = editor->screenshot();
    }
    if (!image || image->width == 0 || image->height == 0 ||
        image->rgba.size() != std::size_t{image->width} * image->height * 4) {
        throw std::runtime_error("Plugin " + std::string(AuExport<P>::type_name) +
                                 " returned no pixels from Editor::screenshot(); editors must provide RGBA pixels "
                                 "from their screenshot operation");
    }
    return std::move(*image);
}

// [any-thread] The export's body: 0 written, 1 the path is not UTF-8, 2 a failure
// (after its line on standard error). A state is read only when `state_length` is not
// 0; a null state with a length means no state, and a null path with a length is not
// a path.
template <AuProduct P>
std::int32_t screenshot_export(const std::uint8_t* state, std::uint64_t state_length, const std::uint8_t* path,
                               std::uint64_t path_length, double scale,
                               const ScreenshotEditorFactory<P>& make_editor) noexcept {
    return wrapper::guarded(wrapper::kLabelScreenshot, "render", AuExport<P>::type_name, kScreenshotFailed, [&] {
        if (path == nullptr && path_length != 0) {
            wrapper::print_line("[plarn] __plarn_screenshot: invalid UTF-8 in out_path: null pointer");
            return kScreenshotBadPath;
        }
        const std::string out_path(reinterpret_cast<const char*>(path), path == nullptr ? 0 : path_length);
        if (auto error = utf8_error(out_path)) {
            wrapper::print_line("[plarn] __plarn_screenshot: invalid UTF-8 in out_path: " + *error);
            return kScreenshotBadPath;
        }
        const std::lock_guard<std::mutex> one_at_a_time(screenshot_mutex());
        create_parent_directories(out_path);
        std::optional<std::span<const std::uint8_t>> given;
        if (state != nullptr && state_length != 0) given = std::span<const std::uint8_t>(state, state_length);
        const EditorImage image = screenshot_restore_and_render<P>(given, screenshot_scale(scale), make_editor);
        write_png(out_path, image);
        return kScreenshotWritten;
    });
}

}  // namespace plarn::au
