// Key translation: the virtual key code table, the flags-changed rule, the text rule
// and repeats.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "paneweld/keyboard.hpp"

namespace paneweld {
namespace {

namespace mf = mac_flags;

// The table as rows of sixteen codes; "N:" marks Numpad, "L:" Left, "R:" Right.
const char* const kRows[] = {
    "KeyA KeyS KeyD KeyF KeyH KeyG KeyZ KeyX KeyC KeyV IntlBackslash KeyB KeyQ KeyW KeyE KeyR",
    "KeyY KeyT Digit1 Digit2 Digit3 Digit4 Digit6 Digit5 Equal Digit9 Digit7 Minus Digit8 Digit0 BracketRight KeyO",
    "KeyU BracketLeft KeyI KeyP Enter KeyL KeyJ Quote KeyK Semicolon Backslash Comma Slash KeyN KeyM Period",
    "Tab Space Backquote Backspace N:NumpadEnter Escape R:MetaRight L:MetaLeft L:ShiftLeft CapsLock L:AltLeft "
    "L:ControlLeft R:ShiftRight R:AltRight R:ControlRight Fn",
    "- N:NumpadDecimal - N:NumpadMultiply - N:NumpadAdd - NumLock AudioVolumeUp AudioVolumeDown AudioVolumeMute "
    "N:NumpadDivide N:NumpadEnter - N:NumpadSubtract -",
    "- N:NumpadEqual N:Numpad0 N:Numpad1 N:Numpad2 N:Numpad3 N:Numpad4 N:Numpad5 N:Numpad6 N:Numpad7 - N:Numpad8 "
    "N:Numpad9 IntlYen IntlRo N:NumpadComma",
    "F5 F6 F7 F3 F8 F9 Lang2 F11 Lang1 PrintScreen - - - F10 ContextMenu F12",
    "- - Help Home PageUp Delete F4 End F2 PageDown F1 ArrowLeft ArrowRight ArrowDown ArrowUp",
};

// Builds the raw event the tests feed to make_keyboard_event. Type, code and flags are all
// integers, so swapped arguments would still compile. The two texts default to empty, which is how
// the flags-changed events below are built.
MacKeyEvent key(std::uint32_t type, std::uint16_t code, std::uint64_t flags, std::string chars = {},
                std::string plain = {}, bool repeat = false) {
    return MacKeyEvent{type, code, flags, std::move(chars), std::move(plain), repeat};
}

// Flattens kRows into one word list in which a word's index is its key code. It then checks each
// code twice, once through code_for_mac_key_code and once through a whole key-down event.
TEST(Keyboard, EveryVirtualKeyCodeHasItsCodeAndLocation) {
    std::vector<std::string> words;
    for (const char* row : kRows) {
        std::istringstream in(row);
        for (std::string w; in >> w;) words.push_back(w);
    }
    // Seven rows of sixteen and a last row of fifteen make 127 words, for the codes 0x00 to 0x7E.
    // A lost word would shift every later code by one and let the loop read past the end, so the
    // test stops here.
    ASSERT_EQ(words.size(), 127U);
    for (std::uint16_t vk = 0; vk < 127; ++vk) {
        std::string w = words[vk];
        KeyLocation loc = KeyLocation::Standard;
        // Only a colon at index 1 marks a location, so "F5" and "-" stay Standard. "N:NumpadEnter"
        // becomes Numpad with the name "NumpadEnter", and a prefix letter other than N or L counts
        // as Right.
        if (w.size() > 2 && w[1] == ':') {
            loc = w[0] == 'N' ? KeyLocation::Numpad : w[0] == 'L' ? KeyLocation::Left : KeyLocation::Right;
            w = w.substr(2);
        }
        // A dash is a gap in the table. Its code must read as Unidentified, and a key-down for it
        // must still make an event.
        if (w == "-") w = "Unidentified";
        const CodeAndLocation got = code_for_mac_key_code(vk);
        EXPECT_EQ(to_string(got.code), w) << "key code " << vk;
        EXPECT_EQ(got.location, loc) << "key code " << vk;
        // Every code reaches the event, with the key its table or its text gives.
        std::uint64_t last = 0;
        // The text "x" is the name of no key, so the checks below can tell a key taken from the
        // table from one taken from the text.
        const auto ev = make_keyboard_event(key(mac_event_type::kKeyDown, vk, 0, "x", "x"), last);
        ASSERT_TRUE(ev.has_value());
        EXPECT_EQ(ev->code, got.code);
        // A named key wins over the text: "x" may appear only for codes that have no name.
        if (const auto named = named_key_for(got.code)) {
            EXPECT_TRUE(ev->key.is_named(*named)) << "key code " << vk;
        } else {
            EXPECT_EQ(to_string(ev->key), "x") << "key code " << vk;
        }
    }
}

TEST(Keyboard, CodesAboveTheTableAndNamedKeyValues) {
    std::uint64_t last = 0;
    // 0x7F is 127, the first code past the table. It must give Unidentified at the Standard
    // location, while the key still comes from the text.
    const auto ev = make_keyboard_event(key(mac_event_type::kKeyDown, 0x7F, 0, "q", "q"), last);
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev->code, Code::Unidentified);
    EXPECT_EQ(ev->location, KeyLocation::Standard);
    EXPECT_EQ(to_string(ev->key), "q");

    struct Case {
        std::uint16_t vk;
        const char* key;
    };
    // The key need not share the code's name. 0x47 has the code NumLock but the key Clear, 0x68 is
    // Lang1 but KanjiMode, and both 0x4C and 0x34 are NumpadEnter with the key Enter.
    const Case cases[] = {{0x47, "Clear"}, {0x69, "PrintScreen"}, {0x68, "KanjiMode"}, {0x66, "Eisu"},
                          {0x4C, "Enter"}, {0x34, "Enter"},       {0x75, "Delete"},    {0x33, "Backspace"},
                          {0x72, "Help"},  {0x6E, "ContextMenu"}, {0x6F, "F12"},       {0x7E, "ArrowUp"}};
    for (const Case& c : cases) {
        // All cases send the same text and an empty plain text, so the differing names can come
        // only from the key code.
        const auto e = make_keyboard_event(key(mac_event_type::kKeyDown, c.vk, 0, "\xEF\x9C\x80", ""), last);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(to_string(e->key), c.key) << c.vk;
    }
    // The NumLock code has no keypad location, unlike its neighbours in that row of the table.
    EXPECT_EQ(code_for_mac_key_code(0x47).location, KeyLocation::Standard);
    EXPECT_EQ(to_string(Code::NumpadEnter), "NumpadEnter");
}

// The calls share `last`, which holds the flags of the previous event and is overwritten by each
// flags-changed call. The steps depend on this order: moving or removing one changes what counts
// as a new bit in the next.
TEST(Keyboard, FlagsChangedStatesFollowNewBits) {
    std::uint64_t last = 0;
    // Left Shift down and up.
    auto down = make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x38, mf::kShift | mf::kDeviceLeftShift), last);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->state, KeyState::Down);
    EXPECT_EQ(down->code, Code::ShiftLeft);
    EXPECT_EQ(down->location, KeyLocation::Left);
    EXPECT_TRUE(down->key.is_named(NamedKey::Shift));
    // The device bit that tells left from right helps decide the state but must not leak into the
    // reported modifiers.
    EXPECT_EQ(down->modifiers.bits(), Modifiers::kShift);
    EXPECT_FALSE(down->repeat);
    // Right Shift while Left is held: only a device bit is new, still Down.
    auto right = make_keyboard_event(
        key(mac_event_type::kFlagsChanged, 0x3C, mf::kShift | mf::kDeviceLeftShift | mf::kDeviceRightShift), last);
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->state, KeyState::Down);
    EXPECT_EQ(right->location, KeyLocation::Right);
    // The shift flag is still set because the left key is held, yet no bit is new compared with
    // `last`, so this is Up. Judging by the shift flag alone would give Down.
    auto right_up = make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x3C, mf::kShift | mf::kDeviceLeftShift), last);
    EXPECT_EQ(right_up->state, KeyState::Up);
    auto up = make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x38, 0), last);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->state, KeyState::Up);
    EXPECT_EQ(last, 0U);

    // Caps Lock: one event per press, Down when it turns on, Up when it turns off.
    EXPECT_EQ(make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x39, mf::kCapsLock), last)->state, KeyState::Down);
    EXPECT_EQ(make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x39, 0), last)->state, KeyState::Up);

    // Fn is no modifier key here: nothing is reported, but the flags are stored.
    EXPECT_FALSE(make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x3F, mf::kFunction), last).has_value());
    EXPECT_EQ(last, mf::kFunction);
    // A letter's flags-changed event is dropped the same way.
    EXPECT_FALSE(make_keyboard_event(key(mac_event_type::kFlagsChanged, 0x00, 0), last).has_value());
    EXPECT_EQ(last, 0U);
    // Other event types make nothing and leave the cell alone.
    last = 7;
    // The cell holds 7 while the event's flags are 0, so an unwanted store would show up as 0.
    EXPECT_FALSE(make_keyboard_event(key(1, 0x00, 0, "a", "a"), last).has_value());
    EXPECT_EQ(last, 7U);
}

TEST(Keyboard, AllFiveModifiersMapToTheirW3CBits) {
    std::uint64_t last = 0;
    // Besides the five modifiers this sets the keypad, Help and Fn flags and the low eight bits,
    // all of which must be dropped from the result.
    const std::uint64_t all = mf::kCapsLock | mf::kShift | mf::kControl | mf::kOption | mf::kCommand |
                              mf::kNumericPad | mf::kHelp | mf::kFunction | 0xFF;
    const auto ev = make_keyboard_event(key(mac_event_type::kKeyDown, 0x00, all, "a", "a"), last);
    // 0x24D is 0x200 + 0x40 + 0x8 + 0x4 + 0x1: five bits, as many as there are modifiers, with
    // nothing left from the other flags.
    EXPECT_EQ(ev->modifiers.bits(), 0x24DU);
    EXPECT_EQ(Modifiers::from_mac_flags(mf::kOption).bits(), Modifiers::kAlt);
    EXPECT_EQ(Modifiers::from_mac_flags(mf::kCommand).bits(), Modifiers::kMeta);
    EXPECT_EQ(Modifiers::from_mac_flags(mf::kControl).bits(), Modifiers::kControl);
    EXPECT_EQ(Modifiers::from_mac_flags(mf::kNumericPad | mf::kFunction).bits(), 0U);
}

// Covers keys without a name of their own. The event's text is used if it is real text, then the
// unmodified text, and if neither will do the key is Unidentified.
TEST(Keyboard, TextRule) {
    struct Case {
        const char* what;
        std::uint16_t vk;
        std::string chars;
        std::string plain;
        std::string key;
    };
    // In each row `chars` is tried before `plain`. "\x01" with "a" falls back to "a", but "\x7F"
    // with an empty plain text has nothing to fall back to. 0x6B is a gap in the code table, so no
    // name hides the text rule there.
    const Case cases[] = {
        {"Option+A gives the composed character", 0x00, "\xC3\xA5", "a", "\xC3\xA5"},
        {"Command+A gives the plain letter", 0x00, "a", "a", "a"},
        {"a dead key falls back to the unmodified text", 0x0E, "", "e", "e"},
        {"a control character falls back", 0x00, "\x01", "a", "a"},
        {"DEL is no text", 0x00, "\x7F", "", "Unidentified"},
        {"F14's function-key character is no text", 0x6B, "\xEF\x9C\x91", "\xEF\x9C\x91", "Unidentified"},
        {"the whole text is the key", 0x00, "ab", "a", "ab"},
        {"space is text", 0x31, " ", " ", " "},
        {"keypad digits are text", 0x52, "0", "0", "0"},
        {"nothing at all", 0x00, "", "", "Unidentified"},
    };
    for (const Case& c : cases) {
        std::uint64_t last = 0;
        const auto ev = make_keyboard_event(key(mac_event_type::kKeyDown, c.vk, 0, c.chars, c.plain), last);
        ASSERT_TRUE(ev.has_value()) << c.what;
        EXPECT_EQ(to_string(ev->key), c.key) << c.what;
        EXPECT_FALSE(ev->is_composing) << c.what;
    }
    // Arrow keys carry function-key characters but have their names.
    std::uint64_t last = 0;
    // The name is looked up before the text rule. By the text alone this event would end as
    // Unidentified, like the F14 row above.
    EXPECT_TRUE(make_keyboard_event(key(mac_event_type::kKeyDown, 0x7B, 0, "\xEF\x9C\x82", "\xEF\x9C\x82"), last)
                    ->key.is_named(NamedKey::ArrowLeft));
}

TEST(Keyboard, RepeatIsForHeldKeyDownsOnly) {
    std::uint64_t last = 0;
    EXPECT_TRUE(make_keyboard_event(key(mac_event_type::kKeyDown, 0x00, 0, "a", "a", true), last)->repeat);
    EXPECT_FALSE(make_keyboard_event(key(mac_event_type::kKeyDown, 0x00, 0, "a", "a", false), last)->repeat);
    // The raw event claims to be a repeat, but a key-up must never report one.
    const auto up = make_keyboard_event(key(mac_event_type::kKeyUp, 0x00, 0, "a", "a", true), last);
    EXPECT_EQ(up->state, KeyState::Up);
    EXPECT_FALSE(up->repeat);
}

}  // namespace
}  // namespace paneweld
