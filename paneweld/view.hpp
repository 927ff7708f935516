#pragma once
// PaneweldView: the one view of a window, and the place where platform callbacks
// become window events. It is the platform-neutral form of a per-view NSView
// subclass: its 34 member functions are the 34 methods such a class registers, in
// that order, over neutral input records. A back end (X11 here) turns what its
// platform delivers into calls of these functions; tests call them directly.
//
// Each view has a name of its own, "PaneweldNSView_" and a fresh UUID, listed among
// the live view names from creation until the view is gone. What AppKit's superclass
// would do is a hook (`set_superclass_hook`) that records nothing unless a test or a
// back end wants it.
//
// Every function runs on the main thread. A view reaches its window state through
// `paneweld_state`, one counted reference set by the opener and cleared by close;
// without it the functions do nothing and answer their neutral value (false, or drag
// operation 0). Views are shared (std::shared_ptr): whoever calls into one holds a
// reference for the call, so closing the window from inside a call is safe.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paneweld/event.hpp"
#include "paneweld/keyboard.hpp"

namespace paneweld {

class WindowState;
struct WindowOpenOptions;

struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The window a view sits in, as far as the view asks about it.
struct ViewWindowFacts {
    std::uintptr_t id = 0;          // identity of the window (the X top-level id)
    bool is_key = false;            // has the keyboard focus
    double backing_scale = 1.0;     // pixels per point
    bool first_responder_is_view = true;
};

// A mouse or key-less event: the position already in view points (origin top left).
struct MouseInput {
    Point location;
    std::uint64_t modifier_flags = 0;
};

struct ScrollInput {
    double delta_x = 0.0;
    double delta_y = 0.0;
    bool has_precise_deltas = false;
    std::uint64_t modifier_flags = 0;
};

// One element of a drag pasteboard's file-name property list.
struct PasteboardItem {
    bool is_string = true;
    std::string text;
};

struct DraggingInfo {
    Point location;  // window base coordinates, as the platform gives them
    // The file-name property list when it is an array; none for any other list.
    std::optional<std::vector<PasteboardItem>> file_names;
};

struct KeyWindowNotification {
    bool object_is_window = true;
    std::uintptr_t window_id = 0;
    bool window_is_key = false;
};

struct TrackingArea {
    Size rect;
    std::uint32_t options = 0;
};

// The superclass calls a view makes, for the hook.
enum class SuperCall : std::uint8_t { Dealloc, ViewWillMoveToWindow, SetFrameSize, KeyDown, KeyUp, FlagsChanged };

inline constexpr std::uint32_t kTrackingAreaOptions = 0x647;
inline constexpr std::string_view kViewClassPrefix = "PaneweldNSView_";
inline constexpr std::string_view kFilenamesPboardType = "NSFilenamesPboardType";

// The selectors of the 34 methods, in registration order.
inline constexpr std::array<std::string_view, 34> kViewSelectors = {
    "acceptsFirstResponder", "becomeFirstResponder", "resignFirstResponder", "isFlipped",
    "preservesContentInLiveResize", "acceptsFirstMouse:", "windowShouldClose:", "dealloc",
    "viewWillMoveToWindow:", "updateTrackingAreas", "mouseMoved:", "mouseDragged:",
    "rightMouseDragged:", "otherMouseDragged:", "scrollWheel:", "viewDidChangeBackingProperties",
    "setFrameSize:", "draggingEntered:", "prepareForDragOperation:", "performDragOperation:",
    "draggingUpdated:", "draggingExited:", "handleNotification:", "mouseDown:", "mouseUp:",
    "rightMouseDown:", "rightMouseUp:", "otherMouseDown:", "otherMouseUp:", "mouseEntered:",
    "mouseExited:", "keyDown:", "keyUp:", "flagsChanged:",
};

// [any-thread] A fresh random UUID: 36 upper-case hexadecimal characters in
// 8-4-4-4-12 groups.
std::string make_uuid_string();

// [main-thread] The names of the views that exist now, in creation order.
std::vector<std::string> live_view_names();

// [any-thread] The drop data of a drag: Files with every string of an array file-name
// list, in order (other elements skipped); None without info or without an array.
DropData get_drop_data(const DraggingInfo* sender);

class PaneweldView {
public:
    using SuperclassHook = std::function<void(SuperCall, const MacKeyEvent*)>;

    // [main-thread] Use create_view.
    struct Private;
    PaneweldView(const Private&, std::string name, Size frame);
    ~PaneweldView();  // runs dealloc when nobody did
    PaneweldView(const PaneweldView&) = delete;
    PaneweldView& operator=(const PaneweldView&) = delete;

    // 1-34, in registration order.
    bool accepts_first_responder() const noexcept { return true; }
    bool become_first_responder();
    bool resign_first_responder();
    bool is_flipped() const noexcept { return true; }
    bool preserves_content_in_live_resize() const noexcept { return false; }
    bool accepts_first_mouse(const MouseInput&) const noexcept { return true; }
    bool window_should_close();
    void dealloc();
    void view_will_move_to_window(const std::optional<ViewWindowFacts>& new_window);
    void update_tracking_areas();
    void mouse_moved(const MouseInput&);
    void mouse_dragged(const MouseInput&);
    void right_mouse_dragged(const MouseInput&);
    void other_mouse_dragged(const MouseInput&);
    void scroll_wheel(const ScrollInput&);
    void view_did_change_backing_properties();
    void set_frame_size(Size size);
    std::uint64_t dragging_entered(const DraggingInfo&);
    bool prepare_for_drag_operation(const DraggingInfo&) const noexcept { return true; }
    bool perform_drag_operation(const DraggingInfo&);
    std::uint64_t dragging_updated(const DraggingInfo&);
    void dragging_exited(const DraggingInfo*);
    void handle_notification(const KeyWindowNotification&);
    void mouse_down(const MouseInput&);
    void mouse_up(const MouseInput&);
    void right_mouse_down(const MouseInput&);
    void right_mouse_up(const MouseInput&);
    void other_mouse_down(const MouseInput&);
    void other_mouse_up(const MouseInput&);
    void mouse_entered(const MouseInput&);
    void mouse_exited(const MouseInput&);
    void key_down(const MacKeyEvent&);
    void key_up(const MacKeyEvent&);
    void flags_changed(const MacKeyEvent&);

    // What the view holds, for the opener, the back end and tests.
    const std::string& name() const noexcept { return name_; }
    Size bounds() const noexcept { return bounds_; }
    const std::optional<ViewWindowFacts>& window() const noexcept { return window_; }
    // The back end updates what it learns about the window (focus, scale).
    std::optional<ViewWindowFacts>& window_facts() noexcept { return window_; }
    const std::vector<TrackingArea>& tracking_areas() const noexcept { return tracking_areas_; }
    void remove_all_tracking_areas() noexcept { tracking_areas_.clear(); }
    bool observes_key_notifications() const noexcept { return observing_; }
    void stop_observing() noexcept { observing_ = false; }
    const std::vector<std::string>& registered_dragged_types() const noexcept { return dragged_types_; }
    bool accepts_mouse_moved_events() const noexcept { return accepts_mouse_moved_; }
    bool needs_display() const noexcept { return needs_display_; }
    void set_needs_display(bool needs) noexcept { needs_display_ = needs; }
    bool deallocated() const noexcept { return deallocated_; }

    std::shared_ptr<WindowState> paneweld_state;

    void set_superclass_hook(SuperclassHook hook) { superclass_ = std::move(hook); }

private:
    void super(SuperCall call, const MacKeyEvent* event = nullptr) const;
    void deliver_direct(Event event);
    void deliver_deferrable(Event event);
    void cursor_moved(const MouseInput&);
    void button(bool pressed, MouseButton::Kind kind, const MouseInput&);
    void key_event(SuperCall call, const MacKeyEvent&);
    // 16 and 17: the window info from the bounds and the window's scale.
    void update_size(bool deferrable);
    std::uint64_t drag(bool entered, const DraggingInfo&);

    std::string name_;
    Size bounds_;
    std::optional<ViewWindowFacts> window_;
    std::vector<TrackingArea> tracking_areas_;
    std::vector<std::string> dragged_types_;
    bool observing_ = false;
    bool accepts_mouse_moved_ = false;
    bool needs_display_ = false;
    bool deallocated_ = false;
    SuperclassHook superclass_;
};

// [main-thread] Names and creates the view with the options' logical size as its
// frame, observing key-window changes and registered for file-name drags.
std::shared_ptr<PaneweldView> create_view(const WindowOpenOptions& options);

}  // namespace paneweld
