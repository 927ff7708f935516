// The view: names, its neutral answers, and the translation of each callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "paneweld/tests/recording_handler.hpp"
#include "paneweld/view.hpp"
#include "paneweld/window.hpp"

namespace paneweld {
namespace {

using testing::Recorder;
namespace mf = mac_flags;

// Defaults to a 100 by 50 window that follows the system scale. The sizes expected in the tests
// below are worked out from these numbers.
WindowOpenOptions options(double w = 100, double h = 50, WindowScalePolicy scale = WindowScalePolicy::system()) {
    return WindowOpenOptions{scale, "test", w, h};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A window over no platform at all, its view in a "window" of the given scale.
struct Fixture {
    // Opens the window, hooks the superclass calls and then moves the view into window 42, the
    // number that focus notifications have to name. Superclass calls made during this setup are
    // cleared, so tests see only their own.
    explicit Fixture(double scale = 1.0, WindowOpenOptions opts = options()) {
        handle = WindowHandle::open_with_backend(opts, {}, testing::record_into(rec));
        view = handle.state().platform.view;
        view->set_superclass_hook([this](SuperCall call, const MacKeyEvent* e) {
            supers.push_back(call);
            // Calls without a key event pass null and add no code, so super_key_codes can be
            // shorter than supers and the two do not match by index.
            if (e != nullptr) super_key_codes.push_back(e->key_code);
        });
        view->view_will_move_to_window(ViewWindowFacts{42, true, scale, true});
        supers.clear();
    }
    // The hook writes into this fixture: the view may outlive it by a little.
    ~Fixture() { view->set_superclass_hook({}); }
    // The hook holds a pointer to this fixture, so a copy's view would still write into the
    // original.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    WindowHandle handle;
    std::shared_ptr<PaneweldView> view;
    // Members are destroyed in reverse order, so this list is gone before view and handle let go
    // of the view. That is why the destructor empties the hook first: the view reports Dealloc
    // through it.
    std::vector<SuperCall> supers;
    std::vector<std::uint16_t> super_key_codes;
};

TEST(PaneweldViewNames, EachViewHasItsOwnLiveName) {
    auto a = create_view(options());
    auto b = create_view(options());
    const std::string& name = a->name();
    // The part after the prefix is a UUID in text form: 32 hex digits and 4 hyphens make 36
    // characters.
    ASSERT_EQ(name.size(), kViewClassPrefix.size() + 36);
    EXPECT_EQ(name.substr(0, kViewClassPrefix.size()), kViewClassPrefix);
    const std::string uuid = name.substr(kViewClassPrefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at these indexes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(uuid[i], '-') << uuid;
        } else {
            // The cast matters because isxdigit is undefined for negative char values. islower
            // needs none, as it runs only once the character is known to be a hex digit.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) && !std::islower(uuid[i])) << uuid;
        }
    }
    EXPECT_NE(a->name(), b->name());
    EXPECT_TRUE(contains(live_view_names(), a->name()));
    // Copied while b still exists, because the view cannot be asked for its name after the reset.
    const std::string gone = b->name();
    b.reset();  // dealloc disposes of its own name only
    EXPECT_FALSE(contains(live_view_names(), gone));
    EXPECT_TRUE(contains(live_view_names(), a->name()));

    // The count, both ends and index 16 pin the order of the selectors, so inserting one before
    // setFrameSize: means changing these lines too.
    EXPECT_EQ(kViewSelectors.size(), 34U);
    EXPECT_EQ(kViewSelectors.front(), "acceptsFirstResponder");
    EXPECT_EQ(kViewSelectors[16], "setFrameSize:");
    EXPECT_EQ(kViewSelectors.back(), "flagsChanged:");
    // What create_view prepares.
    EXPECT_TRUE(a->observes_key_notifications());
    EXPECT_EQ(a->registered_dragged_types(), std::vector<std::string>{"NSFilenamesPboardType"});
    EXPECT_EQ(a->bounds(), (Size{100, 50}));
}

// Uses a bare view from create_view with no window state behind it. The fixed answers must still
// hold, and callbacks that need a state must return neutral values.
TEST(PaneweldViewNeutral, ConstantsAndAnswersWithoutAState) {
    auto view = create_view(options());
    std::vector<SuperCall> supers;
    view->set_superclass_hook([&](SuperCall c, const MacKeyEvent*) { supers.push_back(c); });
    EXPECT_TRUE(view->accepts_first_responder());
    EXPECT_TRUE(view->is_flipped());
    EXPECT_FALSE(view->preserves_content_in_live_resize());
    EXPECT_TRUE(view->accepts_first_mouse(MouseInput{}));
    EXPECT_TRUE(view->prepare_for_drag_operation(DraggingInfo{}));
    // No state attached: nothing happens, neutral answers.
    EXPECT_FALSE(view->window_should_close());
    // Zero means that no drag operation is offered.
    EXPECT_EQ(view->dragging_entered(DraggingInfo{}), 0U);
    EXPECT_FALSE(view->perform_drag_operation(DraggingInfo{}));
    view->key_down(MacKeyEvent{mac_event_type::kKeyDown, 0, 0, "a", "a", false});
    EXPECT_TRUE(supers.empty());  // the key was not delivered, so not passed on either
    view->set_frame_size(Size{10, 10});  // the superclass still sees it
    EXPECT_EQ(supers, std::vector<SuperCall>{SuperCall::SetFrameSize});
    EXPECT_EQ(view->bounds(), (Size{10, 10}));
    // The explicit reset makes the Dealloc call visible to the next check. It also has to happen
    // before the test ends, because supers is declared after view and would be destroyed first,
    // leaving the hook with a dead reference.
    view.reset();
    EXPECT_EQ(supers.back(), SuperCall::Dealloc);
}

TEST(PaneweldViewTracking, AreasFollowTheWindow) {
    auto view = create_view(options());
    view->view_will_move_to_window(ViewWindowFacts{});
    ASSERT_EQ(view->tracking_areas().size(), 1U);
    EXPECT_EQ(view->tracking_areas()[0].options, 0x647U);
    EXPECT_TRUE(view->accepts_mouse_moved_events());
    view->view_will_move_to_window(ViewWindowFacts{});  // already has one: no second
    EXPECT_EQ(view->tracking_areas().size(), 1U);
    view->set_frame_size(Size{30, 20});
    // The update replaces the area instead of adding one: the count stays at 1 and the rectangle
    // takes the new 30 by 20 size.
    view->update_tracking_areas();
    ASSERT_EQ(view->tracking_areas().size(), 1U);
    EXPECT_EQ(view->tracking_areas()[0].rect, (Size{30, 20}));
    // nullopt stands for leaving the window, which must drop both the tracking area and the stored
    // window facts.
    view->view_will_move_to_window(std::nullopt);
    EXPECT_TRUE(view->tracking_areas().empty());
    EXPECT_FALSE(view->window().has_value());
}

TEST(PaneweldViewSize, ResizedOnlyWhenThePhysicalSizeChanges) {
    {
        // The view opens at 100 by 50 points and the window's scale is 2, so the first backing
        // change reports 200 by 100 pixels.
        Fixture f(2.0);
        f.view->view_did_change_backing_properties();  // 100x50 @2 → 200x100: new
        ASSERT_EQ(f.rec->log, std::vector<std::string>{"Resized 200x100 @2"});
        f.view->set_frame_size(Size{100.5, 50});  // half a point at scale 2: one pixel
        EXPECT_EQ(f.rec->matching("Resized"), (std::vector<std::string>{"Resized 200x100 @2", "Resized 201x100 @2"}));
        // The log shows only the physical size and the scale, so the other fields are read from
        // the event. std::get throws if the last event is of another kind.
        const auto& info = std::get<window::Resized>(std::get<WindowEvent>(f.rec->events.back())).info;
        // The logical size keeps its fraction: 100.5 points at scale 2 are exactly 201 pixels, and
        // the reciprocal of the scale is 0.5.
        EXPECT_DOUBLE_EQ(info.logical_width, 100.5);
        EXPECT_DOUBLE_EQ(info.scale_recip, 0.5);
        EXPECT_EQ(f.supers, std::vector<SuperCall>{SuperCall::SetFrameSize});
    }
    {
        Fixture f(1.0);
        // No event is sent, but the view still keeps 100.25 as its width, which matters for the
        // scale change below.
        f.view->set_frame_size(Size{100.25, 50});  // rounds back to 100: nothing
        f.view->view_did_change_backing_properties();
        EXPECT_TRUE(f.rec->log.empty());
        // Another screen's scale: same logical size, new physical size and scale.
        f.view->window_facts()->backing_scale = 2.0;
        f.view->view_did_change_backing_properties();
        // 100.25 points at scale 2 are 200.5 pixels, and the half rounds up to 201. Had the width
        // been stored as the rounded 100, this would read 200.
        EXPECT_EQ(f.rec->log, std::vector<std::string>{"Resized 201x100 @2"});
    }
    {
        // An empty view reports no scale change: its physical size stays 0 x 0.
        Fixture f(1.0, options(0, 0));
        // Zero points at any scale are zero pixels, so the changed scale alone does not cause an
        // event.
        f.view->window_facts()->backing_scale = 2.0;
        f.view->view_did_change_backing_properties();
        EXPECT_TRUE(f.rec->log.empty());
    }
}

TEST(PaneweldViewMouse, ButtonsWheelAndPositions) {
    Fixture f;
    // The same position and flags go to every button and motion callback, so the log differs only
    // by which method was called.
    const MouseInput at{{3.5, 7.0}, mf::kShift};
    f.view->mouse_moved(at);
    f.view->mouse_dragged(at);
    f.view->right_mouse_dragged(at);
    f.view->other_mouse_dragged(at);
    f.view->mouse_down(at);
    f.view->mouse_up(at);
    f.view->right_mouse_down(at);
    f.view->right_mouse_up(at);
    f.view->other_mouse_down(at);  // a fourth or fifth button as well: Middle
    f.view->other_mouse_up(at);
    f.view->mouse_entered(at);
    f.view->mouse_exited(at);
    // The third field selects the unit: true gives Pixels and false gives Lines. The deltas pass
    // through with their signs unchanged.
    f.view->scroll_wheel(ScrollInput{-1.5, 2.25, true, 0});
    f.view->scroll_wheel(ScrollInput{0, -1, false, 0});
    const std::vector<std::string> want = {
        "CursorMoved 3.5,7", "CursorMoved 3.5,7", "CursorMoved 3.5,7", "CursorMoved 3.5,7",
        "ButtonPressed Left", "ButtonReleased Left", "ButtonPressed Right", "ButtonReleased Right",
        "ButtonPressed Middle", "ButtonReleased Middle", "CursorEntered", "CursorLeft",
        "WheelScrolled Pixels -1.5,2.25", "WheelScrolled Lines 0,-1"};
    EXPECT_EQ(f.rec->log, want);
    // The log leaves modifiers out, so they are checked on the recorded event itself.
    const auto& moved = std::get<mouse::CursorMoved>(std::get<MouseEvent>(f.rec->events[0]));
    EXPECT_EQ(moved.modifiers.bits(), Modifiers::kShift);
    EXPECT_TRUE(f.supers.empty());  // mouse methods never pass events on
}

TEST(PaneweldViewDrag, OperationsFollowTheHandlersAnswer) {
    Fixture f;
    // The drag input built here carries a position and items but no flags, so the event's
    // modifiers come from this stored value. Option shows up as Alt below.
    f.handle.state().last_modifier_flags = mf::kOption;
    DraggingInfo text{{10, 20}, std::nullopt};  // a drag of text: no file list
    EventStatus answer = EventStatus::ignored();
    // The hook captures answer by reference, so assigning to it changes the reply to the next
    // event without installing a new hook.
    f.rec->on_event = [&](Window&, const Event&) { return answer; };
    EXPECT_EQ(f.view->dragging_entered(text), 0U);
    EXPECT_FALSE(f.view->perform_drag_operation(text));
    const auto& entered = std::get<mouse::DragEntered>(std::get<MouseEvent>(f.rec->events[0]));
    EXPECT_EQ(entered.data.kind, DropData::Kind::None);
    EXPECT_EQ(entered.position, (Point{10, 20}));  // as given, not converted
    EXPECT_EQ(entered.modifiers.bits(), Modifiers::kAlt);

    // Only an accepted drop yields an operation. Captured gives 0 just as Ignored does, so a
    // handler that merely captures the event does not take the drop.
    const struct {
        EventStatus status;
        std::uint64_t op;
    } table[] = {{EventStatus::captured(), 0}, {EventStatus::ignored(), 0},
                 {EventStatus::accept_drop(DropEffect::Copy), 1}, {EventStatus::accept_drop(DropEffect::Move), 16},
                 {EventStatus::accept_drop(DropEffect::Link), 2}, {EventStatus::accept_drop(DropEffect::Generic), 4}};
    // The middle item has no usable path and must be skipped, which leaves two files in their
    // original order. The space in the first path must survive as it is.
    DraggingInfo files{{1, 2}, std::vector<PasteboardItem>{{true, "/tmp/a b.wav"}, {false, ""}, {true, "/tmp/c"}}};
    for (const auto& row : table) {
        answer = row.status;
        EXPECT_EQ(f.view->dragging_entered(files), row.op);
        EXPECT_EQ(f.view->dragging_updated(files), row.op);
        // Performing the drop answers yes or no, and any accepted effect counts as yes.
        EXPECT_EQ(f.view->perform_drag_operation(files), row.status.kind == EventStatus::Kind::AcceptDrop);
    }
    const auto& dropped = std::get<mouse::DragDropped>(std::get<MouseEvent>(f.rec->events.back()));
    EXPECT_EQ(dropped.data.files, (std::vector<std::string>{"/tmp/a b.wav", "/tmp/c"}));
    // A drag can leave without dragging info, so null must be accepted and still produce DragLeft.
    f.view->dragging_exited(nullptr);
    EXPECT_EQ(f.rec->log.back(), "DragLeft");
    EXPECT_EQ(get_drop_data(nullptr).kind, DropData::Kind::None);
}

TEST(PaneweldViewKeys, IgnoredKeysGoToTheSuperclass) {
    Fixture f;
    EventStatus answer = EventStatus::ignored();
    // The reply decides the route: an ignored key goes on to the superclass and a captured one
    // stops at the handler.
    f.rec->on_event = [&](Window&, const Event&) { return answer; };
    f.view->key_down(MacKeyEvent{mac_event_type::kKeyDown, 0x00, 0, "a", "a", false});
    f.view->key_up(MacKeyEvent{mac_event_type::kKeyUp, 0x01, 0, "s", "s", false});
    f.view->flags_changed(MacKeyEvent{mac_event_type::kFlagsChanged, 0x38, mf::kShift | 2, "", "", false});
    EXPECT_EQ(f.supers, (std::vector<SuperCall>{SuperCall::KeyDown, SuperCall::KeyUp, SuperCall::FlagsChanged}));
    EXPECT_EQ(f.super_key_codes, (std::vector<std::uint16_t>{0x00, 0x01, 0x38}));
    // The raw flags are stored, including the low bit that is no modifier, because the next
    // flags-changed event is compared with them.
    EXPECT_EQ(f.handle.state().last_modifier_flags, mf::kShift | 2);
    answer = EventStatus::captured();
    f.view->key_down(MacKeyEvent{mac_event_type::kKeyDown, 0x00, 0, "a", "a", false});
    // Still the three calls from before, so the captured key was not passed on.
    EXPECT_EQ(f.supers.size(), 3U);
    // A flags-changed event of a non-modifier key: not delivered, not passed on.
    answer = EventStatus::ignored();
    // The reply is back to Ignored, so a missing superclass call cannot be put down to the handler
    // capturing the event. The count taken here shows that nothing was delivered at all.
    const std::size_t delivered = f.rec->events.size();
    f.view->flags_changed(MacKeyEvent{mac_event_type::kFlagsChanged, 0x3F, 0, "", "", false});
    EXPECT_EQ(f.rec->events.size(), delivered);
    EXPECT_EQ(f.supers.size(), 3U);
}

TEST(PaneweldViewFocus, NotificationsAndFirstResponder) {
    Fixture f;
    // The fields say whether the sender is a window, which window it is and whether it became key.
    // Only the first two of these four calls name window 42 as a window, so only they are logged.
    f.view->handle_notification(KeyWindowNotification{true, 42, true});
    f.view->handle_notification(KeyWindowNotification{true, 42, false});
    f.view->handle_notification(KeyWindowNotification{true, 7, true});    // another window
    f.view->handle_notification(KeyWindowNotification{false, 42, true});  // not a window
    EXPECT_EQ(f.rec->log, (std::vector<std::string>{"Focused", "Unfocused"}));
    f.rec->log.clear();
    EXPECT_TRUE(f.view->become_first_responder());  // the window is not key now
    // Resigning reports Unfocused even though the window is not key, while becoming first
    // responder reports Focused only when it is. Both return true either way.
    EXPECT_TRUE(f.view->resign_first_responder());
    f.view->window_facts()->is_key = true;
    EXPECT_TRUE(f.view->become_first_responder());
    EXPECT_EQ(f.rec->log, (std::vector<std::string>{"Unfocused", "Focused"}));
    // Not the first responder: notifications are not for this view.
    f.rec->log.clear();
    // The window and its number still match, so the first responder check alone holds this
    // notification back.
    f.view->window_facts()->first_responder_is_view = false;
    f.view->handle_notification(KeyWindowNotification{true, 42, true});
    EXPECT_TRUE(f.rec->log.empty());
}

TEST(PaneweldViewClose, WindowShouldCloseSendsWillCloseAndCloses) {
    Fixture f;
    // The answer is false even though the window does close: the view closes it itself during the
    // call and does not leave that to the caller.
    EXPECT_FALSE(f.view->window_should_close());
    EXPECT_EQ(f.rec->log, std::vector<std::string>{"WillClose"});
    EXPECT_FALSE(f.handle.window().is_open());
    // Closing detaches the state from the view. The second call below therefore takes the same
    // neutral path as a view that never had one.
    EXPECT_EQ(f.view->paneweld_state, nullptr);
    EXPECT_FALSE(f.view->observes_key_notifications());
    EXPECT_TRUE(f.view->tracking_areas().empty());
    EXPECT_FALSE(f.view->window_should_close());  // a second close does nothing
    EXPECT_EQ(f.rec->log.size(), 1U);
}

}  // namespace
}  // namespace paneweld
