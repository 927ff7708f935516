#pragma once
// Installing the kit's fonts as a GUI context's complete font set, once per context.
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/fonts.hpp"

namespace tolvane::gui::fonts {

// The fixed key of the installed-fonts flag in a context's temporary memory.
inline constexpr std::string_view kFontsInstalledKey = "tolvane:fonts_installed";

// [any-thread] The definitions in the toolkit's form: the faces by name (bytes
// referenced, never copied, so the atlas never owns them), the two generic families
// and every named family.
plarn::ui::FontDefinitions toolkit_definitions(const FontDefinitions& defs);

// [main-thread] Gives the context font_definitions() unless it already has them,
// replacing its whole set (the generic editor's face too), and asks for another pass:
// the atlas is rebuilt before the next one, which is the first to draw with them.
// Answers whether it installed them.
bool ensure_fonts(plarn::ui::GuiContext& ctx);

}  // namespace tolvane::gui::fonts
