/*
 * Shows the link menu as an ImGui popup toggled by a secondary click on a control; the host
 * supplies the contents. A flag kept in context memory carries the open state from one call to the
 * next.
 */
#include "tolvane/gui/link_menu.hpp"


#include <imgui.h>
#include <imgui_internal.h>

namespace tolvane::gui::stereo_link {

std::uint32_t link_menu_popup_id(std::uint32_t widget_id) noexcept {
    // Length 0 makes ImGui hash up to the terminating null; the widget id as seed gives each
    // control its own popup.
    return ImHashStr(kLinkMenuPopupText, 0, widget_id);
}

bool link_context_menu(plarn::ui::GuiContext& ui, const ControlSense& sense, const plarn::PluginContext& plugin,
                       StereoLinkHost& host, std::uint32_t param_id) {
    const ImGuiID popup = link_menu_popup_id(sense.widget_id);
    TempMemory& memory = context_memory(ui);
    const MemoryKey open_key = memory_key("tolvane:link_menu_open", popup);
    // The state at the end of the previous call. ImGui may already have closed the popup on this
    // same click, so asking ImGui alone would reopen the menu instead of closing it.
    const bool was_open = memory.get_cloned<bool>(open_key).value_or(false);
    if (sense.secondary_clicked) {
        if (was_open) {
            // Usually closed already by the click outside it; this is the toggle.
            if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
                ImGuiContext& g = *ImGui::GetCurrentContext();
                for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
                    if (g.OpenPopupStack[i].PopupId == popup) {
                        // Also closes any popups stacked above this one, and hands focus back to
                        // the window beneath.
                        ImGui::ClosePopupToLevel(i, true);
                        break;
                    }
                }
            }
        } else {
            ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        }
    }
    bool open = false;
    if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
        open = ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoSavedSettings);
        if (open) {
            host.show_link_menu(ui, plugin, param_id);
            // EndPopup may only follow a BeginPopupEx that returned true.
            ImGui::EndPopup();
        }
    }
    if (open) {
        memory.put(open_key, true);
    } else if (was_open) {
        // Clears the flag however the menu closed, so the next secondary click opens it again.
        memory.remove(open_key);
    }
    return open;
}

}  // namespace tolvane::gui::stereo_link
