#pragma once
// The window events a view delivers to its handler: mouse, keyboard and window
// events, in points with the origin at the view's top left. Mouse and window events
// carry no heap data except a file drop's list, so delivering them allocates nothing.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "paneweld/keyboard.hpp"
#include "paneweld/modifiers.hpp"

namespace paneweld {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct MouseButton {
    enum class Kind : std::uint8_t { Left, Middle, Right, Back, Forward, Other };
    Kind kind = Kind::Left;
    std::uint8_t other = 0;  // the button number of Other
    friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

struct ScrollDelta {
    enum class Unit : std::uint8_t { Lines, Pixels };
    Unit unit = Unit::Lines;
    float x = 0.0F;
    float y = 0.0F;
    friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};

// Files: UTF-8 paths in the order the drag source gave them.
struct DropData {
    enum class Kind : std::uint8_t { None, Files };
    Kind kind = Kind::None;
    std::vector<std::string> files;
    friend bool operator==(const DropData&, const DropData&) = default;
};

enum class DropEffect : std::uint8_t { Copy, Move, Link, Generic };

// The drag operation word of a drop effect (Copy 1, Move 16, Link 2, Generic 4).
constexpr std::uint64_t drag_operation(DropEffect effect) noexcept {
    switch (effect) {
        case DropEffect::Copy: return 1;
        case DropEffect::Move: return 16;
        case DropEffect::Link: return 2;
        case DropEffect::Generic: return 4;
    }
    return 0;
}

namespace mouse {
struct CursorMoved { Point position; Modifiers modifiers; friend bool operator==(const CursorMoved&, const CursorMoved&) = default; };
struct ButtonPressed { MouseButton button; Modifiers modifiers; friend bool operator==(const ButtonPressed&, const ButtonPressed&) = default; };
struct ButtonReleased { MouseButton button; Modifiers modifiers; friend bool operator==(const ButtonReleased&, const ButtonReleased&) = default; };
struct WheelScrolled { ScrollDelta delta; Modifiers modifiers; friend bool operator==(const WheelScrolled&, const WheelScrolled&) = default; };
struct CursorEntered { friend bool operator==(const CursorEntered&, const CursorEntered&) = default; };
struct CursorLeft { friend bool operator==(const CursorLeft&, const CursorLeft&) = default; };
// Drag positions are in window coordinates as the platform gives them (AppKit: origin
// at the bottom left), not converted to the view.
struct DragEntered { Point position; Modifiers modifiers; DropData data; friend bool operator==(const DragEntered&, const DragEntered&) = default; };
struct DragMoved { Point position; Modifiers modifiers; DropData data; friend bool operator==(const DragMoved&, const DragMoved&) = default; };
struct DragLeft { friend bool operator==(const DragLeft&, const DragLeft&) = default; };
struct DragDropped { Point position; Modifiers modifiers; DropData data; friend bool operator==(const DragDropped&, const DragDropped&) = default; };
}  // namespace mouse

using MouseEvent = std::variant<mouse::CursorMoved, mouse::ButtonPressed, mouse::ButtonReleased,
                                mouse::WheelScrolled, mouse::CursorEntered, mouse::CursorLeft,
                                mouse::DragEntered, mouse::DragMoved, mouse::DragLeft, mouse::DragDropped>;

// Physical side = scale * logical side, rounded half away from zero, clamped to
// 0..4294967295.
struct WindowInfo {
    double logical_width = 0.0;
    double logical_height = 0.0;
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    double scale = 1.0;
    double scale_recip = 1.0;

    // [any-thread]
    static WindowInfo from_logical(double width, double height, double scale) noexcept;
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// [any-thread] round(scale * logical) half away from zero, within 0..4294967295
// (NaN gives 0).
std::uint32_t physical_side(double logical, double scale) noexcept;

namespace window {
struct Resized { WindowInfo info; friend bool operator==(const Resized&, const Resized&) = default; };
struct Focused { friend bool operator==(const Focused&, const Focused&) = default; };
struct Unfocused { friend bool operator==(const Unfocused&, const Unfocused&) = default; };
struct WillClose { friend bool operator==(const WillClose&, const WillClose&) = default; };
}  // namespace window

using WindowEvent = std::variant<window::Resized, window::Focused, window::Unfocused, window::WillClose>;

using Event = std::variant<MouseEvent, KeyboardEvent, WindowEvent>;

struct EventStatus {
    enum class Kind : std::uint8_t { Captured, Ignored, AcceptDrop };
    Kind kind = Kind::Ignored;
    DropEffect effect = DropEffect::Copy;  // meaningful for AcceptDrop only

    static constexpr EventStatus captured() noexcept { return {Kind::Captured, DropEffect::Copy}; }
    static constexpr EventStatus ignored() noexcept { return {Kind::Ignored, DropEffect::Copy}; }
    static constexpr EventStatus accept_drop(DropEffect e) noexcept { return {Kind::AcceptDrop, e}; }
    friend bool operator==(const EventStatus&, const EventStatus&) = default;
};

}  // namespace paneweld
