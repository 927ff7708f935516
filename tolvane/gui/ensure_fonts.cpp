/*
 * Converts the kit's font description into the toolkit's own form and installs it in a GUI context
 * once, with a flag in the context's temporary memory making later calls return early.
 */
#include "tolvane/gui/ensure_fonts.hpp"

#include <string>

namespace tolvane::gui::fonts {

plarn::ui::FontDefinitions toolkit_definitions(const FontDefinitions& defs) {
    plarn::ui::FontDefinitions out;
    for (const FontFace& face : defs.faces) {
        // A later face with the same name replaces the earlier one.
        out.font_data.insert_or_assign(
            std::string(face.name),
            plarn::ui::FontData{std::span<const std::uint8_t>(face.bytes.data(), face.bytes.size()), nullptr,
                                face.scale, face.y_offset});
    }
    for (const FontFamily& family : defs.families) {
        std::vector<std::string> list(family.fonts.begin(), family.fonts.end());
        // The generic families are single lists, so their name is ignored and a repeated kind
        // overwrites the first.
        switch (family.kind) {
            case FamilyKind::Proportional: out.proportional = std::move(list); break;
            case FamilyKind::Monospace: out.monospace = std::move(list); break;
            case FamilyKind::Named: out.named.insert_or_assign(std::string(family.name), std::move(list)); break;
        }
    }
    return out;
}

bool ensure_fonts(plarn::ui::GuiContext& ctx) {
    if (const bool* installed = ctx.find_temp<bool>(kFontsInstalledKey); installed != nullptr && *installed) {
        return false;
    }
    ctx.set_fonts(toolkit_definitions(font_definitions()));
    ctx.request_repaint();
    // Set only after set_fonts returns, so an exception on the way leaves the flag clear and the
    // next call tries again.
    ctx.temp<bool>(kFontsInstalledKey) = true;
    return true;
}

}  // namespace tolvane::gui::fonts
