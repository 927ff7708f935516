#pragma once
// The modifier keys of a window event, named after the W3C UI Events modifiers, and
// the NSEvent-style modifier flags word they are read from. The windowing layer keeps
// key state as that flags word on every platform (the X11 back end builds it from the
// keys it sees held), so one translation serves mouse, key and drag events.
#include <cstdint>

namespace paneweld {

// Bits of the flags word. The low bits are the per-device bits that tell the left
// and right copies of a modifier key apart.
namespace mac_flags {
inline constexpr std::uint64_t kCapsLock = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kShift = std::uint64_t{1} << 17;
inline constexpr std::uint64_t kControl = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kOption = std::uint64_t{1} << 19;
inline constexpr std::uint64_t kCommand = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kNumericPad = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kHelp = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kFunction = std::uint64_t{1} << 23;

inline constexpr std::uint64_t kDeviceLeftControl = 0x0001;
inline constexpr std::uint64_t kDeviceLeftShift = 0x0002;
inline constexpr std::uint64_t kDeviceRightShift = 0x0004;
inline constexpr std::uint64_t kDeviceLeftCommand = 0x0008;
inline constexpr std::uint64_t kDeviceRightCommand = 0x0010;
inline constexpr std::uint64_t kDeviceLeftOption = 0x0020;
inline constexpr std::uint64_t kDeviceRightOption = 0x0040;
inline constexpr std::uint64_t kDeviceRightControl = 0x2000;
}  // namespace mac_flags

class Modifiers {
public:
    static constexpr std::uint32_t kAlt = 0x01;
    static constexpr std::uint32_t kCapsLock = 0x04;
    static constexpr std::uint32_t kControl = 0x08;
    static constexpr std::uint32_t kMeta = 0x40;
    static constexpr std::uint32_t kShift = 0x200;

    constexpr Modifiers() = default;
    constexpr explicit Modifiers(std::uint32_t bits) : bits_(bits) {}

    // [any-thread] Caps Lock, Shift, Control, Option and Command; every other flag
    // (numeric pad, help, function, the device bits) is dropped.
    static constexpr Modifiers from_mac_flags(std::uint64_t flags) noexcept {
        std::uint32_t bits = 0;
        if (flags & mac_flags::kCapsLock) bits |= kCapsLock;
        if (flags & mac_flags::kShift) bits |= kShift;
        if (flags & mac_flags::kControl) bits |= kControl;
        if (flags & mac_flags::kOption) bits |= kAlt;
        if (flags & mac_flags::kCommand) bits |= kMeta;
        return Modifiers(bits);
    }

    // The W3C bit set.
    constexpr std::uint32_t bits() const noexcept { return bits_; }
    constexpr bool contains(std::uint32_t bit) const noexcept { return (bits_ & bit) == bit; }

    friend constexpr bool operator==(Modifiers, Modifiers) = default;

private:
    std::uint32_t bits_ = 0;
};

}  // namespace paneweld
