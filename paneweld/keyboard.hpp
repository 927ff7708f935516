#pragma once
// Keyboard events in the W3C UI Events model (state, key, code, location, modifiers,
// repeat), built from one Mac-style key event: a virtual key code, the NSEvent
// modifier flags word and the two character strings AppKit would give. Back ends
// that are not AppKit (the X11 one) fill a MacKeyEvent themselves, so the code and
// key tables below serve every platform.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "paneweld/modifiers.hpp"

namespace paneweld {

// The NSEvent type numbers the translation looks at.
namespace mac_event_type {
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kKeyUp = 11;
inline constexpr std::uint32_t kFlagsChanged = 12;
}  // namespace mac_event_type

struct MacKeyEvent {
    std::uint32_t type;
    std::uint16_t key_code;
    std::uint64_t modifier_flags;
    std::string characters, characters_ignoring_modifiers;
    bool is_a_repeat;
};

#define PANEWELD_CODES(X)                                                                  \
    X(Unidentified) X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) \
    X(KeyJ) X(KeyK) X(KeyL) X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) \
    X(KeyU) X(KeyV) X(KeyW) X(KeyX) X(KeyY) X(KeyZ) X(Digit0) X(Digit1) X(Digit2) X(Digit3) \
    X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8) X(Digit9) X(IntlBackslash) X(Equal)  \
    X(Minus) X(BracketRight) X(BracketLeft) X(Enter) X(Quote) X(Semicolon) X(Backslash)     \
    X(Comma) X(Slash) X(Period) X(Tab) X(Space) X(Backquote) X(Backspace) X(NumpadEnter)    \
    X(Escape) X(MetaRight) X(MetaLeft) X(ShiftLeft) X(CapsLock) X(AltLeft) X(ControlLeft)   \
    X(ShiftRight) X(AltRight) X(ControlRight) X(Fn) X(NumpadDecimal) X(NumpadMultiply)      \
    X(NumpadAdd) X(NumLock) X(AudioVolumeUp) X(AudioVolumeDown) X(AudioVolumeMute)          \
    X(NumpadDivide) X(NumpadSubtract) X(NumpadEqual) X(Numpad0) X(Numpad1) X(Numpad2)       \
    X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7) X(Numpad8) X(Numpad9) X(IntlYen) \
    X(IntlRo) X(NumpadComma) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10)   \
    X(F11) X(F12) X(Lang1) X(Lang2) X(PrintScreen) X(ContextMenu) X(Help) X(Home) X(PageUp) \
    X(Delete) X(End) X(PageDown) X(ArrowLeft) X(ArrowRight) X(ArrowDown) X(ArrowUp)

// W3C code values of the physical keys a Mac keyboard has.
enum class Code : std::uint8_t {
#define PANEWELD_ENUM_ENTRY(name) name,
    PANEWELD_CODES(PANEWELD_ENUM_ENTRY)
#undef PANEWELD_ENUM_ENTRY
};

#define PANEWELD_NAMED_KEYS(X)                                                                 \
    X(Unidentified) X(Alt) X(Control) X(Meta) X(Shift) X(CapsLock) X(Fn) X(Enter) X(Tab)        \
    X(Backspace) X(Delete) X(Escape) X(ContextMenu) X(Help) X(Home) X(End) X(PageUp) X(PageDown) \
    X(ArrowLeft) X(ArrowRight) X(ArrowUp) X(ArrowDown) X(Clear) X(PrintScreen) X(KanjiMode)     \
    X(Eisu) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12)

// W3C key values that are names rather than text.
enum class NamedKey : std::uint8_t {
#define PANEWELD_ENUM_ENTRY(name) name,
    PANEWELD_NAMED_KEYS(PANEWELD_ENUM_ENTRY)
#undef PANEWELD_ENUM_ENTRY
};

// A key value: the text the key produced, or a named key.
struct Key {
    std::variant<std::string, NamedKey> value = NamedKey::Unidentified;

    static Key character(std::string text) { return Key{std::move(text)}; }
    static Key named(NamedKey name) { return Key{name}; }

    bool is_named(NamedKey name) const noexcept {
        const NamedKey* n = std::get_if<NamedKey>(&value);
        return n != nullptr && *n == name;
    }
    // Null for a named key.
    const std::string* text() const noexcept { return std::get_if<std::string>(&value); }

    friend bool operator==(const Key&, const Key&) = default;
};

enum class KeyState : std::uint8_t { Down, Up };
enum class KeyLocation : std::uint8_t { Standard, Left, Right, Numpad };

struct KeyboardEvent {
    KeyState state = KeyState::Down;
    Key key;
    Code code = Code::Unidentified;
    KeyLocation location = KeyLocation::Standard;
    Modifiers modifiers;
    bool repeat = false;
    bool is_composing = false;  // never set: no composition is reported

    friend bool operator==(const KeyboardEvent&, const KeyboardEvent&) = default;
};

struct CodeAndLocation {
    Code code;
    KeyLocation location;
};

// [any-thread] The physical key of a Mac virtual key code; codes above 0x7E and the
// gaps of the table are Unidentified with Standard.
CodeAndLocation code_for_mac_key_code(std::uint16_t key_code) noexcept;

// [any-thread] The named key a code always produces, if it is one of the named ones.
std::optional<NamedKey> named_key_for(Code code) noexcept;

// [main-thread] One key event, or none when it is not reported: a flags-changed event
// of a key that is not a modifier key (Fn among them) and any other event type. A
// flags-changed event always stores its flags in `last_modifier_flags`; its state is
// Down when it sets a bit (device bits included) that the stored word lacked.
std::optional<KeyboardEvent> make_keyboard_event(const MacKeyEvent&, std::uint64_t& last_modifier_flags);

std::string_view to_string(Code);   // W3C value: "KeyA", "NumpadEnter", "Unidentified"
std::string_view to_string(NamedKey);
std::string to_string(const Key&);  // the text, or the named key's value: "Clear"

}  // namespace paneweld
