#pragma once
// One frame of an editor body without a window, read back as RGBA.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "plarn/core/editor.hpp"
#include "plarn/ui/editor_ui.hpp"
#include "plarn/ui/theme.hpp"

namespace plarn::ui {

// [main-thread] Runs passes of `body` in a fresh GUI context (the theme, or the
// default palette; the font when `font` is not empty) over a screen of width × height
// points at `scale` pixels per point, draws them on a GL context of its own into a
// target cleared to (31, 31, 36) and reads the last back, rows top to bottom. Physical
// sides are scale × side truncated (offscreen_side).
//
// A first pass is not yet the editor's picture: a stored zoom takes effect on the
// pass after the one that reads it, and fonts are baked from the second pass on. So
// passes repeat while the last one asked for a repaint, up to kMaxSettlePasses.
//
// None without an EGL display or context, without a body, when a physical side is 0,
// or when one exceeds the GPU's maximum texture side (GL would fail silently and leave
// a black image). Throws "buffer map failed" when the readback cannot be mapped; a
// failure in the body propagates after poisoning the body's mutex. The caller's EGL and
// ImGui contexts are current again afterwards. Blocks until the GPU is done.
inline constexpr int kMaxSettlePasses = 8;

std::optional<EditorImage> render_offscreen(const PluginContext& plugin, std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> font, float scale,
                                            const std::optional<Theme>& theme, std::shared_ptr<EditorBody> body);

}  // namespace plarn::ui
