#pragma once
// What the X11 back end needs to give its key events the shape of AppKit's: the Mac
// virtual key code of an X keycode, text from a keysym, and the modifier flags word
// with device bits, which X lacks (X has no flags-changed event, and an event's
// `state` is the state before it). Pure functions and a small tracker, so they are
// tested without a server.
#include <bitset>
#include <cstdint>
#include <string>

namespace paneweld::x11 {

inline constexpr std::uint16_t kUnmappedMacKeyCode = 0xFFFF;

// [any-thread] The Mac key code of the physical key behind an X keycode (evdev code
// + 8: a = 38, ; = 47, space = 65); kUnmappedMacKeyCode for keys a Mac keyboard lacks.
std::uint16_t mac_key_code_for_x_keycode(unsigned keycode) noexcept;

// [any-thread] The UTF-8 text a keysym stands for, or "" for keysyms without one.
std::string keysym_to_utf8(unsigned long keysym);

// [any-thread] The generic Mac flags of an X modifier state (Shift, Lock, Control,
// Mod1 = Option, Mod4 = Command), for mouse events.
std::uint64_t mac_flags_from_x_state(unsigned state) noexcept;

// The flags word of one keyboard, kept from the key events it sees.
class ModifierTracker {
public:
    struct Result {
        std::uint64_t flags = 0;
        bool is_modifier = false;  // report as flags-changed
        bool repeat = false;       // a press of a key already held
        bool report = true;        // false for what AppKit would not report at all
    };
    // [main-thread] One KeyPress / KeyRelease: `x_state` is the event's state (before
    // it). Groups the state says are up lose their bits first, so a key released
    // while another window had the focus does not stay down here.
    Result on_key(unsigned keycode, bool press, unsigned x_state) noexcept;
    std::uint64_t flags() const noexcept { return flags_; }

private:
    std::uint64_t flags_ = 0;
    std::bitset<256> held_;
};

}  // namespace paneweld::x11
