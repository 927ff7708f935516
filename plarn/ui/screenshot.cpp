/*
 * Draws an editor body by repeating passes of a fresh GuiContext into an OffscreenTarget until a
 * pass no longer asks for a repaint, then reads the pixels back. Missing bodies and zero sides are
 * turned away before a GL context is made; the texture limit can be tested only once the target
 * exists.
 */
#include "plarn/ui/screenshot.hpp"

#include "plarn/ui/font.hpp"
#include "plarn/ui/offscreen_target.hpp"

namespace plarn::ui {

std::optional<EditorImage> render_offscreen(const PluginContext& plugin, std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> font, float scale,
                                            const std::optional<Theme>& theme, std::shared_ptr<EditorBody> body) {
    if (!body) return std::nullopt;
    const std::uint32_t pw = offscreen_side(scale, width);
    const std::uint32_t ph = offscreen_side(scale, height);
    if (pw == 0 || ph == 0) return std::nullopt;
    auto target = OffscreenTarget::create();
    if (!target || pw > target->max_texture_side() || ph > target->max_texture_side()) return std::nullopt;

    // Declared after the target, so its textures go while the target's context lives.
    GuiContext ctx;
    ctx.set_theme(theme ? *theme : default_theme());
    if (!font.empty()) apply_font(ctx, font);

    RawInput input;
    // Layout stays in points while the target is in pixels: 400 × 300 at scale 1.5 draws into 600
    // × 450.
    input.width = static_cast<float>(width);
    input.height = static_cast<float>(height);
    input.time = 0.0;
    input.predicted_dt = 1.0f / 60.0f;
    input.pixels_per_point = scale;
    input.focused = true;
    const auto pass = [&](GuiContext& c) {
        // Locked for one pass at a time; an empty body still gives a cleared picture.
        auto ui = body->lock();
        if (*ui) (*ui)->ui(c, plugin);
    };
    for (int n = 0; n < kMaxSettlePasses; ++n) {
        if (!target->frame(ctx, input, pw, ph, pass)) return std::nullopt;
        if (!target->last_asked_repaint()) break;
    }
    return target->read_rgba();
}

}  // namespace plarn::ui
