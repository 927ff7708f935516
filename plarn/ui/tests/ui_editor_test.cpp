// The generic editor and its frame loop over a fake window, renderer, host and clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plarn/core/log.hpp"
#include "plarn/gui/x_scale.hpp"
#include "plarn/ui/tests/editor_fakes.hpp"

namespace plarn::ui {
namespace {

using namespace std::chrono_literals;
using test::Rig;
namespace pw = paneweld;

// Takes an editor through opening, resizing, painting, device loss and input without a display: a
// test sends a window event or changes a value, ticks the loop, then reads what the fakes
// recorded. One tick is 15 ms of the loop's own clock, so tick counts are exact times, and
// tick(30), or 450 ms, outlasts the 300 ms in which a resize holds painting back. Input is
// translated when it arrives and waits in a queue until the next tick, so translation tests look
// at the queue before ticking. Size requests travel through one 64-bit cell, width in the upper
// half and height in the lower, which opening resets to zero. The fixture fixes the display scale
// at 1.0 and clears that source again.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::set_display_scale_source([] { return std::optional<double>(1.0); });
    }
    void TearDown() override { gui::set_display_scale_source({}); }
};

pw::Event resized(std::uint32_t pw_, std::uint32_t ph, double scale = 1.0) {
    pw::WindowInfo info;
    info.physical_width = pw_;
    info.physical_height = ph;
    info.scale = scale;
    info.scale_recip = 1.0 / scale;
    // Logical sizes are left unrounded: 500 by 301 pixels at scale 1.5 become about 333.33 by
    // 200.67 points. Rounding is left to the code under test.
    info.logical_width = pw_ / scale;
    info.logical_height = ph / scale;
    return pw::WindowEvent{pw::window::Resized{info}};
}

// ---- slots ----------------------------------------------------------------------------

TEST_F(EditorTest, ANewEditorAnswersItsDefaults) {
    Rig rig(640, 480);
    auto& e = *rig.editor;
    EXPECT_EQ(e.size(), (EditorSize{640, 480}));
    EXPECT_EQ(e.min_size(), (EditorSize{1, 1}));
    // The default limits span the whole range of nonzero 32-bit sides, so they restrict nothing.
    EXPECT_EQ(e.max_size(), (EditorSize{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(e.size_increment(), std::nullopt);
    EXPECT_EQ(e.aspect_ratio(), std::nullopt);
    EXPECT_FALSE(e.can_resize());
    EXPECT_FALSE(e.allows_zoom());
    EXPECT_FALSE(e.prefers_pow2());
    // The width is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(e.core().size_cell(), (std::uint64_t{640} << 32) | 480);
    // These calls come before any open, so they must cope without a window.
    e.idle();
    e.set_uses_system_scale(true);
    e.close();  // nothing open: nothing happens
    EXPECT_FALSE(e.core().is_open());
}

TEST_F(EditorTest, SetSizeNeedsTwoNonZeroSides) {
    struct Case {
        std::uint32_t w, h;
        bool accepted;
    };
    // One zero side refuses the whole pair: neither the reported size nor the cell takes the good
    // side.
    for (const Case c : {Case{0, 300, false}, Case{300, 0, false}, Case{0, 0, false}, Case{800, 400, true}}) {
        Rig rig(640, 480);
        EXPECT_EQ(rig.editor->set_size(c.w, c.h), c.accepted) << c.w << "x" << c.h;
        const EditorSize expect = c.accepted ? EditorSize{c.w, c.h} : EditorSize{640, 480};
        EXPECT_EQ(rig.editor->size(), expect);
        EXPECT_EQ(rig.editor->core().size_cell(), (std::uint64_t{expect.width} << 32) | expect.height);
    }
}

TEST_F(EditorTest, BuildersSetWhatTheSlotsAnswer) {
    Rig rig;
    // The body may be null here because the editor is never opened and so never runs a pass.
    UiEditor<test::FakeParams> e = UiEditor<test::FakeParams>(rig.params, 900, 500, nullptr)
                                       .with_theme(default_theme())
                                       .with_resizable()
                                       .with_min_size(761, 338)
                                       .with_max_size(3042, 3150);
    EXPECT_TRUE(e.can_resize());
    EXPECT_EQ(e.min_size(), (EditorSize{761, 338}));
    EXPECT_EQ(e.max_size(), (EditorSize{3042, 3150}));
    EXPECT_EQ(e.params(), rig.params);
}

TEST_F(EditorTest, OpeningBuildsTheWindowAndClearsTheCell) {
    Rig rig(400, 300);
    rig.open();
    ASSERT_TRUE(rig.editor->core().is_open());
    EXPECT_EQ(rig.body->opened, 1);
    EXPECT_EQ(rig.last_options->title, "plarn-ui");
    EXPECT_EQ(rig.last_options->width, 400.0);
    EXPECT_EQ(rig.last_options->height, 300.0);
    // The window was built at the requested size, so no request is left over for the ticks to
    // apply.
    EXPECT_EQ(rig.editor->core().size_cell(), 0U);
    ASSERT_EQ(rig.render->sizes_made.size(), 1U);
    EXPECT_EQ(rig.render->sizes_made[0], (EditorSize{400, 300}));
    rig.tick();
    EXPECT_EQ(rig.render->renders, 1);  // redraw needed starts set
    // Zero means the frame that was begun has also been ended.
    EXPECT_EQ(rig.render->frames_open, 0);
}

TEST_F(EditorTest, AFixedSizeEditorFitsEveryWindowSizeToItsOwn) {
    Rig rig(400, 300);
    rig.open();
    rig.tick();
    // Without with_resizable the editor's own size is the one size that fits, so 200 by 100 is
    // answered with 400 by 300, both towards the host and in the cell.
    rig.send(resized(200, 100));
    rig.tick();
    ASSERT_EQ(rig.host->resize_requests.size(), 1U);
    EXPECT_EQ(rig.host->resize_requests[0], (EditorSize{400, 300}));
    EXPECT_EQ(rig.editor->core().size_cell(), (std::uint64_t{400} << 32) | 300);
}

TEST_F(EditorTest, StateChangedReachesTheBodyOnceAContextIsStored) {
    Rig rig;
    rig.editor->state_changed();
    // Before the first open there is no context to pass on, so the call is dropped and not kept
    // for later.
    EXPECT_EQ(rig.body->state_changed, 0);
    rig.open();
    rig.editor->state_changed();
    EXPECT_EQ(rig.body->state_changed, 1);
    rig.editor->close();
    // The stored context survives closing, so the body still hears of changes without a window.
    rig.editor->state_changed();
    EXPECT_EQ(rig.body->state_changed, 2);
}

TEST_F(EditorTest, ABadScaleIsRefusedWithAWarningAndAGoodOneReachesTheWindow) {
    Rig rig;
    rig.open();
    const double before = rig.editor->core().scale();
    {
        // The log target tells which layer refused the value: the editor's own check warns, and
        // the window layer stays silent because the value is stopped before it.
        log::ScopedCapture capture;
        rig.editor->set_scale_factor(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(capture.count("plarn_gui::platform"), 1U);
        rig.editor->set_scale_factor(-1.0);
        EXPECT_EQ(capture.count("plarn_gui::platform"), 2U);
        EXPECT_EQ(capture.count("paneweld"), 0U);  // the window never saw them
    }
    EXPECT_EQ(rig.editor->core().scale(), before);
    // Neither refused value left a trace in the window, so the single entry expected below can
    // come only from the good scale.
    EXPECT_TRUE(rig.window().backing_scales.empty());

    rig.editor->set_scale_factor(2.0);
    ASSERT_EQ(rig.window().backing_scales, std::vector<double>{2.0});
    EXPECT_EQ(rig.state().window_info.scale, 2.0);
    // The view's next report carries the host's scale, not its own.
    rig.tick(30);
    EXPECT_EQ(rig.editor->core().scale(), 2.0);
    ASSERT_FALSE(rig.render->resizes.empty());
    // 800 by 600 pixels at scale 2 are the 400 by 300 points the editor had before: the host's
    // scale changes the pixels, not the logical size.
    EXPECT_EQ(rig.render->resizes.back(), (EditorSize{800, 600}));
    EXPECT_EQ(rig.render->pixels_per_point.back(), 2.0f);
}

TEST_F(EditorTest, OpenWhileOpenClosesTheEarlierWindow) {
    Rig rig;
    rig.open();
    // Holds on to the first window's record, as the next open puts another one at the back.
    auto first = rig.windows.back();
    rig.open();
    EXPECT_TRUE(first->closed);
    EXPECT_FALSE(rig.windows.back()->closed);
    EXPECT_EQ(rig.body->opened, 2);
    rig.tick(2);
    // One renderer for each open, and the extra ticks bring no further one.
    EXPECT_EQ(rig.render->made, 2);
    rig.editor->close();
    EXPECT_TRUE(rig.windows.back()->closed);
    rig.editor->close();
    rig.open();  // close, then open again
    EXPECT_TRUE(rig.editor->core().is_open());
    rig.tick();
    EXPECT_EQ(rig.render->made, 3);
}

TEST_F(EditorTest, DroppingTheEditorClosesItsWindow) {
    Rig rig;
    rig.open();
    // A copy of the handle, so the record can still be read once the editor is gone.
    auto log = rig.windows.back();
    rig.editor.reset();
    EXPECT_TRUE(log->closed);
    rig.tick(3);  // the timer is gone with the window
}

TEST_F(EditorTest, AWindowClosedUnderTheEditorLeavesItHarmless) {
    Rig rig;
    rig.open();
    rig.tick();
    const int renders = rig.render->renders;
    rig.state().close();  // as the back end does when the host destroys the parent
    // The editor object is still alive here, but its loop must neither paint nor touch the closed
    // window.
    rig.tick(5);
    EXPECT_EQ(rig.render->renders, renders);
    // Closing after the window has gone, closing twice and then destroying must all be harmless,
    // since the host may do them in any of these orders.
    rig.editor->close();
    rig.editor->close();
    rig.editor.reset();
}

// ---- the deferred resize ----------------------------------------------------------------

TEST_F(EditorTest, ARequestIsAppliedOnceItHoldsStillOrAfter250Ms) {
    struct Case {
        const char* name;
        bool keeps_changing;
        int applied_on_tick;  // counted from the first tick that saw a request
    };
    // A still request is seen on tick 1, found unchanged on tick 2 and applied there. One that
    // changes each time restarts that wait, so the time limit decides: tick 1 is time 0, tick 17
    // is 240 ms and tick 18 is 255 ms, the first past 250.
    for (const Case c : {Case{"held still", false, 2}, Case{"changing every tick", true, 18}}) {
        Rig rig(400, 300);
        rig.make_resizable();
        rig.open();
        rig.tick(30);  // opening settles
        // Opening may have resized the window itself, so only growth beyond this count is taken as
        // the request being applied.
        const std::size_t resizes_before = rig.window().resizes.size();
        int applied = 0;
        // Stops at the first resize. If none comes within 40 ticks, applied stays 0 and matches
        // neither case.
        for (int k = 1; k <= 40 && applied == 0; ++k) {
            const std::uint32_t w = c.keeps_changing ? 500 + static_cast<std::uint32_t>(k) : 500;
            if (k == 1 || c.keeps_changing) rig.editor->set_size(w, 350);
            rig.tick();
            if (rig.window().resizes.size() > resizes_before) applied = k;
        }
        EXPECT_EQ(applied, c.applied_on_tick) << c.name;
        // Only the height is compared, because the width in the changing case depends on the tick
        // that was applied.
        EXPECT_EQ(rig.handler().current_size().height, 350U) << c.name;
    }
}

TEST_F(EditorTest, NothingIsPaintedWhileAResizeSettles) {
    Rig rig(400, 300);
    rig.make_resizable();
    rig.open();
    rig.tick(30);
    rig.editor->set_size(500, 350);
    rig.tick(2);  // applied on the second tick
    const auto applied_at = rig.loop.now();
    // The handler and the surface take the new size at once; it is only the painting that waits.
    ASSERT_EQ(rig.handler().current_size(), (EditorSize{500, 350}));
    ASSERT_FALSE(rig.render->resizes.empty());
    EXPECT_EQ(rig.render->resizes.back(), (EditorSize{500, 350}));
    const int renders = rig.render->renders;
    // The condition looks one tick ahead, so the loop runs the ticks at 15, 30 and so on up to 285
    // ms. The tick after the loop falls on 300 ms exactly, and that one paints.
    while (rig.loop.now() + 15ms - applied_at < 300ms) {
        rig.tick();
        EXPECT_EQ(rig.render->renders, renders);
    }
    rig.tick();  // the first tick past the settle paints: redraw needed is set
    EXPECT_EQ(rig.render->renders, renders + 1);
    rig.tick(3);
    EXPECT_EQ(rig.render->renders, renders + 1);  // and nothing changed since
}

TEST_F(EditorTest, OneHostRequestPerMismatch) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // physical, scale 1
        std::vector<EditorSize> requests;
    };
    // Each side is clamped on its own: 2000 by 200 becomes 1000 by 200. After one request, further
    // bad sizes add none, even when they fail in the other direction, until a size that fits comes
    // in between and the next mismatch is asked for again.
    const std::vector<Case> cases = {
        {"too small twice", {{100, 100}, {120, 90}}, {{200, 150}}},
        {"too small, fits, too big", {{100, 100}, {300, 200}, {2000, 200}}, {{200, 150}, {1000, 200}}},
        {"fits", {{300, 200}}, {}},
        {"too big then too small", {{5000, 5000}, {10, 10}}, {{1000, 800}}},
    };
    for (const Case& c : cases) {
        Rig rig(400, 300);
        rig.make_resizable({200, 150}, {1000, 800});
        rig.open();
        rig.tick(30);
        for (auto [w, h] : c.sizes) {
            // A tick after every event keeps the sizes apart, so each is handled by itself.
            rig.send(resized(w, h));
            rig.tick();
        }
        EXPECT_EQ(rig.host->resize_requests, c.requests) << c.name;
    }
}

TEST_F(EditorTest, AHostSizeBelowTheMinimumIsAskedForAndApplied) {
    Rig rig(400, 300);
    // Only a minimum is given. The table above sends ready-made events; here the view's own frame
    // changes, so the correction has to travel through the host, the handler, the view and the
    // surface.
    rig.make_resizable({200, 150});
    rig.open();
    rig.tick(30);
    // The host shrinks the view under the editor.
    rig.state().platform.view->set_frame_size({100, 100});
    rig.tick(3);
    EXPECT_EQ(rig.host->resize_requests, (std::vector<EditorSize>{{200, 150}}));
    EXPECT_EQ(rig.handler().current_size(), (EditorSize{200, 150}));
    EXPECT_EQ(rig.state().platform.view->bounds(), (pw::Size{200, 150}));
    // The surface follows the size applied, not the too-small window it replaced.
    ASSERT_FALSE(rig.render->resizes.empty());
    EXPECT_EQ(rig.render->resizes.back(), (EditorSize{200, 150}));
}

TEST_F(EditorTest, AHostSizeThatFitsSizesTheSurfaceFromTheWindowsPixels) {
    Rig rig(400, 300);
    rig.make_resizable({200, 150});
    // Set before opening, so the window is created with this scale.
    rig.window_scale = 1.5;
    rig.open();
    rig.tick(30);
    // 333 points at 1.5 are 499.5 pixels; the window reports the 500 it has.
    rig.send(resized(500, 301, 1.5));
    rig.tick(3);
    EXPECT_TRUE(rig.host->resize_requests.empty());
    // Points are rounded: 333.33 to 333 and 200.67 to 201. Going back from points would give 301.5
    // pixels, rounded to 302, one row more than the window has. That is why the surface takes 500
    // by 301 from the window's report.
    EXPECT_EQ(rig.handler().current_size(), (EditorSize{333, 201}));
    ASSERT_FALSE(rig.render->resizes.empty());
    EXPECT_EQ(rig.render->resizes.back(), (EditorSize{500, 301}));
}

TEST_F(EditorTest, AFailingFitIsLoggedAndIgnored) {
    Rig rig(400, 300);
    // The minimum lies above the maximum, so no size can satisfy both.
    rig.make_resizable({500, 500}, {100, 100});
    rig.open();
    // Starts after opening, so that only messages caused by the event are counted.
    log::ScopedCapture capture;
    // A resize that works is answered with ignored as well, so the log line is what tells the
    // failure apart.
    EXPECT_EQ(rig.state().trigger_event(resized(300, 300)), pw::EventStatus::ignored());
    EXPECT_EQ(capture.count("plarn_ui::editor"), 1U);
    rig.tick(3);
    EXPECT_TRUE(rig.host->resize_requests.empty());
}

// ---- paint decisions ------------------------------------------------------------------

struct Painted {
    Rig rig{400, 300};
    Painted() {
        rig.open();
        // Lets the opening settle and the first paint happen, so that renders() is a steady base
        // and any later increase comes from the test.
        rig.tick(30);
    }
    int renders() const { return rig.render->renders; }
};

TEST_F(EditorTest, AnIdleEditorPaintsNothing) {
    Painted p;
    const int r = p.renders();
    // Polling goes on while painting rests: 20 ticks over 4 parameters add 80 reads.
    const int polls = p.rig.host->get_param_calls;
    p.rig.tick(20);
    EXPECT_EQ(p.renders(), r);
    EXPECT_EQ(p.rig.host->get_param_calls, polls + 20 * 4);  // every id every tick
}

TEST_F(EditorTest, WhatCausesAPaint) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        bool paints;
    };
    // A parameter counts as moved only beyond a small tolerance, which 1e-11 stays under. A hidden
    // window holds its paint back, and a cursor entering is not input that needs a redraw.
    const std::vector<Case> cases = {
        {"a parameter moves", [](Rig& r) { r.params->values[2] = 0.7; }, true},
        {"a parameter moves by 1e-11", [](Rig& r) { r.params->values[2] += 1e-11; }, false},
        {"an exposure", [](Rig& r) { r.window().exposed = true; }, true},
        {"input", [](Rig& r) { r.send(pw::MouseEvent{pw::mouse::CursorMoved{{10, 10}, {}}}); }, true},
        {"focus", [](Rig& r) { r.send(pw::WindowEvent{pw::window::Focused{}}); }, true},
        {"the scale", [](Rig& r) { r.editor->core().set_scale_factor(1.5); }, true},
        {"an obscured window's parameter",
         [](Rig& r) {
             r.window().visible = false;
             r.params->values[0] = 0.1;
         },
         false},
        {"an entered cursor", [](Rig& r) { r.send(pw::MouseEvent{pw::mouse::CursorEntered{}}); }, false},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case, so that a pending redraw or a hidden window cannot leak
        // into the next one.
        Painted p;
        const int before = p.renders();
        c.act(p.rig);
        p.rig.tick(25);  // past any settle a scale change brings
        EXPECT_EQ(p.renders() > before, c.paints) << c.name;
    }
}

TEST_F(EditorTest, AnObscuredWindowPaintsOnceItCanBeSeenAgain) {
    Painted p;
    p.rig.window().visible = false;
    p.rig.params->values[0] = 0.9;
    p.rig.tick(5);
    // Read after the ticks spent hidden, so the one extra paint expected below belongs to the tick
    // on which the window shows again.
    const int r = p.renders();
    p.rig.window().visible = true;
    p.rig.tick();
    EXPECT_EQ(p.renders(), r + 1);
}

TEST_F(EditorTest, TheRedrawDeadlineHoldsUpTo3600Seconds) {
    struct Case {
        std::chrono::nanoseconds delay;
        bool deadline;
    };
    // The limit is inclusive: exactly 3600 seconds gives a deadline, one nanosecond more gives
    // none. A zero delay is still a deadline, equal to the time of the paint.
    for (const Case c : {Case{0ns, true}, Case{3600s, true}, Case{3600s + 1ns, false}, Case{20ms, true}}) {
        Painted p;
        p.rig.body->on_pass = [&](GuiContext& ctx) { ctx.request_repaint_after(c.delay); };
        // An idle editor runs no pass, so a parameter has to move before the body can make its
        // request.
        p.rig.params->values[0] = 0.2;
        p.rig.tick();
        const auto painted_at = p.rig.loop.now();
        // An assertion that ends the test, because the deadline is dereferenced next.
        ASSERT_EQ(p.rig.handler().redraw_deadline().has_value(), c.deadline) << c.delay.count();
        if (c.deadline) {
            EXPECT_EQ(*p.rig.handler().redraw_deadline(), painted_at + c.delay);
        }
    }
}

TEST_F(EditorTest, ARepaintRequestPaintsWhenItsTimeComes) {
    Painted p;
    // Only the first pass asks. Otherwise the repaint would set another deadline and the body
    // would keep itself painting.
    int asks = 1;
    p.rig.body->on_pass = [&](GuiContext& ctx) {
        if (asks-- > 0) ctx.request_repaint_after(100ms);
    };
    p.rig.params->values[0] = 0.2;
    p.rig.tick();
    const int r = p.renders();
    p.rig.tick(6);  // 90 ms
    EXPECT_EQ(p.renders(), r);
    // The seventh tick falls at 105 ms, the first one past the 100 ms asked for.
    p.rig.tick();
    EXPECT_EQ(p.renders(), r + 1);
}

TEST_F(EditorTest, AnUnfocusedWindowIsPacedByItsPresentTime) {
    Painted p;
    p.rig.send(pw::WindowEvent{pw::window::Unfocused{}});
    // Makes the fake renderer slow, which is what the pacer measures for a window without focus.
    p.rig.render->acquire = 100ms;
    // With a repaint wanted after every pass, only the pacer can hold one back, so the counts
    // below measure it alone.
    p.rig.body->on_pass = [](GuiContext& ctx) { ctx.request_repaint(); };  // always wants more
    p.rig.params->values[0] = 0.2;
    p.rig.tick();
    const int r = p.renders();
    p.rig.tick(6);  // 90 ms: held back
    EXPECT_EQ(p.renders(), r);
    // At 105 ms the pause has passed and the waiting repaint goes through.
    p.rig.tick();
    EXPECT_EQ(p.renders(), r + 1);
    // A press focuses and resets the pacer: the next tick paints.
    p.rig.send(pw::MouseEvent{pw::mouse::ButtonPressed{{pw::MouseButton::Kind::Left, 0}, {}}});
    EXPECT_TRUE(p.rig.handler().focused());
    EXPECT_FALSE(p.rig.handler().pacer().next_paint().has_value());
    // Without the reset this tick would still lie within the 100 ms pause and paint nothing.
    p.rig.tick();
    EXPECT_EQ(p.renders(), r + 2);
}

// ---- device loss and no renderer ------------------------------------------------------

TEST_F(EditorTest, OneDeviceLossGivesOneRebuildOneWarningAndAPaint) {
    Painted p;
    const int r = p.renders();
    log::ScopedCapture capture;
    // Stands in for the graphics device reporting that it was lost; the handler finds the flag on
    // its next tick.
    p.rig.render->flag->store(true);
    p.rig.tick();
    // One renderer from opening and one from the rebuild.
    EXPECT_EQ(p.rig.render->made, 2);
    EXPECT_EQ(p.renders(), r);  // the rebuild ends its tick
    p.rig.tick();
    EXPECT_EQ(p.renders(), r + 1);
    // The old device reported its destruction on its own flag: no second rebuild.
    p.rig.tick(20);
    EXPECT_EQ(p.rig.render->made, 2);
    EXPECT_EQ(capture.count("plarn_ui::editor"), 1U);
    // Only this target's lines are checked, so messages from other layers may have other levels.
    for (const auto& line : capture.lines()) {
        if (line.target == "plarn_ui::editor") {
            EXPECT_EQ(line.level, log::Level::Warn);
        }
    }
    // The new renderer gets the editor's current size, since the old surface is no longer there to
    // ask.
    EXPECT_EQ(p.rig.render->sizes_made.back(), (EditorSize{400, 300}));
}

TEST_F(EditorTest, WithoutARendererInputIsDroppedAndNothingBreaks) {
    Rig rig;
    // Must be set before opening, which is when the renderer is made.
    rig.render->fail = true;
    rig.open();
    ASSERT_EQ(rig.handler().renderer(), nullptr);
    rig.tick(3);
    for (int i = 0; i < 50; ++i) rig.send(pw::MouseEvent{pw::mouse::CursorMoved{{double(i), 1.0}, {}}});
    // Events are still queued without a renderer, and the next tick has to empty the queue
    // although it paints nothing; otherwise it would grow for as long as the window is open.
    EXPECT_EQ(rig.handler().pending_events().size(), 50U);
    rig.tick();
    EXPECT_TRUE(rig.handler().pending_events().empty());
    EXPECT_EQ(rig.body->passes, 0);
    EXPECT_EQ(rig.handler().redraw_deadline(), std::nullopt);
}

TEST_F(EditorTest, AFailedRebuildIsNeverRetried) {
    Painted p;
    // Set before the flag, so the rebuild that the flag causes is the one that fails.
    p.rig.render->fail = true;
    p.rig.render->flag->store(true);
    p.rig.tick(20);
    // Counts attempts, failed ones included: one at opening and one rebuild. The remaining ticks
    // do not try again.
    EXPECT_EQ(p.rig.render->sizes_made.size(), 2U);
    EXPECT_EQ(p.rig.handler().renderer(), nullptr);
}

TEST_F(EditorTest, AFailingBodyIsLoggedAndItsPoisonedMutexTakenAgain) {
    Painted p;
    log::ScopedCapture capture;
    // The body throws in the middle of a pass, while its mutex is held, which marks the mutex as
    // poisoned.
    p.rig.body->throw_once = true;
    p.rig.params->values[0] = 0.3;
    p.rig.tick();
    EXPECT_EQ(capture.count("plarn_ui::editor"), 1U);
    EXPECT_TRUE(p.rig.editor->core().body()->poisoned());
    // The frame is ended even though the pass was cut short, so the next one can begin.
    EXPECT_EQ(p.rig.render->frames_open, 0);
    const int passes = p.rig.body->passes;
    // A second change forces another paint, which must take the poisoned mutex and run the body as
    // usual.
    p.rig.params->values[0] = 0.4;
    p.rig.tick();
    EXPECT_EQ(p.rig.body->passes, passes + 1);
}

// ---- input ----------------------------------------------------------------------------

pw::KeyboardEvent key(pw::Key k, pw::KeyState state = pw::KeyState::Down, std::uint32_t mods = 0,
                      bool repeat = false) {
    pw::KeyboardEvent e;
    e.state = state;
    e.key = std::move(k);
    e.modifiers = pw::Modifiers(mods);
    e.repeat = repeat;
    return e;
}

struct Seen {
    std::vector<std::string> texts;
    std::vector<input::KeyEvent> keys;
};

// Sorts queued events into texts and keys and drops other kinds. Order is kept within each list,
// but not between a text and a key.
Seen seen(const std::vector<InputEvent>& events) {
    Seen s;
    for (const auto& e : events) {
        if (const auto* t = std::get_if<input::Text>(&e)) s.texts.push_back(t->text);
        if (const auto* k = std::get_if<input::KeyEvent>(&e)) s.keys.push_back(*k);
    }
    return s;
}

TEST_F(EditorTest, TextAndKeyRules) {
    using M = pw::Modifiers;
    // Text and key are separate results of one event: a press can give both, either or neither.
    struct Case {
        const char* name;
        pw::KeyboardEvent event;
        std::vector<std::string> texts;
        std::optional<Key> key;
    };
    // Text is split by character and comes only from a press. Control characters give none, and
    // neither does a letter held with Meta. A key needs a known single byte or a known named key,
    // so the accented letter, two bytes long, gives text alone, and so does a space. Case does not
    // matter to the key: a and A are both Key::A.
    const std::vector<Case> cases = {
        {"a", key(pw::Key::character("a")), {"a"}, Key::A},
        {"Shift+A", key(pw::Key::character("A"), pw::KeyState::Down, M::kShift), {"A"}, Key::A},
        {"7", key(pw::Key::character("7")), {"7"}, Key::Num7},
        {"accented letter", key(pw::Key::character("\xC3\xA9")), {"\xC3\xA9"}, std::nullopt},
        {"accented letter with Meta", key(pw::Key::character("\xC3\xA9"), pw::KeyState::Down, M::kMeta), {}, std::nullopt},
        {"two characters", key(pw::Key::character("ab")), {"a", "b"}, std::nullopt},
        {"Ctrl+A as a control character", key(pw::Key::character("\x01"), pw::KeyState::Down, M::kControl), {}, std::nullopt},
        {"DEL and a C1 control", key(pw::Key::character("\x7F\xC2\x85")), {}, std::nullopt},
        {"space", key(pw::Key::character(" ")), {" "}, std::nullopt},
        {"a released", key(pw::Key::character("a"), pw::KeyState::Up), {}, Key::A},
        {"Enter", key(pw::Key::named(pw::NamedKey::Enter)), {}, Key::Enter},
        {"PageUp", key(pw::Key::named(pw::NamedKey::PageUp)), {}, Key::PageUp},
        {"F1", key(pw::Key::named(pw::NamedKey::F1)), {}, std::nullopt},
        {"Shift alone", key(pw::Key::named(pw::NamedKey::Shift), pw::KeyState::Down, M::kShift), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Painted p;
        // Captured even when nothing is queued, as for F1 or Shift alone.
        EXPECT_EQ(p.rig.state().trigger_event(c.event), pw::EventStatus::captured()) << c.name;
        const Seen s = seen(p.rig.handler().pending_events());
        EXPECT_EQ(s.texts, c.texts) << c.name;
        ASSERT_EQ(s.keys.size(), c.key ? 1U : 0U) << c.name;
        if (c.key) {
            EXPECT_EQ(s.keys[0].key, *c.key) << c.name;
            EXPECT_EQ(s.keys[0].pressed, c.event.state == pw::KeyState::Down) << c.name;
        }
    }
}

TEST_F(EditorTest, KeyModifiersAndRepeat) {
    using M = pw::Modifiers;
    Painted p;
    p.rig.send(key(pw::Key::character("z"), pw::KeyState::Down, M::kAlt | M::kControl | M::kShift | M::kMeta, true));
    const Seen s = seen(p.rig.handler().pending_events());
    ASSERT_EQ(s.keys.size(), 1U);
    EXPECT_TRUE(s.keys[0].repeat);
    // Four modifier bits turn into five set flags, while Caps Lock on its own sets none.
    EXPECT_EQ(s.keys[0].modifiers, (Modifiers{true, true, true, true, true}));
    EXPECT_EQ(convert_modifiers(M(M::kCapsLock)), Modifiers{});
}

TEST_F(EditorTest, ConvertKeyMapsOnlySingleBytesAndTheNamedKeysItKnows) {
    // Digits and letters go by their one byte, with both cases of a letter giving the same key. An
    // empty string, a minus sign and a two-byte character have no key.
    EXPECT_EQ(convert_key(pw::Key::character("0")), Key::Num0);
    EXPECT_EQ(convert_key(pw::Key::character("9")), Key::Num9);
    EXPECT_EQ(convert_key(pw::Key::character("z")), Key::Z);
    EXPECT_EQ(convert_key(pw::Key::character("Z")), Key::Z);
    EXPECT_EQ(convert_key(pw::Key::character("")), std::nullopt);
    EXPECT_EQ(convert_key(pw::Key::character("-")), std::nullopt);
    EXPECT_EQ(convert_key(pw::Key::character("\xC3\xA9")), std::nullopt);
    // Enter and PageUp are covered by the table of text and key rules above.
    for (auto [named, expect] : std::vector<std::pair<pw::NamedKey, Key>>{
             {pw::NamedKey::Tab, Key::Tab}, {pw::NamedKey::Backspace, Key::Backspace},
             {pw::NamedKey::Delete, Key::Delete}, {pw::NamedKey::Escape, Key::Escape},
             {pw::NamedKey::ArrowDown, Key::ArrowDown}, {pw::NamedKey::ArrowLeft, Key::ArrowLeft},
             {pw::NamedKey::ArrowRight, Key::ArrowRight}, {pw::NamedKey::ArrowUp, Key::ArrowUp},
             {pw::NamedKey::End, Key::End}, {pw::NamedKey::Home, Key::Home},
             {pw::NamedKey::PageDown, Key::PageDown}}) {
        EXPECT_EQ(convert_key(pw::Key::named(named)), expect);
    }
}

TEST_F(EditorTest, ButtonsAndTheOtherButton) {
    using K = pw::MouseButton::Kind;
    struct Case {
        K kind;
        std::optional<PointerButton> button;
    };
    for (const Case c : {Case{K::Left, PointerButton::Primary}, Case{K::Right, PointerButton::Secondary},
                         Case{K::Middle, PointerButton::Middle}, Case{K::Back, PointerButton::Extra1},
                         Case{K::Forward, PointerButton::Extra2}, Case{K::Other, std::nullopt}}) {
        Painted p;
        // Focus is taken away first, so that the press has something to restore.
        p.rig.send(pw::WindowEvent{pw::window::Unfocused{}});
        // A press event carries no position, so the handler has to remember the last cursor
        // position and put it into the button event.
        p.rig.send(pw::MouseEvent{pw::mouse::CursorMoved{{30, 40}, {}}});
        // Empties the queue, so that what is found after the press comes from the press alone.
        p.rig.tick();
        const int r = p.renders();
        p.rig.send(pw::MouseEvent{pw::mouse::ButtonPressed{{c.kind, 9}, {}}});
        EXPECT_TRUE(p.rig.handler().focused());
        const auto& events = p.rig.handler().pending_events();
        if (c.button) {
            ASSERT_EQ(events.size(), 1U);
            const auto& b = std::get<input::Button>(events[0]);
            EXPECT_EQ(b.button, *c.button);
            EXPECT_TRUE(b.pressed);
            EXPECT_EQ(b.x, 30.0f);
            EXPECT_EQ(b.y, 40.0f);
        } else {
            // A button of another kind queues nothing, yet it still focuses the editor and asks
            // for a redraw.
            EXPECT_TRUE(events.empty());
        }
        p.rig.tick();
        EXPECT_EQ(p.renders(), r + 1);  // redraw needed, event or not
    }
}

TEST_F(EditorTest, WheelPointsAndCursorPositionsFollowTheZoom) {
    Painted p;
    // Set before the events are sent, because they are converted on arrival and not on the next
    // tick.
    p.rig.handler().gui().set_zoom_factor(2.0f);
    p.rig.send(pw::MouseEvent{pw::mouse::WheelScrolled{{pw::ScrollDelta::Unit::Lines, 1.0f, -2.0f}, {}}});
    p.rig.send(pw::MouseEvent{pw::mouse::WheelScrolled{{pw::ScrollDelta::Unit::Pixels, 8.0f, 6.0f}, {}}});
    p.rig.send(pw::MouseEvent{pw::mouse::CursorMoved{{100, 50}, {}}});
    p.rig.send(pw::MouseEvent{pw::mouse::CursorLeft{}});
    const auto& ev = p.rig.handler().pending_events();
    ASSERT_EQ(ev.size(), 4U);
    // At zoom 2 one line scrolls 20 points, so minus two lines scroll minus 40. Pixel amounts and
    // cursor positions are divided by the zoom: 8 and 6 become 4 and 3, and 100 by 50 becomes 50
    // by 25.
    EXPECT_EQ(std::get<input::Wheel>(ev[0]).dx, 20.0f);
    EXPECT_EQ(std::get<input::Wheel>(ev[0]).dy, -40.0f);
    EXPECT_EQ(std::get<input::Wheel>(ev[1]).dx, 4.0f);
    EXPECT_EQ(std::get<input::Wheel>(ev[1]).dy, 3.0f);
    EXPECT_EQ(std::get<input::PointerMoved>(ev[2]).x, 50.0f);
    EXPECT_EQ(std::get<input::PointerMoved>(ev[2]).y, 25.0f);
    EXPECT_TRUE(std::holds_alternative<input::PointerGone>(ev[3]));
}

TEST_F(EditorTest, EventAnswers) {
    Painted p;
    // Events go straight to the window state here, because the answer to each is what is tested.
    auto& s = p.rig.state();
    EXPECT_EQ(s.trigger_event(pw::MouseEvent{pw::mouse::CursorEntered{}}), pw::EventStatus::ignored());
    EXPECT_EQ(s.trigger_event(pw::MouseEvent{pw::mouse::DragEntered{}}), pw::EventStatus::ignored());
    EXPECT_EQ(s.trigger_event(pw::MouseEvent{pw::mouse::DragDropped{}}), pw::EventStatus::ignored());
    EXPECT_EQ(s.trigger_event(pw::WindowEvent{pw::window::WillClose{}}), pw::EventStatus::ignored());
    // Focus changes are captured, while entering, dragging, closing and resizing are left for
    // others to handle.
    EXPECT_EQ(s.trigger_event(pw::WindowEvent{pw::window::Unfocused{}}), pw::EventStatus::captured());
    EXPECT_FALSE(p.rig.handler().focused());
    EXPECT_EQ(s.trigger_event(pw::WindowEvent{pw::window::Focused{}}), pw::EventStatus::captured());
    EXPECT_TRUE(p.rig.handler().focused());
    EXPECT_EQ(s.trigger_event(resized(400, 300)), pw::EventStatus::ignored());
}

// ---- physical sizes -------------------------------------------------------------------

TEST(PhysicalSizes, RoundHalfAwayAndSaturate) {
    // The product of scale and points is rounded, and a result below 1 is raised to 1, so a
    // surface is never empty: 0.1 times 1 rounds to 0 and gives 1.
    EXPECT_EQ(window_pixels(1.5, 761), 1142U);  // 1141.5
    EXPECT_EQ(window_pixels(2.0, 0), 2U);       // a zero side counts as 1
    EXPECT_EQ(window_pixels(0.1, 1), 1U);
    // Converting a double that is out of range to an unsigned integer is undefined in C++, so huge
    // values are cut to the maximum first. NaN needs its own answer, as it is neither above nor
    // below any limit.
    EXPECT_EQ(window_pixels(1e300, 5), 0xFFFFFFFFu);
    EXPECT_EQ(window_pixels(std::numeric_limits<double>::quiet_NaN(), 5), 1U);
    EXPECT_EQ(saturating_u32(-5.0, 0), 0U);
    // Rounding half to even would give 2 here.
    EXPECT_EQ(saturating_u32(2.5, 0), 3U);
    // Rounds up to 4294967295, which is exactly the largest 32-bit value, so it must not wrap to
    // zero.
    EXPECT_EQ(saturating_u32(4294967294.6, 0), 0xFFFFFFFFu);
    EXPECT_EQ(saturating_u32(std::numeric_limits<double>::infinity(), 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace plarn::ui
