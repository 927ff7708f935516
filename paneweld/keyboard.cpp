/*
 * Turns one Mac-style key event into a platform-neutral keyboard event through constant lookup
 * tables. The key code is first mapped to a physical key and its location; the event type then
 * decides the state, or that nothing is reported; the key value comes last, from the named keys if
 * one fits and otherwise from the event's text. The only state carried between events is the
 * caller's last modifier flags word, which flags-changed events alone read and update, so those
 * must be passed in the order they occurred. The string functions index name tables generated from
 * the same lists as the enums.
 */
#include "paneweld/keyboard.hpp"

#include <array>

namespace paneweld {
namespace {

using C = Code;
using L = KeyLocation;

// These short builders fix the location, so a table row shows at a glance which keys have a left,
// right or numpad twin.
constexpr CodeAndLocation S(Code c) { return {c, L::Standard}; }
constexpr CodeAndLocation N(Code c) { return {c, L::Numpad}; }
constexpr CodeAndLocation Lt(Code c) { return {c, L::Left}; }
constexpr CodeAndLocation Rt(Code c) { return {c, L::Right}; }
constexpr CodeAndLocation U = {C::Unidentified, L::Standard};

// Indexed directly by virtual key code, so position is meaning: inserting or dropping an entry
// shifts every key after it. Gaps must stay filled with U. For example, 0x24 is the fifth entry of
// the 0x20 row, Enter.
constexpr std::array<CodeAndLocation, 0x7F> kMacKeyCodes = {
    // 0x00
    S(C::KeyA), S(C::KeyS), S(C::KeyD), S(C::KeyF), S(C::KeyH), S(C::KeyG), S(C::KeyZ), S(C::KeyX),
    S(C::KeyC), S(C::KeyV), S(C::IntlBackslash), S(C::KeyB), S(C::KeyQ), S(C::KeyW), S(C::KeyE), S(C::KeyR),
    // 0x10
    S(C::KeyY), S(C::KeyT), S(C::Digit1), S(C::Digit2), S(C::Digit3), S(C::Digit4), S(C::Digit6), S(C::Digit5),
    S(C::Equal), S(C::Digit9), S(C::Digit7), S(C::Minus), S(C::Digit8), S(C::Digit0), S(C::BracketRight), S(C::KeyO),
    // 0x20
    S(C::KeyU), S(C::BracketLeft), S(C::KeyI), S(C::KeyP), S(C::Enter), S(C::KeyL), S(C::KeyJ), S(C::Quote),
    S(C::KeyK), S(C::Semicolon), S(C::Backslash), S(C::Comma), S(C::Slash), S(C::KeyN), S(C::KeyM), S(C::Period),
    // 0x30
    S(C::Tab), S(C::Space), S(C::Backquote), S(C::Backspace), N(C::NumpadEnter), S(C::Escape), Rt(C::MetaRight), Lt(C::MetaLeft),
    Lt(C::ShiftLeft), S(C::CapsLock), Lt(C::AltLeft), Lt(C::ControlLeft), Rt(C::ShiftRight), Rt(C::AltRight), Rt(C::ControlRight), S(C::Fn),
    // 0x40
    U, N(C::NumpadDecimal), U, N(C::NumpadMultiply), U, N(C::NumpadAdd), U, S(C::NumLock),
    S(C::AudioVolumeUp), S(C::AudioVolumeDown), S(C::AudioVolumeMute), N(C::NumpadDivide), N(C::NumpadEnter), U, N(C::NumpadSubtract), U,
    // 0x50
    U, N(C::NumpadEqual), N(C::Numpad0), N(C::Numpad1), N(C::Numpad2), N(C::Numpad3), N(C::Numpad4), N(C::Numpad5),
    N(C::Numpad6), N(C::Numpad7), U, N(C::Numpad8), N(C::Numpad9), S(C::IntlYen), S(C::IntlRo), N(C::NumpadComma),
    // 0x60
    S(C::F5), S(C::F6), S(C::F7), S(C::F3), S(C::F8), S(C::F9), S(C::Lang2), S(C::F11),
    S(C::Lang1), S(C::PrintScreen), U, U, U, S(C::F10), S(C::ContextMenu), S(C::F12),
    // 0x70
    U, U, S(C::Help), S(C::Home), S(C::PageUp), S(C::Delete), S(C::F4), S(C::End),
    S(C::F2), S(C::PageDown), S(C::F1), S(C::ArrowLeft), S(C::ArrowRight), S(C::ArrowDown), S(C::ArrowUp),
};

// Expanding the list that also defines the enum keeps names and enumerators in the same order,
// which to_string relies on when it uses the enum value as an index.
constexpr std::string_view kCodeNames[] = {
#define PANEWELD_NAME_ENTRY(name) #name,
    PANEWELD_CODES(PANEWELD_NAME_ENTRY)
#undef PANEWELD_NAME_ENTRY
};

constexpr std::string_view kNamedKeyNames[] = {
#define PANEWELD_NAME_ENTRY(name) #name,
    PANEWELD_NAMED_KEYS(PANEWELD_NAME_ENTRY)
#undef PANEWELD_NAME_ENTRY
};

// Decides which flags-changed events are reported. Fn is left out although it has a flag bit of
// its own, while Help is let through.
bool is_modifier_code(Code code) noexcept {
    switch (code) {
        case C::AltLeft: case C::AltRight: case C::CapsLock: case C::ControlLeft: case C::ControlRight:
        case C::MetaLeft: case C::MetaRight: case C::ShiftLeft: case C::ShiftRight: case C::Help:
            return true;
        default:
            return false;
    }
}

// The first UTF-8 code point of a non-empty text; invalid lead bytes read as U+FFFD,
// which counts as printable, as AppKit's text would.
char32_t first_code_point(std::string_view text) noexcept {
    // Reading the first byte needs a non-empty text; is_printable_text checks that before it
    // calls.
    const auto b0 = static_cast<unsigned char>(text[0]);
    // A continuation byte carries six payload bits. Past the end it reads as 0, so a truncated
    // sequence gives a wrong code point rather than an out-of-range read.
    auto cont = [&](std::size_t i) -> char32_t {
        return i < text.size() ? static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x3F) : 0;
    };
    if (b0 < 0x80) return b0;
    // The lead byte's high bits give the sequence length and its remaining bits the top of the
    // value. For bytes C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) return (char32_t{b0 & 0x1Fu} << 6) | cont(1);
    if ((b0 & 0xF0) == 0xE0) return (char32_t{b0 & 0x0Fu} << 12) | (cont(1) << 6) | cont(2);
    if ((b0 & 0xF8) == 0xF0) return (char32_t{b0 & 0x07u} << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 0xFFFD;
}

// Control characters and AppKit's private-use function-key characters are not text.
bool is_printable_text(std::string_view text) noexcept {
    if (text.empty()) return false;
    const char32_t c = first_code_point(text);
    // The excluded private-use range covers values such as U+F700, which AppKit sends for the up
    // arrow. Space, 0x20, is the lowest value that passes.
    return c >= 0x20 && c != 0x7F && !(c >= 0xE000 && c <= 0xF8FF);
}

}  // namespace

CodeAndLocation code_for_mac_key_code(std::uint16_t key_code) noexcept {
    // The table ends at 0x7E, so this check must come before the index; a uint16_t can hold far
    // larger codes.
    if (key_code >= kMacKeyCodes.size()) return U;
    return kMacKeyCodes[key_code];
}

// Left and right twins share one key value, as do Enter and NumpadEnter; only code and location
// still tell them apart. Letters, digits, Space and the numpad digits fall to the default, which
// sends the caller on to the event's text.
std::optional<NamedKey> named_key_for(Code code) noexcept {
    switch (code) {
        case C::AltLeft: case C::AltRight: return NamedKey::Alt;
        case C::ControlLeft: case C::ControlRight: return NamedKey::Control;
        case C::MetaLeft: case C::MetaRight: return NamedKey::Meta;
        case C::ShiftLeft: case C::ShiftRight: return NamedKey::Shift;
        case C::CapsLock: return NamedKey::CapsLock;
        case C::Fn: return NamedKey::Fn;
        case C::Enter: case C::NumpadEnter: return NamedKey::Enter;
        case C::Tab: return NamedKey::Tab;
        case C::Backspace: return NamedKey::Backspace;
        case C::Delete: return NamedKey::Delete;
        case C::Escape: return NamedKey::Escape;
        case C::ContextMenu: return NamedKey::ContextMenu;
        case C::Help: return NamedKey::Help;
        case C::Home: return NamedKey::Home;
        case C::End: return NamedKey::End;
        case C::PageUp: return NamedKey::PageUp;
        case C::PageDown: return NamedKey::PageDown;
        case C::ArrowLeft: return NamedKey::ArrowLeft;
        case C::ArrowRight: return NamedKey::ArrowRight;
        case C::ArrowUp: return NamedKey::ArrowUp;
        case C::ArrowDown: return NamedKey::ArrowDown;
        // The key in the NumLock position reports the key value Clear, so its code and key differ
        // on purpose.
        case C::NumLock: return NamedKey::Clear;
        case C::PrintScreen: return NamedKey::PrintScreen;
        case C::Lang1: return NamedKey::KanjiMode;
        case C::Lang2: return NamedKey::Eisu;
        case C::F1: return NamedKey::F1;
        case C::F2: return NamedKey::F2;
        case C::F3: return NamedKey::F3;
        case C::F4: return NamedKey::F4;
        case C::F5: return NamedKey::F5;
        case C::F6: return NamedKey::F6;
        case C::F7: return NamedKey::F7;
        case C::F8: return NamedKey::F8;
        case C::F9: return NamedKey::F9;
        case C::F10: return NamedKey::F10;
        case C::F11: return NamedKey::F11;
        case C::F12: return NamedKey::F12;
        default: return std::nullopt;
    }
}

std::optional<KeyboardEvent> make_keyboard_event(const MacKeyEvent& event, std::uint64_t& last_modifier_flags) {
    const CodeAndLocation where = code_for_mac_key_code(event.key_code);
    const std::uint64_t flags = event.modifier_flags;
    KeyboardEvent out;
    out.code = where.code;
    out.location = where.location;
    switch (event.type) {
        case mac_event_type::kKeyDown:
            out.state = KeyState::Down;
            out.repeat = event.is_a_repeat;
            break;
        case mac_event_type::kKeyUp:
            out.state = KeyState::Up;
            break;
        case mac_event_type::kFlagsChanged: {
            const std::uint64_t previous = last_modifier_flags;
            // Stored before the early return below so that unreported keys still count. If Fn's
            // bit 0x800000 were not stored, releasing Shift while Fn is held would find that bit
            // new and read as Down.
            last_modifier_flags = flags;
            if (!is_modifier_code(where.code)) return std::nullopt;
            // Device bits make this work when both twins are held. Left Shift gives 0x20002;
            // adding right Shift gives 0x20006, where 0x4 is new, so Down. Releasing left gives
            // 0x20004, nothing new, so Up, though the shared Shift bit is still set.
            out.state = (flags & ~previous) != 0 ? KeyState::Down : KeyState::Up;
            break;
        }
        default:
            return std::nullopt;
    }
    // Named keys are tried before text because some of them also carry characters, such as a
    // carriage return for Enter.
    if (const auto named = named_key_for(where.code)) {
        out.key = Key::named(*named);
    } else if (is_printable_text(event.characters)) {
        out.key = Key::character(event.characters);
    } else if (is_printable_text(event.characters_ignoring_modifiers)) {
        // With Control held, A may arrive as the control character 0x01, which is not printable;
        // the second string still holds the letter.
        out.key = Key::character(event.characters_ignoring_modifiers);
    } else {
        out.key = Key::named(NamedKey::Unidentified);
    }
    // Taken from this event's own flags, so a modifier's press already includes that modifier and
    // its release does not, unless its twin is still held.
    out.modifiers = Modifiers::from_mac_flags(flags);
    return out;
}

std::string_view to_string(Code code) {
    return kCodeNames[static_cast<std::size_t>(code)];
}

std::string_view to_string(NamedKey key) {
    return kNamedKeyNames[static_cast<std::size_t>(key)];
}

std::string to_string(const Key& key) {
    // Returns a copy of the text, whereas the two enum overloads return views of static literals.
    if (const std::string* text = key.text()) return *text;
    return std::string(to_string(std::get<NamedKey>(key.value)));
}

}  // namespace paneweld
