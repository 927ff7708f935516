// The header bar and the strip as drawn, driven through the GUI context's input queue
// over the whole editor body, with a recording bridge behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/testing/recording_bridge.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plugins/parvolent/gui/delay_mapping.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/gui/gain_graph.hpp"
#include "plugins/parvolent/gui/link_table.hpp"
#include "plugins/parvolent/gui/option_lists.hpp"
#include "plugins/parvolent/gui/strip_widgets.hpp"
#include "tolvane/gui/fonts.hpp"
#include "tolvane/gui/widget_support.hpp"

namespace parvolent::gui {
namespace {

using plarn::testing::Call;
namespace in = plarn::ui::input;
using tolvane::gui::Point;
using tolvane::gui::Rect;

constexpr std::uint32_t kStereoRouting = 0xC36069;
// Three modes: Linked, Adjustable and Unlinked are 0, 0.5 and 1 as normalized values in the
// bridge, and 0, 1 and 2 as plain values in the params.
constexpr std::uint32_t kStereoLink = 0xF4DFCC;

Point centre(const Rect& r) { return {(r.min.x + r.max.x) / 2.0f, (r.min.y + r.max.y) / 2.0f}; }

// One complete editor: the bridge that records what it sends, its parameters, its GUI context and
// a simulated clock. The order of the members matters, because plugin is built from bridge and
// params and so must be declared after them.
struct Rig {
    std::shared_ptr<plarn::testing::RecordingBridge> bridge = std::make_shared<plarn::testing::RecordingBridge>();
    std::shared_ptr<ParvolentParams> params = std::make_shared<ParvolentParams>();
    plarn::PluginContext plugin{bridge, params, nullptr};
    plarn::ui::GuiContext ctx;
    // The window size at 100 % zoom. Tests that start at another zoom scale both numbers to match.
    float width = 1521.0f;
    float height = 975.0f;
    double time = 1.0;

    Rig() {
        ctx.set_theme(editor_theme());
        plarn::ui::apply_font(ctx, tolvane::gui::fonts::editor_font_bytes());
        bridge->values[delay::kMasterTuningId] = 0.5;  // 440 Hz
    }

    // Draws at least one frame, then goes on until the input queue is empty, so one call can take
    // several frames when events are waiting. Each frame is 1/60 s later than the last.
    void run() {
        do {
            plarn::ui::RawInput raw;
            raw.width = width;
            raw.height = height;
            raw.time = time;
            time += 1.0 / 60.0;
            (void)ctx.run(raw, [&](plarn::ui::GuiContext& c) { editor_ui(c, plugin); });
        } while (ctx.pending_events() > 0);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) run();
    }
    // Lets the layout settle and throws away whatever the first frames sent, so that a test sees
    // only the calls it causes itself. Values a test wants in place from the first frame must be
    // set before this.
    void start() {
        frames(4);
        bridge->take();
    }
    // An unknown name is reported as a failure but yields an empty rectangle, because a function
    // that returns a value cannot use the ASSERT macros. The test then carries on with the point
    // (0, 0).
    Rect rect(std::string_view name) {
        const auto r = item_rect(ctx, name);
        EXPECT_TRUE(r.has_value()) << name;
        return r.value_or(Rect{});
    }
    void press(Point p, bool down, plarn::ui::PointerButton b = plarn::ui::PointerButton::Primary) {
        // The move goes in ahead of the button, so the widget is already under the pointer when
        // the button changes.
        ctx.push(in::PointerMoved{p.x, p.y});
        ctx.push(in::Button{p.x, p.y, b, down, {}});
        run();
    }
    void click(Point p) {
        press(p, true);
        press(p, false);
        // 25 frames at 1/60 s are about 0.42 s.
        frames(25);  // the next press is no double-click
    }
    void click(std::string_view name) { click(centre(rect(name))); }
    // The calls of the click's own frames only (the link synchroniser answers a mode
    // change in the frames after it).
    std::vector<Call> click_calls(std::string_view name) {
        // The position is read once, so press and release hit the same point even if the press
        // changes the layout. Calls recorded before the click would be returned too, so the bridge
        // must be empty on entry.
        const Point p = centre(rect(name));
        press(p, true);
        press(p, false);
        auto calls = bridge->take();
        frames(25);
        bridge->take();
        return calls;
    }
    // Click to type, the text, Enter.
    void type_into(std::string_view name, const std::string& text) {
        click(name);
        // The field needs a few frames to switch from label to text input before it can receive
        // characters.
        frames(3);
        ctx.push(in::Text{text});
        run();
        ctx.push(in::KeyEvent{plarn::ui::Key::Enter, true});
        run();
        // The release is sent as well, otherwise Enter would still count as held in the frames
        // that follow.
        ctx.push(in::KeyEvent{plarn::ui::Key::Enter, false});
        frames(2);
    }
    // Filters what is still recorded and removes nothing, so a test that expects one resize per
    // step has to call take() between the steps. A resize call carries the width in id and the
    // height in value.
    std::vector<Call> resizes() {
        std::vector<Call> out;
        for (const Call& c : bridge->calls) {
            if (c.op == Call::Resize) out.push_back(c);
        }
        return out;
    }
};

// Each test gets a fresh rig as its own base class, so helpers such as click() and rect() can be
// called without an object.
struct Editor : ::testing::Test, Rig {};

// ---- Header ----------------------------------------------------------------------------

TEST_F(Editor, AnIdleEditorSendsNothing) {
    start();
    frames(5);
    EXPECT_TRUE(bridge->calls.empty());
}

TEST_F(Editor, TypedZoomIsClampedStoredAndAsksOnceForTheWindow) {
    struct Case {
        const char* text;
        std::uint32_t stored;
        std::uint32_t w, h;
    };
    // Sizes are 1521 x 975 times the zoom, with halves rounded up: 150 % gives 2281.5 x 1462.5, so
    // 2282 x 1463. 500 is clamped to 200 % and 20 to 50 %, which gives 760.5 x 487.5, so 761 x
    // 488.
    for (const Case c : {Case{"150 %", 150, 2282, 1463}, Case{"500", 200, 3042, 1950}, Case{"20", 50, 761, 488}}) {
        SCOPED_TRACE(c.text);
        // A new rig for each case, so the zoom stored by one case is not the starting point of the
        // next.
        Rig e;
        e.start();
        e.type_into("header_zoom_value", c.text);
        EXPECT_EQ(e.params->ui_zoom_percent.load(), c.stored);
        EXPECT_FLOAT_EQ(e.ctx.zoom_factor(), static_cast<float>(c.stored) / 100.0f);
        const auto r = e.resizes();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].id, c.w);
        EXPECT_EQ(r[0].value, c.h);
        const std::uint8_t* settle = e.ctx.find_temp<std::uint8_t>(kZoomSettleFramesKey);
        ASSERT_NE(settle, nullptr);
        // The settle frames already counted down while the test typed.
        EXPECT_GT(settle != nullptr ? *settle : 0, 20);
    }
}

TEST_F(Editor, ZoomTextWithoutANumberChangesNothing) {
    start();
    type_into("header_zoom_value", "abc");
    // 0 is the value before any zoom has been stored, and the editor then runs at a factor of 1.
    EXPECT_EQ(params->ui_zoom_percent.load(), 0u);
    EXPECT_TRUE(bridge->calls.empty());
    EXPECT_FLOAT_EQ(ctx.zoom_factor(), 1.0f);
}

TEST_F(Editor, DraggingTheZoomMovesHalfAPercentPerPoint) {
    start();
    const Point c = centre(rect("header_zoom_value"));
    // The pointer moves 40 window pixels; as the zoom grows, the same pixel is fewer
    // points, so the drag is measured in pixels and the zoom does not feed back.
    press(c, true);
    for (int i = 1; i <= 4; ++i) {
        const float z = ctx.zoom_factor();
        // Events are given in points, so a fixed window pixel has to be divided by the zoom of the
        // moment. At zoom 1.05, pixel 210 is point 200.
        ctx.push(in::PointerMoved{(c.x + 10.0f * static_cast<float>(i)) / z, c.y / z});
        run();
    }
    const float z = ctx.zoom_factor();
    press(Point{(c.x + 40.0f) / z, c.y / z}, false);
    // 40 pixels at half a percent each add 20 to the initial 100.
    EXPECT_EQ(params->ui_zoom_percent.load(), 120u);
    ASSERT_FALSE(resizes().empty());
    // The zoom may change at several steps of the drag, each with its own request, so only the
    // last one is compared.
    EXPECT_EQ(resizes().back().id, 1825u);  // nearest(1521 x 1.2)
}

TEST_F(Editor, StripToggleAt150PercentResizesAndFlipsTheFlag) {
    params->ui_zoom_percent = 150;
    // The window starts at the size that belongs to 150 %, as if the host had already followed an
    // earlier request.
    width = 2282.0f;
    height = 1463.0f;
    start();
    click("header_strip_toggle");
    EXPECT_EQ(params->utilities_collapsed.load(), 1);
    ASSERT_EQ(resizes().size(), 1u);
    EXPECT_EQ(resizes()[0].id, 2282u);
    // Collapsing takes 300 points off the height: (975 - 300) x 1.5 = 1012.5, rounded to 1013. The
    // width stays as it is.
    EXPECT_EQ(resizes()[0].value, 1013.0);
    bridge->take();
    // The bridge only records the request, so the test plays the host and applies the new height
    // before toggling back.
    height = 1013.0f;
    frames(2);
    click("header_strip_toggle");
    EXPECT_EQ(params->utilities_collapsed.load(), 0);
    ASSERT_EQ(resizes().size(), 1u);
    EXPECT_EQ(resizes()[0].id, 2282u);
    EXPECT_EQ(resizes()[0].value, 1463.0);
}

TEST_F(Editor, RightGroupStartsAt820ThenAtItsMeasuredWidth) {
    // No start() here: the very first frame is the one under test. With no input queued, each
    // run() is a single frame, so the steps from guess to measured width can be seen one by one.
    run();
    const float first = rect("header_coupling_dropdown").min.x;
    const float* stored = ctx.find_temp<float>(kHeaderControlsWidthKey);
    ASSERT_NE(stored, nullptr);
    const float measured = stored != nullptr ? *stored : 0.0f;
    EXPECT_GT(measured, 300.0f);
    EXPECT_LT(measured, 820.0f);
    run();
    const float second = rect("header_coupling_dropdown").min.x;
    // The group moves right by the difference, and ends 10 points short of the edge.
    EXPECT_NEAR(second - first, 820.0f - measured, 1.0f / 32.0f + 0.01f);
    run();
    // The group ends at 1521 - 10 = 1511, and the toggle's own rectangle stops 6 points before
    // that, near 1505.
    EXPECT_NEAR(rect("header_strip_toggle").max.x + 6.0f, 1521.0f - 10.0f, 1.0f);
}

TEST_F(Editor, PitchTrackLabelTogglesOnRelease) {
    start();
    const Point p = centre(rect("header_pitch_track_label"));
    press(p, true);
    EXPECT_TRUE(bridge->calls.empty());  // nothing on the press
    press(p, false);
    std::vector<Call> want;
    // A gesture is three calls for one parameter: begin, set with the value, end. Comparing whole
    // vectors also checks their order and that nothing else was sent.
    plarn::testing::push_gesture(want, options::kFilterPitchTrackId, 1.0);
    EXPECT_EQ(bridge->take(), want);
    frames(25);
    click(p);
    want.clear();
    plarn::testing::push_gesture(want, options::kFilterPitchTrackId, 0.0);
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, TypedTuningIsNormalizedAndClamped) {
    // 440 Hz is 0.5 and 442 Hz is 0.525, which fits a linear range from 400 to 480 Hz: (442 - 400)
    // / 80 = 0.525. 500 and 300 lie outside it and end at 1 and 0. The first text shows that the
    // prefix and unit may be typed along.
    for (const auto& [text, value] : {std::pair{"A=442.00Hz", 0.525}, std::pair{"500", 1.0}, std::pair{"300", 0.0}}) {
        SCOPED_TRACE(text);
        Rig e;
        e.start();
        e.type_into("header_tuning_value", text);
        std::vector<Call> want;
        plarn::testing::push_gesture(want, delay::kMasterTuningId, value);
        const auto calls = e.bridge->take();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0], want[0]);
        // Only the value needs a tolerance, because it comes out of a division, so the three calls
        // are compared one at a time.
        EXPECT_NEAR(calls[1].value, value, 1e-12);
        EXPECT_EQ(calls[2], want[2]);
    }
}

TEST_F(Editor, TuningFieldIsAsWideAsItsSampleText) {
    run();
    run();
    const Rect r = rect("header_tuning_value");
    EXPECT_EQ(r.max.y - r.min.y, kInteractHeight);
    // The width depends on the font, so the test only asks that it is a whole number of points: a
    // value equal to its own ceiling.
    EXPECT_EQ(r.max.x - r.min.x, std::ceil(r.max.x - r.min.x));
    EXPECT_EQ(rect("header_zoom_value").max.x - rect("header_zoom_value").min.x, 46.0f);
    EXPECT_EQ(rect("header_coupling_dropdown").max.x - rect("header_coupling_dropdown").min.x, 48.0f);
    EXPECT_EQ(rect("header_lookahead_dropdown").max.x - rect("header_lookahead_dropdown").min.x, 62.0f);
    EXPECT_EQ(rect("header_pitch_track_dropdown").max.x - rect("header_pitch_track_dropdown").min.x, 44.0f);
    EXPECT_EQ(rect("header_oversampling_dropdown").max.x - rect("header_oversampling_dropdown").min.x, 58.0f);
    EXPECT_EQ(rect("header_oversampling_quality_dropdown").max.x - rect("header_oversampling_quality_dropdown").min.x,
              68.0f);
}

// ---- Lists -----------------------------------------------------------------------------

// A list drawn straight into a window, outside any combo.
struct ListHarness : ::testing::Test {
    plarn::testing::RecordingBridge bridge;
    plarn::ui::GuiContext ctx;
    ListHarness() { plarn::ui::apply_font(ctx, tolvane::gui::fonts::editor_font_bytes()); }

    // No input is pushed, so any call in the bridge would come from drawing alone. The passes give
    // the toolkit time to settle sizes.
    void draw(const DropDown& dd) {
        for (int pass = 0; pass < 3; ++pass) {
            plarn::ui::RawInput raw;
            raw.width = 400;
            raw.height = 3000;
            (void)ctx.run(raw, [&](plarn::ui::GuiContext& c) { draw_option_entries(c, bridge, dd); });
        }
    }
};

TEST_F(ListHarness, EveryListDrawsWithoutSendingUnclicked) {
    for (const ListKind kind : {ListKind::Mode, ListKind::SyncSource, ListKind::PitchNote, ListKind::Division,
                                ListKind::OnOff, ListKind::Oversampling, ListKind::Quality, ListKind::Lookahead}) {
        // 0.42 can fall between two entries, and NaN compares unequal to every number, so a list
        // must also draw when no entry matches its current value.
        for (const double current : {0.0, 0.42, 1.0, static_cast<double>(std::nanf(""))}) {
            DropDown dd;
            dd.kind = kind;
            dd.param = 0x123;
            dd.current = current;
            draw(dd);
        }
    }
    EXPECT_TRUE(bridge.calls.empty());
}

// The open list's window, as the toolkit placed it in the last pass.
struct PopupBox {
    Rect rect;
    // The space between the window's top or bottom edge and the rows. Without taking it off, the
    // row positions worked out in pick() would drift.
    float padding_y = 0.0f;
};

// Draws one frame by itself instead of calling run(), because the popup stack has to be read while
// the frame is being built. It advances the rig's clock just as run() does. The result is empty
// when no popup is open.
std::optional<PopupBox> open_popup(Rig& rig) {
    std::optional<PopupBox> out;
    plarn::ui::RawInput raw;
    raw.width = rig.width;
    raw.height = rig.height;
    raw.time = rig.time;
    rig.time += 1.0 / 60.0;
    (void)rig.ctx.run(raw, [&](plarn::ui::GuiContext& c) {
        editor_ui(c, rig.plugin);
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // Searches from the innermost popup outwards. An entry has no window until its popup has
        // been drawn, so such entries are passed over.
        for (int i = g.OpenPopupStack.Size - 1; i >= 0; --i) {
            if (ImGuiWindow* w = g.OpenPopupStack[i].Window) {
                out = PopupBox{{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}},
                               w->WindowPadding.y};
                break;
            }
        }
    });
    return out;
}

// Opens a list and clicks entry `index` of `count` (the rows share the popup's height).
void pick(Rig& rig, std::string_view combo, int index, int count) {
    rig.click(combo);
    const auto box = open_popup(rig);
    // This leaves only pick(), not the calling test, which goes on and then fails on the missing
    // calls as well.
    ASSERT_TRUE(box.has_value()) << combo;
    const float inner_top = box->rect.min.y + box->padding_y;
    const float row = (box->rect.max.y - box->padding_y - inner_top) / static_cast<float>(count);
    rig.click(Point{(box->rect.min.x + box->rect.max.x) / 2.0f, inner_top + row * (static_cast<float>(index) + 0.5f)});
}

TEST_F(Editor, SyncSourceListSendsModeThenSwitch) {
    start();
    pick(*this, "fdbk_sync_mode_l_combo", 1, 3);
    std::vector<Call> want;
    // One choice writes two parameters, and the order counts. Entry 1 sends mode 0.5 with the
    // switch on, while entry 2 below sends mode 1 with the switch off.
    plarn::testing::push_gesture(want, delay::kSyncModeId[0], 0.5);
    plarn::testing::push_gesture(want, delay::kSyncSwitchId[0], 1.0);
    EXPECT_EQ(bridge->take(), want);
    pick(*this, "fdbk_sync_mode_r_combo", 2, 3);
    want.clear();
    plarn::testing::push_gesture(want, delay::kSyncModeId[1], 1.0);
    plarn::testing::push_gesture(want, delay::kSyncSwitchId[1], 0.0);
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, HeaderListsSendTheirEntryValuesInDoublePrecision) {
    start();
    pick(*this, "header_oversampling_dropdown", 6, 7);
    std::vector<Call> want;
    plarn::testing::push_gesture(want, options::kOversamplingId, 1.0);
    EXPECT_EQ(bridge->take(), want);
    pick(*this, "header_lookahead_dropdown", 1, 7);
    want.clear();
    // Entry i of n sends i / (n - 1), so the second of seven is 1/6. The comparison is exact, and
    // a 1/6 that had passed through a float would not be equal.
    plarn::testing::push_gesture(want, options::kLookaheadId, 1.0 / 6.0);
    EXPECT_EQ(bridge->take(), want);
    pick(*this, "header_coupling_dropdown", 1, 2);
    want.clear();
    plarn::testing::push_gesture(want, options::kDcCouplingId, 1.0);
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, ModeListSendsItsEntryAsA32BitValue) {
    start();
    pick(*this, "flt_mod_mode_r_combo", 3, 6);
    std::vector<Call> want;
    // Here the division is done in float and widened afterwards. 3.0f / 5.0f becomes about
    // 0.60000002 as a double, so an expected value of plain 0.6 would fail.
    plarn::testing::push_gesture(want, delay::kFilterModModeId[1], static_cast<double>(3.0f / 5.0f));
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, LongListsOpenTall) {
    // Left in Host shows the division list on the step row.
    bridge->values[delay::kSyncModeId[0]] = 0.5;
    start();
    click("fdbk_div_l_combo");
    const auto box = open_popup(*this);
    ASSERT_TRUE(box.has_value());
    // HeightLarge: about twenty rows, not the default eight.
    EXPECT_GT(box->rect.max.y - box->rect.min.y, 200.0f);
}

// ---- Strip -----------------------------------------------------------------------------

TEST_F(Editor, StripCellsSitAtTheirPositions) {
    for (const float zoom : {1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        Rig e;
        e.params->ui_zoom_percent = static_cast<std::uint32_t>(zoom * 100.0f);
        // The window grows with the zoom, so its size in points stays 1521 x 975 and the same
        // positions must hold at both zooms.
        e.width = 1521.0f * zoom;
        e.height = 975.0f * zoom;
        e.frames(3);
        for (int i = 0; i < 7; ++i) {
            const Rect r = e.rect("meter_" + std::to_string(i));
            EXPECT_FLOAT_EQ(r.min.x, 10.0f + 56.5f * static_cast<float>(i));
            EXPECT_FLOAT_EQ(r.min.y, kMainPanelBottom + kStripMargin);
        }
        // Seven meter cells of 56.5 points starting at 10 end at 405.5, exactly where the first
        // graph begins.
        EXPECT_FLOAT_EQ(e.rect("gain_graph_0").min.x, 405.5f);
        EXPECT_FLOAT_EQ(e.rect("gain_graph_1").min.x, 666.5f);
        // 1513 - 925.5 - 578 = 9.5 before the columns.
        EXPECT_FLOAT_EQ(e.rect("strip_columns").min.x, 935.0f);
        EXPECT_FLOAT_EQ(e.rect("strip_columns").max.x, 1513.0f);
    }
}

TEST_F(Editor, LinkedSavesTheSetSwitchesAllOnAndCopiesThenAdjustableRestores) {
    // Adjustable with ten of 41 links on.
    bridge->values[kStereoLink] = 0.5;
    params->set_plain(kStereoLink, 1.0);
    for (std::size_t i = 0; i < 10; ++i) bridge->values[STEREO_LINK_ROWS[i].link] = 1.0;
    // Differs from the right side's value, so the copy from left to right can be recognised in the
    // calls.
    bridge->values[STEREO_LINK_ROWS[0].left] = 0.25;
    start();
    auto calls = click_calls("Linked");
    // 41 link gestures and 41 copies, then the Stereo Link gesture.
    ASSERT_EQ(calls.size(), 41u * 6u + 3u);
    EXPECT_EQ(calls[0], plarn::testing::begin(STEREO_LINK_ROWS[0].link));
    EXPECT_EQ(calls[1], plarn::testing::set(STEREO_LINK_ROWS[0].link, 1.0));
    EXPECT_EQ(calls[4], plarn::testing::set(STEREO_LINK_ROWS[0].right, static_cast<double>(0.25f)));
    EXPECT_EQ(calls[calls.size() - 2], plarn::testing::set(kStereoLink, 0.0));

    // The plain value is brought in line with the 0 just sent. The editor then gets two runs to
    // notice, and what they send is dropped.
    params->set_plain(kStereoLink, 0.0);
    frames(2);
    bridge->take();
    calls = click_calls("Adjustable");
    ASSERT_GE(calls.size(), 41u * 3u);
    for (std::size_t i = 0; i < 41; ++i) {
        // Linked had switched all 41 links on, so finding only the first ten on shows that the set
        // came from what was saved before. Each row is one gesture here, with its value at i * 3 +
        // 1.
        EXPECT_EQ(calls[i * 3 + 1], plarn::testing::set(STEREO_LINK_ROWS[i].link, i < 10 ? 1.0 : 0.0)) << i;
    }
    EXPECT_EQ(calls.back(), plarn::testing::end(kStereoLink));
}

TEST_F(Editor, UnlinkedWithEveryLinkOnKeepsTheSavedSet) {
    bridge->values[kStereoLink] = 0.5;
    params->set_plain(kStereoLink, 1.0);
    for (std::size_t i = 0; i < 10; ++i) bridge->values[STEREO_LINK_ROWS[i].link] = 1.0;
    start();  // the first frame saves the ten
    // All links go on without a mode click. A full set like this must not replace the ten saved
    // earlier, which the last loop of the test checks.
    for (const StereoLinkRow& row : STEREO_LINK_ROWS) bridge->values[row.link] = 1.0;
    frames(2);
    bridge->take();
    auto calls = click_calls("Unlinked");
    // 41 link gestures and the Stereo Link gesture make 126 calls. Unlike Linked, this mode copies
    // no values from left to right.
    ASSERT_EQ(calls.size(), 41u * 3u + 3u);
    for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(calls[i * 3 + 1], plarn::testing::set(STEREO_LINK_ROWS[i].link, 0.0));
    EXPECT_EQ(calls[41 * 3 + 1], plarn::testing::set(kStereoLink, 1.0));
    // Both forms of the mode are updated together, normalized 1 in the bridge and plain 2 in the
    // params.
    bridge->values[kStereoLink] = 1.0;
    params->set_plain(kStereoLink, 2.0);
    frames(2);
    bridge->take();
    calls = click_calls("Adjustable");
    ASSERT_EQ(calls.size(), 41u * 3u + 3u);
    for (std::size_t i = 0; i < 41; ++i) {
        EXPECT_EQ(calls[i * 3 + 1], plarn::testing::set(STEREO_LINK_ROWS[i].link, i < 10 ? 1.0 : 0.0)) << i;
    }
}

TEST_F(Editor, TheSelectedModeButtonSendsLinksButNoStereoLinkGesture) {
    params->set_plain(kStereoLink, 2.0);
    bridge->values[kStereoLink] = 1.0;
    start();
    const auto calls = click_calls("Unlinked");
    // The mode is already Unlinked, so the closing gesture of three calls is left out and 123
    // remain.
    ASSERT_EQ(calls.size(), 41u * 3u);
    for (const Call& c : calls) EXPECT_NE(c.id, kStereoLink);
}

TEST_F(Editor, MonoFadesAndBlocksTheRoutingRowAndShowsMono) {
    params->mono_layout = 1;
    start();
    click("Sum/Diff");
    click("Stereo");
    // Checked after both clicks, so neither button of the blocked row may have sent even a begin.
    EXPECT_TRUE(bridge->calls.empty());
    // The feed row still works.
    click("Ext/SideCh");
    std::vector<Call> want;
    plarn::testing::push_gesture(want, 0xE1D7C8, 1.0);
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, RoutingButtonsSendTheirValues) {
    start();
    click("Sum/Diff");
    std::vector<Call> want;
    plarn::testing::push_gesture(want, kStereoRouting, 1.0);
    EXPECT_EQ(bridge->take(), want);
}

TEST_F(Editor, OffBlocksTheLeftDelayKnobOnly) {
    // Left mode Off (0), right mode Manual (0.2); both Free.
    bridge->values[delay::kDelayModeId[1]] = 0.2;
    start();
    const auto drag_knob = [&](const char* name) {
        const Point c = centre(rect(name));
        // The drag starts 10 points above the centre and climbs to 60 above it in five steps, each
        // drawn in its own run so that the knob sees continuous movement.
        press(Point{c.x, c.y - 10.0f}, true);
        for (int i = 1; i <= 5; ++i) {
            ctx.push(in::PointerMoved{c.x, c.y - 10.0f - 10.0f * static_cast<float>(i)});
            run();
        }
        press(Point{c.x, c.y - 60.0f}, false);
        frames(25);
    };
    drag_knob("delay_knob_l");
    // Not even a begin is allowed, since the host would take an empty gesture for a touch of the
    // parameter.
    EXPECT_TRUE(bridge->take().empty());
    drag_knob("delay_knob_r");
    const auto calls = bridge->take();
    ASSERT_FALSE(calls.empty());
    // In Manual and Free the right knob drives the delay time, and the gesture has to open before
    // the first value is sent.
    EXPECT_EQ(calls.front(), plarn::testing::begin(delay::kDelayTimeId[1]));
}

TEST_F(Editor, StripSliderDragsAndSendsTheNormalizedValue) {
    // Auto mod L shown -100..100 from normalized 0.5 (0 %).
    bridge->values[delay::kAutoModId[0]] = 0.5;
    start();
    const Rect r = rect("param_slider_682a7c");
    EXPECT_EQ(r.max.y - r.min.y, kInteractHeight);
    EXPECT_EQ(r.max.x - r.min.x, 62.0f);
    const Point c = centre(r);
    press(c, true);
    ctx.push(in::PointerMoved{c.x + 20.0f, c.y});
    run();
    press(Point{c.x + 20.0f, c.y}, false);
    const auto calls = bridge->take();
    ASSERT_GE(calls.size(), 3u);
    // 20 points at 0.5 per point: +10 %, normalized 0.55.
    EXPECT_NEAR(calls[calls.size() - 2].value, 0.55, 1e-6);
}

TEST_F(Editor, GainCurveIsNotRecomputedWhileItsInputsStay) {
    // This meter is one of the inputs of curve 0. A first value is set before the warm-up runs so
    // that the cache is filled from it.
    bridge->meters[0x01000040] = 4.0f;
    frames(3);
    const auto* cache = tolvane::gui::context_memory(ctx).get_mut<gain_graph::GainCurveCache>(gain_graph::cache_key(0));
    ASSERT_NE(cache, nullptr);
    const std::uint64_t before = cache != nullptr ? cache->computations : 0;
    frames(10);
    // The entry is looked up again after the frames instead of keeping the old pointer, which
    // might not outlive changes to the context's memory.
    cache = tolvane::gui::context_memory(ctx).get_mut<gain_graph::GainCurveCache>(gain_graph::cache_key(0));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache != nullptr ? cache->computations : 0, before);
    bridge->meters[0x01000040] = 2.0f;
    frames(1);
    cache = tolvane::gui::context_memory(ctx).get_mut<gain_graph::GainCurveCache>(gain_graph::cache_key(0));
    ASSERT_NE(cache, nullptr);
    // Exactly one more: the changed meter value causes a single new computation.
    EXPECT_EQ(cache != nullptr ? cache->computations : 0, before + 1);
}

}  // namespace
}  // namespace parvolent::gui

namespace parvolent::gui {
namespace {

// Every vertex drawn in a disabled region, our own shapes included, is faded once by
// the theme's disabled factor; nothing outside it is.
TEST(DisabledRegion, FadesOurShapesOnceAndSensesNothing) {
    plarn::ui::GuiContext ctx;
    ctx.set_theme(editor_theme());
    std::vector<unsigned> alphas;
    // Starts as true so that the final check fails if the drawing callback never gets as far as
    // setting it.
    bool pressed_inside = true;
    // ImGui works out hovering with the help of the previous frame's windows, so only the second
    // pass gives a meaningful answer. The alphas are cleared each time and the last pass counts.
    for (int pass = 0; pass < 2; ++pass) {
        alphas.clear();
        ctx.push(in::PointerMoved{10.0f, 10.0f});
        plarn::ui::RawInput raw;
        raw.width = 200;
        raw.height = 200;
        (void)ctx.run(raw, [&](plarn::ui::GuiContext& c) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const tolvane::gui::ShapeList shapes{
                tolvane::gui::FilledRect{{{0, 0}, {20, 20}}, 0.0f, tolvane::gui::opaque(200, 100, 50)}};
            const int start = dl->VtxBuffer.Size;
            {
                // The region lasts as long as this object. The braces end it before the same
                // shapes are painted a second time, outside it.
                const DisabledRegion region(true);
                paint_list(c, *dl, shapes, plarn::ui::FontFamily::Proportional);
                // Puts the button over the square from (0, 0) to (20, 20), under the pointer at
                // (10, 10), so only the disabled region can keep it from being hovered.
                ImGui::SetCursorScreenPos(ImVec2(0, 0));
                ImGui::InvisibleButton("inside", ImVec2(20, 20));
                pressed_inside = ImGui::IsItemHovered();
            }
            const int mid = dl->VtxBuffer.Size;
            paint_list(c, *dl, shapes, plarn::ui::FontFamily::Proportional);
            for (int i = start; i < dl->VtxBuffer.Size; ++i) {
                alphas.push_back((dl->VtxBuffer[i].col >> IM_COL32_A_SHIFT) & 0xFFu);
                // An alpha is at most 255, so 1000 cannot be mistaken for one. It follows the last
                // vertex drawn inside the region.
                if (i == mid - 1) alphas.push_back(1000);  // the boundary
            }
        });
    }
    const float f = std::clamp(ImGuiStyle().DisabledAlpha, 0.0f, 1.0f);  // the theme keeps the dark style's
    // With ImGui's default factor of 0.6 this is 153. Shapes faded twice would come out near 92
    // and fail the comparison.
    const unsigned faded = static_cast<unsigned>(std::floor(255.0f * f + 0.5f));
    const auto boundary = std::find(alphas.begin(), alphas.end(), 1000u);
    // The marker is missing if the region drew no vertices, so the loops below cannot pass just
    // because there was nothing to compare.
    ASSERT_NE(boundary, alphas.end());
    ASSERT_NE(boundary, alphas.begin());
    for (auto it = alphas.begin(); it != boundary; ++it) EXPECT_EQ(*it, faded);
    for (auto it = boundary + 1; it != alphas.end(); ++it) EXPECT_EQ(*it, 255u);
    EXPECT_FALSE(pressed_inside);
}

}  // namespace
}  // namespace parvolent::gui
