#pragma once
// Where a key press in the standalone window goes: first to the menu bar's key
// equivalents (by character), then to the window's own keys (by physical key);
// only what both leave alone reaches the editor, wherever the pointer is.
#include "plarn/standalone/key_event.hpp"
#include "plarn/standalone/menu_controller.hpp"
#include "plarn/standalone/window_keys.hpp"

namespace plarn::standalone {

// [main-thread] Ignored: hand the event to the editor. `menu` may be null (no menu bar).
inline EventStatus route_key(MenuController* menu, WindowKeys& keys, const KeyEvent& event) {
    if (menu != nullptr && menu->perform_key_equivalent(event)) return EventStatus::Captured;
    return keys.on_key(event);
}

}  // namespace plarn::standalone
