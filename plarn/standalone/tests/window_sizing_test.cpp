/*
 * Checks how WindowSizing keeps an editor, its window and the window's size hints in step, with
 * fakes in place of the editor and the window. The fixture hands it both and a shared atomic
 * through which the editor asks for a size. Sizes flow either way: a frame or a resize event
 * brings the window's size to the editor, and a request, or an editor that keeps another size,
 * brings one back to the window. The fakes record the calls, so the tests compare counts as well
 * as sizes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plarn/standalone/window_sizing.hpp"

namespace plarn::standalone {
namespace {

// An editor whose answers the test sets and whose set_size calls it records.
class FakeEditor final : public Editor {
public:
    EditorSize current{1521, 975};
    bool resizable = true;
    bool zoom = false;
    EditorSize min{761, 338};
    EditorSize max{3042, 1350};
    std::optional<AspectRatio> aspect = AspectRatio{1521, 975};
    // set_size answers this; an editor that snaps keeps `snap` instead of the asked size.
    bool accept = true;
    std::optional<EditorSize> snap;
    std::vector<EditorSize> set_sizes;
    // Counts min_size calls, which stand for a round of questions about the limits.
    int limit_queries = 0;

    EditorSize size() override { return current; }
    void open(NativeParentView, PluginContext) override {}
    void close() override {}
    void idle() override {}
    // Records the request before deciding on it, so refused calls count too. A refusal leaves
    // current as it was; an acceptance stores the asked size or, when set, snap.
    bool set_size(std::uint32_t width, std::uint32_t height) override {
        set_sizes.push_back({width, height});
        if (accept) current = snap.value_or(EditorSize{width, height});
        return accept;
    }
    bool can_resize() override { return resizable; }
    bool allows_zoom() override { return zoom; }
    EditorSize min_size() override {
        ++limit_queries;
        return min;
    }
    EditorSize max_size() override { return max; }
    std::optional<EditorSize> size_increment() override { return std::nullopt; }
    std::optional<AspectRatio> aspect_ratio() override { return aspect; }
    bool prefers_pow2() override { return false; }
    void set_scale_factor(double) override {}
    void set_uses_system_scale(bool) override {}
    void state_changed() override {}
    std::optional<EditorImage> screenshot() override { return std::nullopt; }
};

// A window without a window manager: it takes every size it is given.
class FakePort final : public WindowPort {
public:
    // The editor area without the strip, unlike the hints, which include it. An empty optional
    // stands for a window that is gone.
    std::optional<std::pair<double, double>> content{{1521.0, 975.0}};
    std::vector<EditorSize> resizes;
    std::vector<SizeHints> hints;
    std::optional<ChildFrame> child = ChildFrame{};
    int child_moves = 0;

    std::optional<std::pair<double, double>> content_size() override { return content; }
    void resize(EditorSize size) override {
        resizes.push_back(size);
        content = {static_cast<double>(size.width), static_cast<double>(size.height)};
    }
    void set_size_hints(const SizeHints& h) override { hints.push_back(h); }
    std::optional<ChildFrame> child_frame() override { return child; }
    void set_child_frame(const ChildFrame& frame) override {
        child = frame;
        ++child_moves;
    }
};

constexpr std::uint32_t kStrip = 20;

class Sizing : public ::testing::Test {
protected:
    // Building anew drops any earlier WindowSizing. setup() sends the first size hints, so
    // port.hints gains one entry here, and the limits it should carry have to be set on the editor
    // before the call.
    WindowSizing& make(WindowMetrics metrics = {1.0, kStrip}) {
        sizing.emplace(editor, pending, metrics);
        sizing->setup(port);
        return *sizing;
    }

    FakeEditor editor;
    FakePort port;
    // A packed size, with 0 for no request. The tests write it where an editor's request would
    // arrive, and the frame sets it back to 0.
    std::shared_ptr<std::atomic<std::uint64_t>> pending = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<WindowSizing> sizing;
};

TEST_F(Sizing, HintsCarryTheLimitsWithTheStripAndTheRatioOfTheEditorAreaAlone) {
    struct Case {
        const char* what;
        EditorSize min;
        EditorSize max;
        std::optional<AspectRatio> aspect;
        bool zoom;
        double scale;
        SizeHints hints;
    };
    // The strip is added after scaling and isn't scaled itself: at 1.5, 761 x 339 becomes 1141.5 x
    // 508.5, rounds to 1142 x 509 and ends as 1142 x 529. The base size of 0 x 20 keeps the strip
    // out of the ratio. Increments are given only when there is no usable ratio, and the last flag
    // follows allows_zoom.
    const Case table[] = {
        {"the product's editor", {761, 338}, {3042, 1350}, AspectRatio{1521, 975}, false, 1.0,
         SizeHints{{761, 358}, {3042, 1370}, {0, 20}, AspectRatio{1521, 975}, std::nullopt, false}},
        {"no ratio: increments of one", {761, 338}, {3042, 1350}, std::nullopt, true, 1.0,
         SizeHints{{761, 358}, {3042, 1370}, {0, 20}, std::nullopt, EditorSize{1, 1}, true}},
        {"a ratio with a zero is none", {761, 338}, {3042, 1350}, AspectRatio{0, 975}, false, 1.0,
         SizeHints{{761, 358}, {3042, 1370}, {0, 20}, std::nullopt, EditorSize{1, 1}, false}},
        {"a zero minimum is one", {0, 0}, {100, 100}, std::nullopt, true, 1.0,
         SizeHints{{1, 21}, {100, 120}, {0, 20}, std::nullopt, EditorSize{1, 1}, true}},
        {"pixels at scale 1.5, halves away from zero", {761, 339}, {3042, 1350}, std::nullopt, false, 1.5,
         SizeHints{{1142, 529}, {4563, 2045}, {0, 20}, std::nullopt, EditorSize{1, 1}, false}},
        {"a maximum below the minimum is raised to it", {800, 600}, {400, 300}, std::nullopt, false, 1.0,
         SizeHints{{800, 620}, {800, 620}, {0, 20}, std::nullopt, EditorSize{1, 1}, false}},
    };
    for (const Case& c : table) {
        editor.min = c.min;
        editor.max = c.max;
        editor.aspect = c.aspect;
        editor.zoom = c.zoom;
        port.hints.clear();
        make({c.scale, kStrip});
        ASSERT_EQ(port.hints.size(), 1u) << c.what;
        EXPECT_EQ(port.hints[0], c.hints) << c.what;
    }
}

TEST(WindowPixels, TheStripComesOnTopOfTheScaledEditorArea) {
    struct Case {
        EditorSize logical;
        WindowMetrics metrics;
        EditorSize pixels;
    };
    const Case table[] = {
        {{1521, 975}, {1.0, 20}, {1521, 995}},
        {{761, 338}, {1.5, 30}, {1142, 537}},
        {{761, 339}, {1.25, 0}, {951, 424}},  // 951.25 and 423.75
    };
    for (const Case& c : table) {
        EXPECT_EQ(window::window_pixels(c.logical, c.metrics), c.pixels);
        // The way back takes the strip off and then divides by the scale: (537 - 30) / 1.5 = 338,
        // while 1142 / 1.5 = 761.33 rounds to 761. Rounding to whole pixels must not lose the
        // logical size.
        const auto back = window::content_of_client(c.pixels, c.metrics);
        EXPECT_EQ(window::round_to_u32(back.first), c.logical.width);
        EXPECT_EQ(window::round_to_u32(back.second), c.logical.height);
    }
    // A client area no taller than the strip has no editor area.
    EXPECT_EQ(window::content_of_client({800, 20}, {1.0, 20}), (std::pair<double, double>{800.0, 0.0}));
    // 10 - 20 has to stop at 0.0, not turn negative or wrap around as an unsigned number.
    EXPECT_EQ(window::content_of_client({800, 10}, {1.0, 20}), (std::pair<double, double>{800.0, 0.0}));
}

TEST_F(Sizing, AnEditorThatCannotResizeFixesTheWindowAndIsNeverAskedAgain) {
    editor.resizable = false;
    editor.current = {640, 480};
    make();
    ASSERT_EQ(port.hints.size(), 1u);
    // Equal limits fix the size: 640 x 480 plus the strip of 20 is 640 x 500 both ways.
    EXPECT_EQ(port.hints[0].min, (EditorSize{640, 500}));
    EXPECT_EQ(port.hints[0].max, (EditorSize{640, 500}));
    EXPECT_FALSE(port.hints[0].maximizable);
    // Taken after setup, so only questions asked by the later frame and the direct call would
    // show.
    const int queries = editor.limit_queries;
    port.content = {640.0, 480.0};
    sizing->on_frame(port);
    sizing->apply_content_size_limits(&port);
    EXPECT_EQ(editor.limit_queries, queries);
    EXPECT_EQ(port.child_moves, 0);  // never re-centred
    EXPECT_EQ(port.hints.size(), 1u);
}

TEST_F(Sizing, WithoutAWindowManagerTheFrameClampsTheWindowIntoTheLimits) {
    editor.current = {1000, 500};
    port.content = {1000.0, 500.0};
    make();
    struct Case {
        std::pair<double, double> content;
        EditorSize after;
        bool resized;
    };
    // Width and height are clamped separately and the ratio is left alone: 5000 x 1000.4 becomes
    // 3042 x 1000. 1200.5 rounds to 1201 for the editor, but the window is within the limits and
    // so isn't resized.
    const Case table[] = {
        {{1000.0, 500.0}, {1000, 500}, false},
        {{700.0, 300.0}, {761, 338}, true},
        {{5000.0, 1000.4}, {3042, 1000}, true},
        {{1200.5, 600.0}, {1201, 600}, false},  // the rectangle's own rounding is no resize
    };
    for (const Case& c : table) {
        port.content = c.content;
        port.resizes.clear();
        sizing->on_frame(port);
        EXPECT_EQ(sizing->last_size(), c.after);
        EXPECT_EQ(!port.resizes.empty(), c.resized) << c.after.width << " x " << c.after.height;
        if (c.resized) {
            EXPECT_EQ(port.resizes.back(), c.after);
        }
        EXPECT_EQ(editor.current, c.after);  // told each new size
    }
    // The hints a window manager would enforce say the same, strip included.
    EXPECT_EQ(port.hints[0].min, (EditorSize{761, 338 + kStrip}));

    // A vanished window, or an empty rectangle, stops the frame.
    const auto calls = editor.set_sizes.size();
    port.content.reset();
    sizing->on_frame(port);
    port.content = {0.0, 500.0};
    sizing->on_frame(port);
    // Neither the missing window nor the zero width may reach the editor as a size.
    EXPECT_EQ(editor.set_sizes.size(), calls);
}

TEST_F(Sizing, AResizeRequestFromTheEditorIsAppliedOnTheNextFrameOnce) {
    make();
    sizing->on_frame(port);
    const auto calls = editor.set_sizes.size();
    // The frame takes the request, resizes window and editor once and clears the atomic. Sending
    // the same size again changes nothing, because both already have it.
    pending->store(WindowSizing::pack({800, 600}));
    sizing->on_frame(port);
    EXPECT_EQ(port.resizes, (std::vector<EditorSize>{{800, 600}}));
    EXPECT_EQ(sizing->last_size(), (EditorSize{800, 600}));
    ASSERT_EQ(editor.set_sizes.size(), calls + 1);
    EXPECT_EQ(editor.set_sizes.back(), (EditorSize{800, 600}));
    EXPECT_EQ(pending->load(), 0u);

    pending->store(WindowSizing::pack({800, 600}));
    sizing->on_frame(port);
    EXPECT_EQ(port.resizes.size(), 1u);
    EXPECT_EQ(editor.set_sizes.size(), calls + 1);

    pending->store(WindowSizing::pack({0, 600}));  // a size of 0 is never passed on
    sizing->on_frame(port);
    EXPECT_EQ(port.resizes.size(), 1u);
}

TEST_F(Sizing, ResizeEventsAreLogicalAndNeverCaptured) {
    make({2.0, kStrip});
    // The event's size is divided by its scale: 2000 / 2 = 1000 and 1001 / 2 = 500.5, which gives
    // 501. The strip isn't taken off here.
    EXPECT_EQ(sizing->on_resize(port, 2000.0, 1001.0, 2.0), EventStatus::Ignored);
    EXPECT_EQ(sizing->last_size(), (EditorSize{1000, 501}));  // 500.5 rounds away from zero
    EXPECT_EQ(editor.set_sizes.back(), (EditorSize{1000, 501}));
    const auto calls = editor.set_sizes.size();
    EXPECT_EQ(sizing->on_resize(port, 2000.0, 1001.0, 2.0), EventStatus::Ignored);  // unchanged
    EXPECT_EQ(sizing->on_resize(port, 0.0, 1001.0, 2.0), EventStatus::Ignored);
    EXPECT_EQ(sizing->on_resize(port, 1200.0, 700.0, 0.0), EventStatus::Ignored);  // no scale: as they are
    // Of the last three events only the final one is a change: the first repeats the size, the
    // second has no width, and the third, with scale 0, is taken undivided as 1200 x 700.
    EXPECT_EQ(editor.set_sizes.size(), calls + 1);
    EXPECT_EQ(sizing->last_size(), (EditorSize{1200, 700}));
}

TEST_F(Sizing, AnEditorThatKeepsAnotherSizeHasTheWindowFollowIt) {
    make();
    editor.snap = EditorSize{1200, 769};
    // The window offers 1210 x 780 and the editor keeps 1200 x 769. The size the editor ends up
    // with wins, so the window is resized to it.
    sizing->on_resize(port, 1210.0, 780.0, 1.0);
    EXPECT_EQ(sizing->last_size(), (EditorSize{1200, 769}));
    EXPECT_EQ(port.resizes, (std::vector<EditorSize>{{1200, 769}}));
}

TEST_F(Sizing, NewEditorLimitsReachTheWindowOnlyWhenTheyChange) {
    make();
    sizing->on_frame(port);
    EXPECT_EQ(port.hints.size(), 1u);
    editor.aspect = AspectRatio{1521, 675};
    editor.max = {3042, 1350};
    // The frame compares the editor's present limits with the remembered ones, so the changed
    // ratio leads to new hints and the unchanged frame after it does not.
    sizing->on_frame(port);
    ASSERT_EQ(port.hints.size(), 2u);
    EXPECT_EQ(port.hints[1].aspect, (AspectRatio{1521, 675}));
    EXPECT_EQ(sizing->limits().aspect, (AspectRatio{1521, 675}));
    sizing->on_frame(port);
    EXPECT_EQ(port.hints.size(), 2u);

    // Without a window the limits are remembered, not applied.
    editor.min = {500, 300};
    sizing->apply_content_size_limits(nullptr);
    EXPECT_EQ(sizing->limits().min, (EditorSize{500, 300}));
    EXPECT_EQ(port.hints.size(), 2u);
}

TEST_F(Sizing, TheEditorsChildIsCentredAndMovedOnlyWhenItMoves) {
    struct Case {
        EditorSize child;
        EditorSize container;
        ChildFrame frame;
    };
    // The offset is half the spare room: (1000 - 200) / 2 = 400 and (1000 - 201) / 2 = 399.5,
    // unrounded. A child wider than its container starts at 0.0 and keeps its width of 1200.
    const Case table[] = {
        {{200, 100}, {1000, 500}, {400.0, 200.0, 200, 100}},
        {{1200, 100}, {1000, 500}, {0.0, 200.0, 1200, 100}},
        {{201, 100}, {1000, 500}, {399.5, 200.0, 201, 100}},
    };
    for (const Case& c : table) {
        window::layout_child_centered(port, c.child, c.container);
        EXPECT_EQ(port.child, c.frame);
    }
    const int moves = port.child_moves;
    window::layout_child_centered(port, table[2].child, table[2].container);
    EXPECT_EQ(port.child_moves, moves);
    port.child.reset();  // no child window yet: nothing to do
    window::layout_child_centered(port, {200, 100}, {1000, 500});
    EXPECT_FALSE(port.child.has_value());

    // Through the frame: an editor that refused its size is centred as the area.
    port.child = ChildFrame{};
    editor.current = {1000, 500};
    port.content = {1000.0, 500.0};
    make();
    // The editor refuses 1400 x 800 and stays at 1000 x 500, yet its child gets the whole area at
    // 0, 0: what counts for the child is the area's size, not the one the editor reports.
    editor.accept = false;
    port.content = {1400.0, 800.0};
    sizing->on_frame(port);
    EXPECT_FALSE(sizing->editor_accepted());
    EXPECT_EQ(port.child, (ChildFrame{0.0, 0.0, 1400, 800}));
}

}  // namespace
}  // namespace plarn::standalone
