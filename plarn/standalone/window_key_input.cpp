/*
 * Turns a keyboard event from the window library into the standalone's own KeyEvent.
 * from_window_event drops events of bare modifier keys, then fills in two independent views of the
 * key: a keycode looked up by physical position in the evdev table, and a lower-case character
 * decoded from the UTF-8 text the key typed. Nothing is remembered between calls.
 */
#include "plarn/standalone/window_key_input.hpp"

#include <array>
#include <utility>

#include "paneweld/modifiers.hpp"

namespace plarn::standalone::keys {
namespace {

using paneweld::Code;

// W3C code -> Linux evdev code.
constexpr std::array<std::pair<Code, std::uint32_t>, 48> kEvdev = {{
    {Code::KeyA, 30}, {Code::KeyB, 48}, {Code::KeyC, 46}, {Code::KeyD, 32}, {Code::KeyE, 18},
    {Code::KeyF, 33}, {Code::KeyG, 34}, {Code::KeyH, 35}, {Code::KeyI, 23}, {Code::KeyJ, 36},
    {Code::KeyK, 37}, {Code::KeyL, 38}, {Code::KeyM, 50}, {Code::KeyN, 49}, {Code::KeyO, 24},
    {Code::KeyP, 25}, {Code::KeyQ, 16}, {Code::KeyR, 19}, {Code::KeyS, 31}, {Code::KeyT, 20},
    {Code::KeyU, 22}, {Code::KeyV, 47}, {Code::KeyW, 17}, {Code::KeyX, 45}, {Code::KeyY, 21},
    {Code::KeyZ, 44}, {Code::Digit1, 2}, {Code::Digit2, 3}, {Code::Digit3, 4}, {Code::Digit4, 5},
    {Code::Digit5, 6}, {Code::Digit6, 7}, {Code::Digit7, 8}, {Code::Digit8, 9}, {Code::Digit9, 10},
    {Code::Digit0, 11}, {Code::Minus, 12}, {Code::Equal, 13}, {Code::BracketLeft, 26},
    {Code::BracketRight, 27}, {Code::Semicolon, 39}, {Code::Quote, 40}, {Code::Backquote, 41},
    {Code::Backslash, 43}, {Code::Comma, 51}, {Code::Period, 52}, {Code::Slash, 53}, {Code::Space, 57},
}};

// ASCII letters only; another character, such as É, comes back unchanged.
char32_t lower(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// The first code point of UTF-8 text; 0 for none or bad text.
char32_t first_code_point(const std::string& text) noexcept {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return b0;
    // The lead byte tells how many bytes follow; a continuation byte, 0x80 to 0xBF, cannot start a
    // character and gives -1.
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
    if (extra < 0 || text.size() < static_cast<std::size_t>(extra) + 1) return 0;
    // The mask strips the length bits from the lead byte. For é, bytes C3 A9, extra is 1: C3 & 1F
    // is 3, then 3 << 6 | 29 gives E9.
    char32_t c = b0 & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0x3F);
    return c;
}

}  // namespace

std::uint32_t x_keycode_for(paneweld::Code code) noexcept {
    for (const auto& [c, evdev] : kEvdev) {
        if (c == code) return x_keycode(evdev);
    }
    return 0;
}

std::optional<KeyEvent> from_window_event(const paneweld::KeyboardEvent& event) {
    using paneweld::NamedKey;
    const paneweld::Key& key = event.key;
    if (key.is_named(NamedKey::Shift) || key.is_named(NamedKey::Control) || key.is_named(NamedKey::Alt) ||
        key.is_named(NamedKey::Meta) || key.is_named(NamedKey::CapsLock) || key.is_named(NamedKey::Fn)) {
        return std::nullopt;
    }
    KeyEvent out;
    out.state = event.state == paneweld::KeyState::Down ? KeyState::Down : KeyState::Up;
    // A key outside the table, such as Enter, still yields an event, with keycode 0.
    out.keycode = x_keycode_for(event.code);
    out.repeat = event.repeat;
    const paneweld::Modifiers m = event.modifiers;
    out.modifiers.shift = m.contains(paneweld::Modifiers::kShift);
    out.modifiers.control = m.contains(paneweld::Modifiers::kControl);
    out.modifiers.alt = m.contains(paneweld::Modifiers::kAlt);
    out.modifiers.super = m.contains(paneweld::Modifiers::kMeta);
    // Shift+A gives 'a' with the shift flag set; a key without text leaves the character at its
    // default.
    if (const std::string* text = key.text()) out.character = lower(first_code_point(*text));
    return out;
}

}  // namespace plarn::standalone::keys
