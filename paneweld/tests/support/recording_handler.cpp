/*
 * Records what a window's handler receives and renders each event as a short text, so that tests
 * can compare whole sequences. RecordingHandler writes frames and events into a shared Recorder
 * and then runs the test's hook, if one is set. The texts come from describe(), which unwraps the
 * nested event variants with one visitor. The Recorder's query methods filter the finished log and
 * change nothing.
 */
#include "paneweld/tests/recording_handler.hpp"

#include <cstdio>

namespace paneweld::testing {
namespace {

std::string button_name(const MouseButton& b) {
    switch (b.kind) {
        case MouseButton::Kind::Left: return "Left";
        case MouseButton::Kind::Middle: return "Middle";
        case MouseButton::Kind::Right: return "Right";
        case MouseButton::Kind::Back: return "Back";
        case MouseButton::Kind::Forward: return "Forward";
        case MouseButton::Kind::Other: return "Other";
    }
    // Reached only if kind holds a value outside the cases above.
    return "?";
}

// %g drops trailing zeros and keeps six significant digits, so 7.0 prints as "7" and 2.25 stays
// "2.25".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The mouse and window overloads visit again with the same object to reach the inner struct. Give
// each new struct its own overload, since one without it can convert back to its variant and
// recurse.
struct Describe {
    std::string operator()(const MouseEvent& m) const { return std::visit(*this, m); }
    std::string operator()(const KeyboardEvent& k) const {
        return std::string("Key ") + (k.state == KeyState::Down ? "Down " : "Up ") + std::string(to_string(k.code)) +
               " " + to_string(k.key) + (k.repeat ? " repeat" : "");
    }
    std::string operator()(const WindowEvent& w) const { return std::visit(*this, w); }
    std::string operator()(const mouse::CursorMoved& e) const {
        return "CursorMoved " + num(e.position.x) + "," + num(e.position.y);
    }
    std::string operator()(const mouse::ButtonPressed& e) const { return "ButtonPressed " + button_name(e.button); }
    std::string operator()(const mouse::ButtonReleased& e) const { return "ButtonReleased " + button_name(e.button); }
    std::string operator()(const mouse::WheelScrolled& e) const {
        return std::string("WheelScrolled ") + (e.delta.unit == ScrollDelta::Unit::Lines ? "Lines " : "Pixels ") +
               num(e.delta.x) + "," + num(e.delta.y);
    }
    std::string operator()(const mouse::CursorEntered&) const { return "CursorEntered"; }
    std::string operator()(const mouse::CursorLeft&) const { return "CursorLeft"; }
    // Position and modifiers are left out of the text, so tests read those from Recorder::events.
    std::string operator()(const mouse::DragEntered& e) const {
        return std::string("DragEntered ") + (e.data.kind == DropData::Kind::Files ? "Files" : "None");
    }
    std::string operator()(const mouse::DragMoved&) const { return "DragMoved"; }
    std::string operator()(const mouse::DragLeft&) const { return "DragLeft"; }
    std::string operator()(const mouse::DragDropped&) const { return "DragDropped"; }
    std::string operator()(const window::Resized& e) const {
        return "Resized " + std::to_string(e.info.physical_width) + "x" + std::to_string(e.info.physical_height) +
               " @" + num(e.info.scale);
    }
    std::string operator()(const window::Focused&) const { return "Focused"; }
    std::string operator()(const window::Unfocused&) const { return "Unfocused"; }
    std::string operator()(const window::WillClose&) const { return "WillClose"; }
};

}  // namespace

std::string describe(const Event& event) { return std::visit(Describe{}, event); }

std::size_t Recorder::count(const std::string& prefix) const { return matching(prefix).size(); }

std::vector<std::string> Recorder::matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // A line shorter than the prefix does not match, and an empty prefix matches every line,
        // frames included.
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

std::vector<std::string> Recorder::event_log() const {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (line != "frame") out.push_back(line);
    }
    return out;
}

void RecordingHandler::on_frame(Window& window) {
    // Recording comes before the hook, so events raised inside the hook are logged after their
    // frame.
    ++r_->frames;
    r_->log.emplace_back("frame");
    if (r_->on_frame) r_->on_frame(window);
}

EventStatus RecordingHandler::on_event(Window& window, const Event& event) {
    // Frames go only to the log, so an index into events matches event_log(), not log.
    r_->events.push_back(event);
    r_->log.push_back(describe(event));
    if (r_->on_event) return r_->on_event(window, event);
    return EventStatus::captured();
}

BuildHandler record_into(std::shared_ptr<Recorder> recorder) {
    // The lambda and each handler share ownership, so the recorder outlives whichever goes first.
    return [recorder](Window&) -> std::unique_ptr<WindowHandler> {
        return std::make_unique<RecordingHandler>(recorder);
    };
}

}  // namespace paneweld::testing
