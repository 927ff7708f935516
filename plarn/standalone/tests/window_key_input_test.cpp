// A windowing-layer key event as the standalone's keys see it: the physical key as
// an X keycode, the four modifiers, repeats, and the layout's character for the
// menu's key equivalents.
#include <gtest/gtest.h>

#include <string>

#include "paneweld/keyboard.hpp"
#include "plarn/standalone/window_key_input.hpp"

namespace {

using paneweld::Code;
using paneweld::Key;
using paneweld::KeyboardEvent;
using paneweld::Modifiers;
using paneweld::NamedKey;
namespace keys = plarn::standalone::keys;
using plarn::standalone::KeyState;

KeyboardEvent event(Code code, Key key, std::uint32_t modifiers = 0, bool down = true, bool repeat = false) {
    KeyboardEvent e;
    e.state = down ? paneweld::KeyState::Down : paneweld::KeyState::Up;
    e.code = code;
    e.key = std::move(key);
    e.modifiers = Modifiers(modifiers);
    e.repeat = repeat;
    return e;
}

TEST(WindowKeyInput, PhysicalKeysBecomeXKeycodesWhateverTheLayoutTypes) {
    struct Case {
        Code code;
        std::uint32_t keycode;
    };
    for (const Case c : {Case{Code::KeyA, keys::kA}, Case{Code::KeyW, keys::kW}, Case{Code::KeyZ, keys::kZ},
                         Case{Code::KeyX, keys::kX}, Case{Code::KeyQ, keys::kQ}, Case{Code::KeyI, keys::kI},
                         Case{Code::Semicolon, keys::kSemicolon}, Case{Code::Space, keys::kSpace},
                         Case{Code::BracketLeft, keys::x_keycode(26)}, Case{Code::ArrowUp, 0u}}) {
        // An AZERTY layout types "q" on the key a US keyboard calls A.
        const auto k = keys::from_window_event(event(c.code, Key::character("q")));
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(k->keycode, c.keycode) << paneweld::to_string(c.code);
    }
}

TEST(WindowKeyInput, CharactersAreLowerCaseAndModifiersRepeatsAndStatesCarryOver) {
    const auto shifted = keys::from_window_event(
        event(Code::KeyS, Key::character("S"), Modifiers::kShift | Modifiers::kControl, false, true));
    ASSERT_TRUE(shifted.has_value());
    EXPECT_EQ(shifted->character, U's');
    EXPECT_EQ(shifted->state, KeyState::Up);
    EXPECT_TRUE(shifted->repeat);
    EXPECT_TRUE(shifted->modifiers.shift);
    EXPECT_TRUE(shifted->modifiers.control);
    EXPECT_FALSE(shifted->modifiers.alt);
    EXPECT_FALSE(shifted->modifiers.super);

    const auto others = keys::from_window_event(
        event(Code::KeyK, Key::character("k"), Modifiers::kAlt | Modifiers::kMeta));
    ASSERT_TRUE(others.has_value());
    EXPECT_TRUE(others->modifiers.alt);
    EXPECT_TRUE(others->modifiers.super);
    EXPECT_FALSE(others->modifiers.control);

    // Non-ASCII text keeps its code point; a named key has no character.
    EXPECT_EQ(keys::from_window_event(event(Code::Semicolon, Key::character("\xc3\xb6")))->character, U'\u00f6');
    EXPECT_EQ(keys::from_window_event(event(Code::Tab, Key::named(NamedKey::Tab)))->character, 0u);
}

TEST(WindowKeyInput, AModifierAloneIsNoKeyOfTheWindow) {
    for (const NamedKey name : {NamedKey::Shift, NamedKey::Control, NamedKey::Alt, NamedKey::Meta}) {
        EXPECT_FALSE(keys::from_window_event(event(Code::ShiftLeft, Key::named(name), Modifiers::kShift)).has_value());
    }
}

}  // namespace
