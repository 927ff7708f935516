/*
 * Creates uniquely named views and translates the calls made on them into events for the
 * WindowState in paneweld_state. A callback builds its event, takes a local reference to that
 * state and sends the event either directly, where the returned status can decide a drag or key
 * answer, or on the deferrable path, which yields no status here. The facts in window_ steer this:
 * is_key gates focus events and backing_scale feeds the reported size. View names sit in one
 * unlocked list that the constructor extends and dealloc shrinks, so both must stay on the same
 * thread.
 */
#include "paneweld/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "paneweld/window.hpp"
#include "plarn/params/fatal.hpp"

namespace paneweld {

// The header only declares this type, so code that sees just the header cannot make one and has to
// go through create_view, while std::make_shared can still call the public constructor.
struct PaneweldView::Private {};

namespace {

// The names of the live views: the per-view "classes" of this layer.
std::vector<std::string>& registry() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

// Each thread seeds its own generator once, on its first call, so calls from several threads share
// no state and need no lock.
std::string make_uuid_string() {
    static thread_local std::mt19937_64 gen{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t r = gen();
        // Takes the 64-bit draw apart from its low byte upwards; two draws fill the 16 bytes.
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Keeps the low four bits and forces the high four to 4: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and forces the top two to binary 10, so 0xFF becomes 0xBF and the
    // fourth group starts with 8, 9, A or B.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

// Returns a copy, so a caller's list does not change when views come and go later.
std::vector<std::string> live_view_names() { return registry(); }

// An empty list still gives kind Files, with no files in it; only a null sender or an absent list
// leaves the default DropData.
DropData get_drop_data(const DraggingInfo* sender) {
    DropData data;
    if (sender == nullptr || !sender->file_names) return data;
    data.kind = DropData::Kind::Files;
    for (const PasteboardItem& item : *sender->file_names) {
        if (item.is_string) data.files.push_back(item.text);
    }
    return data;
}

std::shared_ptr<PaneweldView> create_view(const WindowOpenOptions& options) {
    std::string name = std::string(kViewClassPrefix) + make_uuid_string();
    auto& names = registry();
    // The check has to come before construction, because the constructor itself adds the name. On
    // a clash the throw leaves the list as it was.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        throw plarn::Fatal("view class " + name + " is already registered");
    }
    return std::make_shared<PaneweldView>(PaneweldView::Private{}, std::move(name),
                                          Size{options.width, options.height});
}

PaneweldView::PaneweldView(const Private&, std::string name, Size frame) : name_(std::move(name)), bounds_(frame) {
    // Uses the member, since the parameter has already been moved from.
    registry().push_back(name_);
    observing_ = true;
    dragged_types_.emplace_back(kFilenamesPboardType);
}

PaneweldView::~PaneweldView() {
    if (!deallocated_) dealloc();
}

void PaneweldView::super(SuperCall call, const MacKeyEvent* event) const {
    if (superclass_) superclass_(call, event);
}

void PaneweldView::deliver_direct(Event event) {
    // The local reference keeps the state alive until the call returns, even if handling the event
    // clears paneweld_state.
    if (std::shared_ptr<WindowState> state = paneweld_state) (void)state->trigger_event(std::move(event));
}

void PaneweldView::deliver_deferrable(Event event) {
    if (std::shared_ptr<WindowState> state = paneweld_state) state->trigger_deferrable_event(std::move(event));
}

bool PaneweldView::become_first_responder() {
    // Taking first responder in a window without key status sends nothing; handle_notification
    // reports the focus once that window becomes key.
    if (paneweld_state && window_ && window_->is_key) deliver_deferrable(WindowEvent{window::Focused{}});
    return true;
}

bool PaneweldView::resign_first_responder() {
    deliver_deferrable(WindowEvent{window::Unfocused{}});
    return true;
}

bool PaneweldView::window_should_close() {
    std::shared_ptr<WindowState> state = paneweld_state;
    if (!state) return false;
    (void)state->trigger_event(WindowEvent{window::WillClose{}});
    // WillClose goes out before close. The answer is false even on success, because the state does
    // the closing itself and the caller must not close the window a second time.
    state->close();
    return false;
}

void PaneweldView::dealloc() {
    if (deallocated_) return;
    // Set before the hook runs, so a hook that calls dealloc again returns at once and the
    // destructor does not repeat the work.
    deallocated_ = true;
    super(SuperCall::Dealloc);
    auto& names = registry();
    if (auto it = std::find(names.begin(), names.end(), name_); it != names.end()) names.erase(it);
}

void PaneweldView::view_will_move_to_window(const std::optional<ViewWindowFacts>& new_window) {
    if (new_window) {
        // Moving straight from one window to another keeps the existing area instead of adding a
        // second.
        if (tracking_areas_.empty()) tracking_areas_.push_back(TrackingArea{bounds_, kTrackingAreaOptions});
        accepts_mouse_moved_ = true;
        window_ = new_window;
        // Overrides whatever the caller passed; handle_notification drops notifications while this
        // is false.
        window_->first_responder_is_view = true;
    } else {
        if (!tracking_areas_.empty()) tracking_areas_.erase(tracking_areas_.begin());
        window_.reset();
    }
    super(SuperCall::ViewWillMoveToWindow);
}

// Replaces the first area with one of the current bounds. set_frame_size does not call this, so
// after a resize the old rectangle stays until this runs.
void PaneweldView::update_tracking_areas() {
    if (!tracking_areas_.empty()) tracking_areas_.erase(tracking_areas_.begin());
    tracking_areas_.push_back(TrackingArea{bounds_, kTrackingAreaOptions});
}

void PaneweldView::cursor_moved(const MouseInput& in) {
    if (!paneweld_state) return;
    deliver_direct(MouseEvent{mouse::CursorMoved{in.location, Modifiers::from_mac_flags(in.modifier_flags)}});
}

void PaneweldView::mouse_moved(const MouseInput& in) { cursor_moved(in); }
void PaneweldView::mouse_dragged(const MouseInput& in) { cursor_moved(in); }
void PaneweldView::right_mouse_dragged(const MouseInput& in) { cursor_moved(in); }
void PaneweldView::other_mouse_dragged(const MouseInput& in) { cursor_moved(in); }

void PaneweldView::scroll_wheel(const ScrollInput& in) {
    if (!paneweld_state) return;
    ScrollDelta delta;
    // Only the unit tells pixels from lines; the deltas pass through unscaled.
    delta.unit = in.has_precise_deltas ? ScrollDelta::Unit::Pixels : ScrollDelta::Unit::Lines;
    delta.x = static_cast<float>(in.delta_x);
    delta.y = static_cast<float>(in.delta_y);
    deliver_direct(MouseEvent{mouse::WheelScrolled{delta, Modifiers::from_mac_flags(in.modifier_flags)}});
}

void PaneweldView::update_size(bool deferrable) {
    std::shared_ptr<WindowState> state = paneweld_state;
    if (!state) return;
    const double scale = window_ ? window_->backing_scale : 1.0;
    const WindowInfo info = WindowInfo::from_logical(bounds_.width, bounds_.height, scale);
    // Only the physical size counts: if both numbers are unchanged, no event is sent and the
    // stored info stays as it is.
    if (info.physical_width == state->window_info.physical_width &&
        info.physical_height == state->window_info.physical_height) {
        return;
    }
    // Stored before the event goes out, so a handler reading the state already sees the new size.
    state->window_info = info;
    Event event = WindowEvent{window::Resized{info}};
    if (deferrable) {
        state->trigger_deferrable_event(std::move(event));
    } else {
        (void)state->trigger_event(std::move(event));
    }
}

void PaneweldView::view_did_change_backing_properties() { update_size(false); }

void PaneweldView::set_frame_size(Size size) {
    // Must precede update_size, which computes the new info from bounds_.
    bounds_ = size;
    super(SuperCall::SetFrameSize);
    update_size(true);
}

std::uint64_t PaneweldView::drag(bool entered, const DraggingInfo& info) {
    std::shared_ptr<WindowState> state = paneweld_state;
    if (!state) return 0;
    // DraggingInfo carries no modifiers, so the last flags recorded in the state stand in for
    // them.
    const Modifiers mods = Modifiers::from_mac_flags(state->last_modifier_flags);
    Event event = entered ? Event{MouseEvent{mouse::DragEntered{info.location, mods, get_drop_data(&info)}}}
                          : Event{MouseEvent{mouse::DragMoved{info.location, mods, get_drop_data(&info)}}};
    const EventStatus status = state->trigger_event(std::move(event));
    // Any status other than AcceptDrop answers 0, which refuses the drop at this position.
    return status.kind == EventStatus::Kind::AcceptDrop ? drag_operation(status.effect) : 0;
}

std::uint64_t PaneweldView::dragging_entered(const DraggingInfo& info) { return drag(true, info); }
std::uint64_t PaneweldView::dragging_updated(const DraggingInfo& info) { return drag(false, info); }

bool PaneweldView::perform_drag_operation(const DraggingInfo& info) {
    std::shared_ptr<WindowState> state = paneweld_state;
    if (!state) return false;
    const Modifiers mods = Modifiers::from_mac_flags(state->last_modifier_flags);
    const EventStatus status =
        state->trigger_event(MouseEvent{mouse::DragDropped{info.location, mods, get_drop_data(&info)}});
    return status.kind == EventStatus::Kind::AcceptDrop;
}

void PaneweldView::dragging_exited(const DraggingInfo*) { deliver_direct(MouseEvent{mouse::DragLeft{}}); }

void PaneweldView::handle_notification(const KeyWindowNotification& note) {
    // A notification about another window is dropped here and leaves is_key untouched.
    if (!paneweld_state || !window_ || !note.object_is_window || note.window_id != window_->id ||
        !window_->first_responder_is_view) {
        return;
    }
    // Updated before the event, so a handler that leads back into become_first_responder sees the
    // current key status.
    window_->is_key = note.window_is_key;
    if (note.window_is_key) {
        deliver_direct(WindowEvent{window::Focused{}});
    } else {
        deliver_direct(WindowEvent{window::Unfocused{}});
    }
}

void PaneweldView::button(bool pressed, MouseButton::Kind kind, const MouseInput& in) {
    if (!paneweld_state) return;
    const MouseButton b{kind, 0};
    const Modifiers mods = Modifiers::from_mac_flags(in.modifier_flags);
    if (pressed) {
        deliver_direct(MouseEvent{mouse::ButtonPressed{b, mods}});
    } else {
        deliver_direct(MouseEvent{mouse::ButtonReleased{b, mods}});
    }
}

void PaneweldView::mouse_down(const MouseInput& in) { button(true, MouseButton::Kind::Left, in); }
void PaneweldView::mouse_up(const MouseInput& in) { button(false, MouseButton::Kind::Left, in); }
void PaneweldView::right_mouse_down(const MouseInput& in) { button(true, MouseButton::Kind::Right, in); }
void PaneweldView::right_mouse_up(const MouseInput& in) { button(false, MouseButton::Kind::Right, in); }
// MouseInput has no button number, so whatever button arrives through the other-mouse calls is
// reported as Middle.
void PaneweldView::other_mouse_down(const MouseInput& in) { button(true, MouseButton::Kind::Middle, in); }
void PaneweldView::other_mouse_up(const MouseInput& in) { button(false, MouseButton::Kind::Middle, in); }

void PaneweldView::mouse_entered(const MouseInput&) { deliver_direct(MouseEvent{mouse::CursorEntered{}}); }
void PaneweldView::mouse_exited(const MouseInput&) { deliver_direct(MouseEvent{mouse::CursorLeft{}}); }

void PaneweldView::key_event(SuperCall call, const MacKeyEvent& event) {
    std::shared_ptr<WindowState> state = paneweld_state;
    if (!state) return;
    std::optional<KeyboardEvent> key = make_keyboard_event(event, state->last_modifier_flags);
    // An input that yields no keyboard event ends here, without reaching the superclass hook
    // either.
    if (!key) return;
    const EventStatus status = state->trigger_event(Event{std::move(*key)});
    // Only an ignored key goes on to the superclass, as the original platform event; any other
    // status stops it here.
    if (status.kind == EventStatus::Kind::Ignored) super(call, &event);
}

void PaneweldView::key_down(const MacKeyEvent& e) { key_event(SuperCall::KeyDown, e); }
void PaneweldView::key_up(const MacKeyEvent& e) { key_event(SuperCall::KeyUp, e); }
void PaneweldView::flags_changed(const MacKeyEvent& e) { key_event(SuperCall::FlagsChanged, e); }

}  // namespace paneweld
