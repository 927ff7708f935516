#include "paneweld/x11_keys.hpp"

#include <array>

#include <X11/X.h>

#include "paneweld/modifiers.hpp"

namespace paneweld::x11 {
namespace {

namespace mf = mac_flags;

// Mac key code by evdev code (the X keycode - 8).
constexpr std::array<std::uint16_t, 256> make_evdev_table() {
    std::array<std::uint16_t, 256> t{};
    for (auto& v : t) v = kUnmappedMacKeyCode;
    t[1] = 0x35;    // Escape
    t[2] = 0x12; t[3] = 0x13; t[4] = 0x14; t[5] = 0x15; t[6] = 0x17;  // 1-5
    t[7] = 0x16; t[8] = 0x1A; t[9] = 0x1C; t[10] = 0x19; t[11] = 0x1D;  // 6-0
    t[12] = 0x1B; t[13] = 0x18; t[14] = 0x33; t[15] = 0x30;  // - = Backspace Tab
    t[16] = 0x0C; t[17] = 0x0D; t[18] = 0x0E; t[19] = 0x0F; t[20] = 0x11;  // q w e r t
    t[21] = 0x10; t[22] = 0x20; t[23] = 0x22; t[24] = 0x1F; t[25] = 0x23;  // y u i o p
    t[26] = 0x21; t[27] = 0x1E; t[28] = 0x24; t[29] = 0x3B;  // [ ] Enter LeftControl
    t[30] = 0x00; t[31] = 0x01; t[32] = 0x02; t[33] = 0x03; t[34] = 0x05;  // a s d f g
    t[35] = 0x04; t[36] = 0x26; t[37] = 0x28; t[38] = 0x25; t[39] = 0x29;  // h j k l ;
    t[40] = 0x27; t[41] = 0x32; t[42] = 0x38; t[43] = 0x2A;  // ' ` LeftShift backslash
    t[44] = 0x06; t[45] = 0x07; t[46] = 0x08; t[47] = 0x09; t[48] = 0x0B;  // z x c v b
    t[49] = 0x2D; t[50] = 0x2E; t[51] = 0x2B; t[52] = 0x2F; t[53] = 0x2C;  // n m , . /
    t[54] = 0x3C; t[55] = 0x43; t[56] = 0x3A; t[57] = 0x31; t[58] = 0x39;  // RShift KP* LAlt Space Caps
    t[59] = 0x7A; t[60] = 0x78; t[61] = 0x63; t[62] = 0x76; t[63] = 0x60;  // F1-F5
    t[64] = 0x61; t[65] = 0x62; t[66] = 0x64; t[67] = 0x65; t[68] = 0x6D;  // F6-F10
    t[69] = 0x47;   // NumLock: the keypad's Clear position
    t[70] = 0x6B;   // ScrollLock: F14's position
    t[71] = 0x59; t[72] = 0x5B; t[73] = 0x5C; t[74] = 0x4E;  // KP7 KP8 KP9 KP-
    t[75] = 0x56; t[76] = 0x57; t[77] = 0x58; t[78] = 0x45;  // KP4 KP5 KP6 KP+
    t[79] = 0x53; t[80] = 0x54; t[81] = 0x55; t[82] = 0x52; t[83] = 0x41;  // KP1 KP2 KP3 KP0 KP.
    t[86] = 0x0A;   // the ISO key beside left Shift
    t[87] = 0x67; t[88] = 0x6F;  // F11 F12
    t[89] = 0x5E;   // Ro
    t[96] = 0x4C; t[97] = 0x3E; t[98] = 0x4B;  // KPEnter RightControl KP/
    t[99] = 0x69;   // SysRq / PrintScreen: F13's position
    t[100] = 0x3D;  // RightAlt
    t[102] = 0x73; t[103] = 0x7E; t[104] = 0x74; t[105] = 0x7B;  // Home Up PageUp Left
    t[106] = 0x7C; t[107] = 0x77; t[108] = 0x7D; t[109] = 0x79;  // Right End Down PageDown
    t[110] = 0x72;  // Insert: the Help key's position
    t[111] = 0x75;  // Delete (forward)
    t[113] = 0x4A; t[114] = 0x49; t[115] = 0x48;  // Mute VolumeDown VolumeUp
    t[117] = 0x51;  // KP=
    t[119] = 0x71;  // Pause: F15's position
    t[121] = 0x5F;  // KP,
    t[122] = 0x68; t[123] = 0x66;  // Hangeul (Lang1), Hanja (Lang2)
    t[124] = 0x5D;  // Yen
    t[125] = 0x37; t[126] = 0x36;  // LeftMeta RightMeta
    t[127] = 0x6E;  // Compose / Menu
    t[138] = 0x72;  // Help
    t[183] = 0x69; t[184] = 0x6B; t[185] = 0x71; t[186] = 0x6A;  // F13-F16
    t[187] = 0x40; t[188] = 0x4F; t[189] = 0x50; t[190] = 0x5A;  // F17-F20
    return t;
}

constexpr auto kEvdevToMac = make_evdev_table();

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The modifier groups: X state mask, the Mac flag, and the left and right device bits.
struct Group {
    unsigned mask;
    std::uint64_t flag;
    std::uint64_t left;
    std::uint64_t right;
};
constexpr Group kShift{ShiftMask, mf::kShift, mf::kDeviceLeftShift, mf::kDeviceRightShift};
constexpr Group kControl{ControlMask, mf::kControl, mf::kDeviceLeftControl, mf::kDeviceRightControl};
constexpr Group kOption{Mod1Mask, mf::kOption, mf::kDeviceLeftOption, mf::kDeviceRightOption};
constexpr Group kCommand{Mod4Mask, mf::kCommand, mf::kDeviceLeftCommand, mf::kDeviceRightCommand};
constexpr Group kGroups[] = {kShift, kControl, kOption, kCommand};

// The group and side of a modifier key by its Mac key code; null for other keys.
const Group* modifier_group(std::uint16_t mac, bool& right) noexcept {
    switch (mac) {
        case 0x38: right = false; return &kShift;
        case 0x3C: right = true; return &kShift;
        case 0x3B: right = false; return &kControl;
        case 0x3E: right = true; return &kControl;
        case 0x3A: right = false; return &kOption;
        case 0x3D: right = true; return &kOption;
        case 0x37: right = false; return &kCommand;
        case 0x36: right = true; return &kCommand;
        default: return nullptr;
    }
}

}  // namespace

std::uint16_t mac_key_code_for_x_keycode(unsigned keycode) noexcept {
    if (keycode < 8 || keycode - 8 >= kEvdevToMac.size()) return kUnmappedMacKeyCode;
    return kEvdevToMac[keycode - 8];
}

std::string keysym_to_utf8(unsigned long keysym) {
    std::string out;
    char32_t c = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        c = static_cast<char32_t>(keysym);
    } else if ((keysym & 0xFF000000UL) == 0x01000000UL) {
        c = static_cast<char32_t>(keysym & 0x00FFFFFFUL);
    } else if (keysym >= 0xFFB0 && keysym <= 0xFFB9) {
        c = static_cast<char32_t>('0' + (keysym - 0xFFB0));  // keypad digits
    } else {
        switch (keysym) {
            case 0xFF80: c = U' '; break;   // KP_Space
            case 0xFFAA: c = U'*'; break;
            case 0xFFAB: c = U'+'; break;
            case 0xFFAC: c = U','; break;
            case 0xFFAD: c = U'-'; break;
            case 0xFFAE: c = U'.'; break;
            case 0xFFAF: c = U'/'; break;
            case 0xFFBD: c = U'='; break;
            case 0xFF08: c = 0x08; break;   // BackSpace
            case 0xFF09: c = 0x09; break;   // Tab
            case 0xFF0D: c = 0x0D; break;   // Return
            case 0xFF8D: c = 0x03; break;   // KP_Enter, as AppKit's Enter
            case 0xFF1B: c = 0x1B; break;   // Escape
            case 0xFFFF: c = 0x7F; break;   // Delete
            default: return out;
        }
    }
    append_utf8(out, c);
    return out;
}

std::uint64_t mac_flags_from_x_state(unsigned state) noexcept {
    std::uint64_t flags = 0;
    if (state & LockMask) flags |= mf::kCapsLock;
    for (const Group& g : kGroups) {
        if (state & g.mask) flags |= g.flag;
    }
    return flags;
}

ModifierTracker::Result ModifierTracker::on_key(unsigned keycode, bool press, unsigned x_state) noexcept {
    Result r;
    const std::uint16_t mac = mac_key_code_for_x_keycode(keycode);
    const bool was_held = keycode < held_.size() && held_.test(keycode);
    if (keycode < held_.size()) held_.set(keycode, press);

    // Reconcile with what X says was down before this event.
    for (const Group& g : kGroups) {
        if (!(x_state & g.mask)) {
            flags_ &= ~(g.flag | g.left | g.right);
        } else if ((flags_ & (g.left | g.right)) == 0) {
            flags_ |= g.flag;  // held since before we saw it: no device bit to give
        }
    }
    if (x_state & LockMask) {
        flags_ |= mf::kCapsLock;
    } else {
        flags_ &= ~mf::kCapsLock;
    }

    bool right = false;
    if (const Group* g = modifier_group(mac, right)) {
        r.is_modifier = true;
        if (press && was_held) {
            r.report = false;  // an auto-repeated modifier: AppKit sends nothing
        } else {
            const std::uint64_t bit = right ? g->right : g->left;
            if (press) {
                flags_ |= bit | g->flag;
            } else {
                flags_ &= ~bit;
                if ((flags_ & (g->left | g->right)) == 0) flags_ &= ~g->flag;
            }
        }
    } else if (mac == 0x39) {  // Caps Lock: one report per press, the lock's new state
        r.is_modifier = true;
        if (!press || was_held) {
            r.report = false;
        } else if (x_state & LockMask) {
            flags_ &= ~mf::kCapsLock;
        } else {
            flags_ |= mf::kCapsLock;
        }
    } else {
        r.repeat = press && was_held;
    }
    r.flags = flags_;
    return r;
}

}  // namespace paneweld::x11
