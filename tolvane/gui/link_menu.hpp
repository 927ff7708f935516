#pragma once
// The link context menu a control carries: a secondary click on the control opens
// it, another closes it, a click outside closes it; the link host draws its body.
//
// Its popup id is the control's id combined with "link_context_menu". The toolkit's
// own context-item popup reopens on the release of a secondary click instead of
// toggling, and the toolkit closes an open popup on any click outside it before the
// control sees that click; so the menu remembers whether it was open in the previous
// frame, and a secondary click on the control then only leaves it closed.
//
// [main-thread] inside a pass.
#include <cstdint>

#include "plarn/core/editor.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/stereo_link_host.hpp"
#include "tolvane/gui/widget_support.hpp"

namespace tolvane::gui::stereo_link {

inline constexpr const char* kLinkMenuPopupText = "link_context_menu";

// [any-thread] The popup id of the control with toolkit id `widget_id`.
std::uint32_t link_menu_popup_id(std::uint32_t widget_id) noexcept;

// Attaches the menu to the control sensed in `sense`; answers whether it is open.
bool link_context_menu(plarn::ui::GuiContext& ui, const ControlSense& sense, const plarn::PluginContext& plugin,
                       StereoLinkHost& host, std::uint32_t param_id);

}  // namespace tolvane::gui::stereo_link
