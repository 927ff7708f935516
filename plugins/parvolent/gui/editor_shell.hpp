#pragma once
// The processor editor's shell: its sizes at a UI zoom, the per-frame body
// (editor_ui) and the synchronisation between the window width and the stored zoom.
//
// The editor is one fixed layout 1521 points wide, 675 high with the meters and
// utilities strip collapsed and 975 with it shown, scaled as a whole by the toolkit's
// zoom factor. The stored zoom and the collapsed flag live in ParvolentParams, so a
// new editor starts from them; the transient counters live in the GUI context's
// temporary memory and restart with a new context.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "plarn/core/editor.hpp"
#include "plarn/ui/editor_ui.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/theme.hpp"
#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "tolvane/gui/texture_cache.hpp"

namespace parvolent::gui {

inline constexpr float kEditorWidth = 1521.0f;
inline constexpr float kCollapsedHeight = 675.0f;
inline constexpr float kExpandedHeight = 975.0f;
inline constexpr float kHeaderHeight = 32.0f;
inline constexpr float kMainPanelBottom = 674.5f;
inline constexpr float kStripBottom = 974.5f;
// The strip is drawn only when the central panel reaches below this.
inline constexpr float kStripMinBottom = 714.5f;
inline constexpr float kStripMargin = 8.0f;

inline constexpr plarn::ui::Color32 kHeaderFill = plarn::ui::rgb(20, 20, 26);
inline constexpr plarn::ui::Color32 kCentralFill = plarn::ui::rgb(26, 26, 26);
inline constexpr plarn::ui::Color32 kStripFill = plarn::ui::rgb(43, 44, 43);
// The dark theme's background stroke of non-interactive widgets: the header's
// bottom separator.
inline constexpr plarn::ui::Color32 kHeaderSeparator = plarn::ui::rgb(60, 60, 60);

// Temporary-memory keys.
inline constexpr std::string_view kZoomSettleFramesKey = "parvolent:zoom_settle_frames";
inline constexpr std::string_view kSyncedWindowWidthKey = "parvolent:synced_window_width";
inline constexpr std::uint8_t kZoomSettleFrames = 30;

// [any-thread] x rounded half away from zero, saturated into 0..4294967295 (NaN 0).
std::uint32_t nearest_size(float x) noexcept;

// [any-thread] The stored zoom as a percent: 0 gives 100, others are held in 50..200.
std::uint32_t zoom_percent(std::uint32_t stored) noexcept;

// [any-thread] The logical size at a stored zoom: nearest(1521 z) by nearest(675 z)
// collapsed or nearest(975 z) expanded, z = zoom_percent(stored) / 100.
plarn::EditorSize editor_size(std::uint32_t stored_zoom, bool collapsed) noexcept;

// What the zoom synchronisation reads and writes, apart from the toolkit.
struct ZoomSyncState {
    std::uint32_t stored_zoom = 0;              // ParvolentParams' field
    std::uint8_t settle_frames = 0;             // absent counts as 0
    std::optional<float> synced_window_width;   // absent in a new context
};

// [any-thread] One frame of the synchronisation: `window_width` is the window's width
// in logical pixels, `toolkit_zoom` the toolkit's current zoom factor. Updates `state`
// and answers the zoom factor to set, or none when the toolkit's is close enough
// (within 0.005).
std::optional<float> sync_zoom(ZoomSyncState& state, float window_width, float toolkit_zoom) noexcept;

// [main-thread] The editor body's frame (inside a pass of `ctx`): fonts, textures,
// zoom synchronisation, the header panel and the central panel.
void editor_ui(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin);

// [main-thread] The central panel below the header, in its rectangle (logical
// points): the main panel and, when `expanded` and the rectangle reaches below
// 714.5, the strip.
void draw_central_panel(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                        const tolvane::gui::textures::UiTextures& textures, bool expanded, float bottom);

// [main-thread] The two module halves over the skin, then their halos.
void draw_main_panel(plarn::ui::GuiContext& ctx, const plarn::PluginContext& plugin,
                     const tolvane::gui::textures::UiTextures& textures);

// [any-thread] The product's palette (the generic editor's default one, given
// explicitly).
plarn::ui::Theme editor_theme();

// [main-thread] The product's editor body (editor_ui every frame; opened and
// state_changed do nothing).
std::unique_ptr<plarn::ui::EditorUi> make_editor_body();

// The shared parameter set of a plug-in context, when it is the product's.
ParvolentParams* parvolent_params_of(const plarn::PluginContext& plugin) noexcept;

}  // namespace parvolent::gui
