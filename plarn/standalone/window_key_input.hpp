#pragma once
// The one place a windowing-layer key event becomes the standalone's KeyEvent.
#include <optional>

#include "paneweld/keyboard.hpp"
#include "plarn/standalone/key_event.hpp"

namespace plarn::standalone::keys {

// [any-thread] The X keycode of a physical key the standalone may act on (letters,
// digits, punctuation, Space); 0 for any other key.
std::uint32_t x_keycode_for(paneweld::Code code) noexcept;

// [any-thread] None for modifier-only events (Shift pressed alone), which no rule
// of the window acts on.
std::optional<KeyEvent> from_window_event(const paneweld::KeyboardEvent& event);

}  // namespace plarn::standalone::keys
