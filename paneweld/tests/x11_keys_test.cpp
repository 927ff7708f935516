// The X11 back end's key helpers, without a server: keycodes, keysym text, the
// modifier flags word and the backing scale of a resource string.
#include <gtest/gtest.h>

#include <X11/X.h>

#include "paneweld/display.hpp"
#include "paneweld/keyboard.hpp"
#include "paneweld/x11_keys.hpp"

namespace paneweld::x11 {
namespace {

namespace mf = mac_flags;

TEST(X11Keycodes, MapToTheMacKeysOfTheSamePlace) {
    struct Case {
        unsigned x;
        const char* code;
    };
    const Case cases[] = {
        {38, "KeyA"},        {47, "Semicolon"},   {65, "Space"},       {9, "Escape"},      {10, "Digit1"},
        {19, "Digit0"},      {22, "Backspace"},   {23, "Tab"},         {36, "Enter"},      {49, "Backquote"},
        {50, "ShiftLeft"},   {62, "ShiftRight"},  {37, "ControlLeft"}, {105, "ControlRight"}, {64, "AltLeft"},
        {108, "AltRight"},   {133, "MetaLeft"},   {134, "MetaRight"},  {66, "CapsLock"},   {67, "F1"},
        {76, "F10"},         {95, "F11"},         {96, "F12"},         {94, "IntlBackslash"}, {104, "NumpadEnter"},
        {90, "Numpad0"},     {91, "NumpadDecimal"}, {106, "NumpadDivide"}, {63, "NumpadMultiply"},
        {82, "NumpadSubtract"}, {86, "NumpadAdd"}, {77, "NumLock"},    {118, "Help"},      {119, "Delete"},
        {110, "Home"},       {115, "End"},        {112, "PageUp"},     {117, "PageDown"},  {113, "ArrowLeft"},
        {114, "ArrowRight"}, {111, "ArrowUp"},    {116, "ArrowDown"},  {135, "ContextMenu"}, {107, "PrintScreen"},
        {121, "AudioVolumeMute"}, {122, "AudioVolumeDown"}, {123, "AudioVolumeUp"}, {97, "IntlRo"},
        {132, "IntlYen"},    {130, "Lang1"},      {131, "Lang2"},      {78, "Unidentified"}, {0, "Unidentified"},
        {255, "Unidentified"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(code_for_mac_key_code(mac_key_code_for_x_keycode(c.x)).code), c.code) << c.x;
    }
}

TEST(X11Keysyms, TextOfLatinUnicodeAndKeypadKeysyms) {
    EXPECT_EQ(keysym_to_utf8(0x61), "a");
    EXPECT_EQ(keysym_to_utf8(0xE5), "\xC3\xA5");            // aring
    EXPECT_EQ(keysym_to_utf8(0x10020AC), "\xE2\x82\xAC");   // U+20AC as a Unicode keysym
    EXPECT_EQ(keysym_to_utf8(0xFFB7), "7");                 // KP_7
    EXPECT_EQ(keysym_to_utf8(0xFFAB), "+");
    EXPECT_EQ(keysym_to_utf8(0xFFBE), "");                  // F1: no text
    EXPECT_EQ(keysym_to_utf8(0xFE52), "");                  // a dead key: no text
}

TEST(X11Modifiers, MouseStateFlags) {
    EXPECT_EQ(mac_flags_from_x_state(ShiftMask | Mod1Mask), mf::kShift | mf::kOption);
    EXPECT_EQ(mac_flags_from_x_state(ControlMask | Mod4Mask | LockMask), mf::kControl | mf::kCommand | mf::kCapsLock);
    EXPECT_EQ(mac_flags_from_x_state(Mod2Mask | Button1Mask), 0U);  // NumLock and buttons are no modifiers
}

TEST(X11Modifiers, TrackerBuildsDeviceBitsFromHeldKeys) {
    ModifierTracker t;
    auto r = t.on_key(50, true, 0);  // Shift_L down
    EXPECT_TRUE(r.is_modifier);
    EXPECT_EQ(r.flags, mf::kShift | mf::kDeviceLeftShift);
    r = t.on_key(62, true, ShiftMask);  // Shift_R down while Shift_L is held
    EXPECT_EQ(r.flags, mf::kShift | mf::kDeviceLeftShift | mf::kDeviceRightShift);
    r = t.on_key(50, true, ShiftMask);  // an auto-repeated modifier is not reported
    EXPECT_FALSE(r.report);
    r = t.on_key(38, true, ShiftMask);  // a letter with both held
    EXPECT_FALSE(r.is_modifier);
    EXPECT_FALSE(r.repeat);
    EXPECT_EQ(r.flags, mf::kShift | mf::kDeviceLeftShift | mf::kDeviceRightShift);
    EXPECT_TRUE(t.on_key(38, true, ShiftMask).repeat);  // a press of a held key
    EXPECT_FALSE(t.on_key(38, false, ShiftMask).repeat);
    r = t.on_key(62, false, ShiftMask);
    EXPECT_EQ(r.flags, mf::kShift | mf::kDeviceLeftShift);
    r = t.on_key(50, false, ShiftMask);
    EXPECT_EQ(r.flags, 0U);

    // Control, Option and Command, each side.
    EXPECT_EQ(t.on_key(105, true, 0).flags, mf::kControl | mf::kDeviceRightControl);
    EXPECT_EQ(t.on_key(64, true, ControlMask).flags,
              mf::kControl | mf::kDeviceRightControl | mf::kOption | mf::kDeviceLeftOption);
    EXPECT_EQ(t.on_key(134, true, ControlMask | Mod1Mask).flags & (mf::kCommand | mf::kDeviceRightCommand),
              mf::kCommand | mf::kDeviceRightCommand);
    // Keys released while the window did not see it: the next event's state clears them.
    EXPECT_EQ(t.on_key(38, true, 0).flags, 0U);
    // Held before we saw it: the flag without a device bit.
    EXPECT_EQ(t.on_key(39, true, ShiftMask).flags, mf::kShift);
}

TEST(X11Modifiers, CapsLockReportsOnePressPerToggle) {
    ModifierTracker t;
    auto r = t.on_key(66, true, 0);
    EXPECT_TRUE(r.report);
    EXPECT_EQ(r.flags, mf::kCapsLock);
    EXPECT_FALSE(t.on_key(66, false, LockMask).report);
    r = t.on_key(66, true, LockMask);
    EXPECT_TRUE(r.report);
    EXPECT_EQ(r.flags, 0U);
    EXPECT_FALSE(t.on_key(66, false, 0).report);
}

TEST(X11Resources, BackingScaleFromXftDpi) {
    EXPECT_EQ(backing_scale_from_resources(""), 1.0);
    EXPECT_EQ(backing_scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t192\n"), 2.0);
    EXPECT_EQ(backing_scale_from_resources("Xft.dpi: 144"), 1.5);
    EXPECT_EQ(backing_scale_from_resources("Xft.dpi:\tlots\n"), 1.0);
    EXPECT_EQ(backing_scale_from_resources("Xft.dpi:\t-96\n"), 1.0);
    EXPECT_EQ(backing_scale_from_resources("*Xft.dpi:\t192\n"), 1.0);  // another resource's name
}

}  // namespace
}  // namespace paneweld::x11
