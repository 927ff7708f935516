#pragma once
// The standalone's own small picture of a key event, independent of any
// windowing layer: what the window keys and the menu's key equivalents need and
// nothing more. A window layer's keyboard event converts to it in one place.
//
// Keys that act by position (the note keys, Z and X, the window shortcuts) are
// identified by their physical key, as an X keycode: the Linux evdev code plus 8,
// the same whatever keyboard layout is active. Menu key equivalents go by the
// character the layout gives the key, as users read them off the key caps.
#include <cstdint>

namespace plarn::standalone {

enum class KeyState : std::uint8_t { Down, Up };

// The answer to the window layer: a captured key goes no further.
enum class EventStatus : std::uint8_t { Captured, Ignored };

struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;

    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

struct KeyEvent {
    KeyState state = KeyState::Down;
    // Physical key: evdev code + 8 (see keys::x_keycode).
    std::uint32_t keycode = 0;
    KeyModifiers modifiers;
    // A key held down sends repeated downs with this set.
    bool repeat = false;
    // The key's character under the active layout, unshifted and lower case
    // (U+0071 for the Q key on a US layout); 0 when it has none.
    char32_t character = 0;
};

namespace keys {

// [any-thread]
constexpr std::uint32_t x_keycode(std::uint32_t evdev_code) noexcept { return evdev_code + 8; }

// Physical keys by their evdev codes (linux/input-event-codes.h numbering).
inline constexpr std::uint32_t kA = x_keycode(30);
inline constexpr std::uint32_t kW = x_keycode(17);
inline constexpr std::uint32_t kS = x_keycode(31);
inline constexpr std::uint32_t kE = x_keycode(18);
inline constexpr std::uint32_t kD = x_keycode(32);
inline constexpr std::uint32_t kF = x_keycode(33);
inline constexpr std::uint32_t kT = x_keycode(20);
inline constexpr std::uint32_t kG = x_keycode(34);
inline constexpr std::uint32_t kY = x_keycode(21);
inline constexpr std::uint32_t kH = x_keycode(35);
inline constexpr std::uint32_t kU = x_keycode(22);
inline constexpr std::uint32_t kJ = x_keycode(36);
inline constexpr std::uint32_t kK = x_keycode(37);
inline constexpr std::uint32_t kO = x_keycode(24);
inline constexpr std::uint32_t kL = x_keycode(38);
inline constexpr std::uint32_t kP = x_keycode(25);
inline constexpr std::uint32_t kSemicolon = x_keycode(39);
inline constexpr std::uint32_t kZ = x_keycode(44);
inline constexpr std::uint32_t kX = x_keycode(45);
inline constexpr std::uint32_t kI = x_keycode(23);
inline constexpr std::uint32_t kQ = x_keycode(16);
inline constexpr std::uint32_t kSpace = x_keycode(57);

}  // namespace keys
}  // namespace plarn::standalone
