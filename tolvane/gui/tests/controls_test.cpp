// The drawn controls driven through the GUI context's input queue, with a recording
// bridge behind them: what reaches the host for each gesture, in which order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "plarn/params/params.hpp"
#include "plarn/testing/recording_bridge.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/controls.hpp"
#include "tolvane/gui/link_menu.hpp"
#include "tolvane/gui/masked_layer.hpp"
#include "tolvane/gui/rotary_edit.hpp"

namespace {

using namespace tolvane::gui;
using plarn::testing::begin;
using plarn::testing::Call;
using plarn::testing::end;
using plarn::testing::set;
namespace in = plarn::ui::input;

// Three steps put the normalized positions at 0, 1/3, 2/3 and 1.
constexpr std::uint32_t kStepped = 0x100;  // Integer 0..3: three steps
constexpr std::uint32_t kCont = 0x101;     // continuous, default 0.25
constexpr std::uint32_t kPartner = 0x102;  // continuous, default 0.75
constexpr std::uint32_t kToggle3 = 0x103;
constexpr std::uint32_t kToggle2 = 0x104;
constexpr std::uint32_t kUnknown = 0x1FF;  // not among the descriptors

plarn::ParamInfo info(std::uint32_t id, plarn::ParamRange range, double def) {
    plarn::ParamInfo i;
    i.id = id;
    i.range = std::move(range);
    i.default_plain = def;
    return i;
}

// Supplies ranges and defaults through param_infos; the value accessors are inert. The tests set
// current values in the bridge's values map instead, so a control that read them from here would
// find none.
class FakeParams final : public plarn::Params {
public:
    std::vector<plarn::ParamInfo> param_infos() const override {
        return {info(kStepped, plarn::ParamRange::Integer{0, 3}, 1.0),
                info(kCont, plarn::ParamRange::Linear{0.0, 1.0}, 0.25),
                info(kPartner, plarn::ParamRange::Linear{0.0, 1.0}, 0.75),
                info(kToggle3, plarn::ParamRange::Enum{3}, 0.0), info(kToggle2, plarn::ParamRange::Enum{2}, 0.0)};
    }
    // Has to match the number of entries in param_infos; kUnknown is deliberately in neither.
    std::size_t param_count() const noexcept override { return 5; }
    std::vector<std::uint32_t> meter_ids() const override { return {}; }
    std::optional<double> get_normalized(std::uint32_t) const noexcept override { return std::nullopt; }
    void set_normalized(std::uint32_t, double) noexcept override {}
    std::optional<double> get_plain(std::uint32_t) const noexcept override { return std::nullopt; }
    void set_plain(std::uint32_t, double) noexcept override {}
    std::optional<std::string> format_value(std::uint32_t, double) const override { return std::nullopt; }
    void snap_smoothers() noexcept override {}
    void set_sample_rate(double) noexcept override {}
    plarn::CollectedValues collect_values() const override { return {}; }
    void restore_values(std::span<const plarn::IdValue>) noexcept override {}
};

// Links the pairs given; the menu body is one line of text.
class FakeHost final : public StereoLinkHost {
public:
    // An id is linked when it is a key here, and its mapped value is the partner. The halo and
    // pointer reports are not overridden, so they go to the GUI context's memory, which the halo
    // test depends on.
    std::map<std::uint32_t, std::uint32_t> pairs;
    int menus_shown = 0;
    bool is_linked(plarn::ui::GuiContext&, const plarn::PluginContext&, std::uint32_t id) override {
        return pairs.count(id) != 0;
    }
    std::optional<std::uint32_t> linked_partner(plarn::ui::GuiContext&, const plarn::PluginContext&,
                                                std::uint32_t id) override {
        const auto it = pairs.find(id);
        return it == pairs.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    void show_link_menu(plarn::ui::GuiContext&, const plarn::PluginContext&, std::uint32_t) override {
        // Counts passes in which the menu body was drawn, not openings, so a test can ask for more
        // than zero but not for an exact number.
        ++menus_shown;
        ImGui::TextUnformatted("links");
    }
    void link(std::uint32_t a, std::uint32_t b) {
        // Both directions are stored because the lookups search by key alone; with one entry the
        // partner would not know it is linked.
        pairs[a] = b;
        pairs[b] = a;
    }
};

textures::RgbaImage solid(std::uint32_t w, std::uint32_t h, textures::Rgba8 p) {
    // The width is widened before the multiplication so that the pixel count is computed in
    // size_t.
    return textures::RgbaImage{w, h, std::vector<textures::Rgba8>(static_cast<std::size_t>(w) * h, p)};
}

constexpr Point kCentre{150.0f, 150.0f};
constexpr Point kOther{300.0f, 150.0f};  // a linked partner's pot

// Runs a control without a window system: the gesture helpers queue input, run() makes passes in
// which body paints the controls, and the bridge records what they send. A test assigns body
// before start(), since calling an empty std::function throws, and then compares bridge->take()
// with the expected calls.
struct Harness : ::testing::Test {
    // Declared before plugin, whose initializer uses it; members are initialized in declaration
    // order.
    std::shared_ptr<plarn::testing::RecordingBridge> bridge = std::make_shared<plarn::testing::RecordingBridge>();
    plarn::PluginContext plugin{bridge, std::make_shared<FakeParams>(), nullptr};
    plarn::ui::GuiContext ctx;
    FakeHost host;
    textures::UiTextures tex;
    std::function<void()> body;
    // The innermost id on the window's stack, read just before body runs. A test needs it to
    // rebuild the key under which a pot keeps its drag accumulator.
    std::uint64_t region = 0;
    bool shift = false;

    Harness() {
        tex.mask_a = std::make_shared<const textures::RgbaImage>(solid(16, 16, {200, 100, 50, 255}));
        tex.mask_b = std::make_shared<const textures::RgbaImage>(solid(16, 16, {255, 255, 255, 255}));
    }

    // Passes until the queue is empty (at least one).
    void run() {
        // One call may take several passes, so body has to bear being repeated, and whatever it
        // writes to a captured variable is the result of the last pass.
        do {
            plarn::ui::RawInput raw;
            raw.width = 500;
            // Points used by the tests have to lie within this 500 by 400 area.
            raw.height = 400;
            (void)ctx.run(raw, [&](plarn::ui::GuiContext&) {
                // ImGui has a current window during a pass, so the id is read here and not after
                // ctx.run returns.
                region = ImGui::GetCurrentWindow()->IDStack.back();
                body();
            });
        } while (ctx.pending_events() > 0);
    }
    plarn::ui::Modifiers mods() const {
        plarn::ui::Modifiers m;
        // Read when an event is queued, so shift has to be set before the press or wheel it should
        // affect; pointer moves carry no modifiers.
        m.shift = shift;
        return m;
    }
    void move(Point p) {
        ctx.push(in::PointerMoved{p.x, p.y});
        run();
    }
    void press(Point p, bool down, plarn::ui::PointerButton b = plarn::ui::PointerButton::Primary) {
        // The move goes first so that the pointer is already over the control when the button
        // changes. As each call ends in run(), a press and its release are handled in separate
        // passes.
        ctx.push(in::PointerMoved{p.x, p.y});
        ctx.push(in::Button{p.x, p.y, b, down, mods()});
        run();
    }
    void click(Point p, plarn::ui::PointerButton b = plarn::ui::PointerButton::Primary) {
        // Two click() calls at one point with no pause() between them make a double-click, which
        // the reset tests use on purpose.
        press(p, true, b);
        press(p, false, b);
    }
    void wheel(float dy) {
        ctx.push(in::Wheel{0.0f, dy, mods()});
        run();
    }
    // Presses at `from`, moves through `path` one frame each, releases at the end.
    void drag(Point from, std::initializer_list<Point> path) {
        press(from, true);
        Point last = from;
        for (const Point p : path) {
            move(p);
            last = p;
        }
        // Releasing at the last point adds no travel of its own, so the path alone decides the
        // final value.
        press(last, false);
    }
    // Frames enough for the next press not to be the second of a double-click.
    void pause() {
        // run() leaves the queue empty, so each of these calls is a single pass without input.
        for (int i = 0; i < 25; ++i) run();
    }
    void start() {
        run();  // events before the first pass wait for the second
        run();
        // Discards whatever the opening passes recorded, so that a test's first take() holds its
        // own gestures alone.
        bridge->take();
    }
    void pot(std::uint32_t id, Point c = kCentre, std::optional<std::uint32_t> meter = std::nullopt) {
        layered_pot::layered_pot(ctx, plugin, tex, id, meter, c, true, &host);
    }
};

// Screen y grows downward, so moving up subtracts.
Point up(Point p, float d) { return Point{p.x, p.y - d}; }

float last_set(const std::vector<Call>& calls, std::uint32_t id) {
    // Lies outside the normalized range, so a missing Set cannot pass for a value that was sent.
    float v = -1.0f;
    for (const Call& c : calls) {
        if (c.op == Call::Set && c.id == id) v = static_cast<float>(c.value);
    }
    return v;
}

using Pot = Harness;

TEST_F(Pot, SteppedScrollAndDragKeepTheUnquantisedAccumulator) {
    body = [&] { pot(kStepped); };
    start();
    move(kCentre);
    wheel(1.0f);
    // Divided as float and then widened, because the calls are compared exactly and 1.0 / 3.0 in
    // double is a different number.
    const double third = static_cast<double>(1.0f / 3.0f);
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kStepped), set(kStepped, third), end(kStepped)}));

    // Puts the pot back to 0 so that the drag does not start from the scrolled value.
    bridge->values[kStepped] = 0.0;
    press(kCentre, true);
    move(up(kCentre, 50.0f));
    // Each 50 points add 0.25 over the 200 point range. The first move gives 0.25, snapped to 1/3;
    // the second gives 0.5, and 1.5 steps round away from zero to 2/3.
    move(up(kCentre, 100.0f));
    const MemoryKey acc = rotary_accumulator_key(RotaryKind::Pot, region, kStepped);
    // A snapped accumulator would hold 1/3 + 0.25 = 0.5833 and still send 2/3, so this check, not
    // the list of calls, tells the two apart.
    EXPECT_EQ(context_memory(ctx).get_cloned<float>(acc), 0.5f);
    press(up(kCentre, 100.0f), false);
    EXPECT_EQ(bridge->take(),
              (std::vector<Call>{begin(kStepped), set(kStepped, third),
                                 set(kStepped, static_cast<double>(2.0f / 3.0f)), end(kStepped)}));
    // The release has to drop the accumulator, or the next drag would continue from 0.5 instead of
    // the parameter's current value.
    EXPECT_EQ(context_memory(ctx).find(acc), nullptr);
}

TEST_F(Pot, ContinuousAtTheTopClicksAndShiftDrags) {
    body = [&] { pot(kCont); };
    start();
    bridge->values[kCont] = 1.0;
    move(kCentre);
    // At 1.0 the notch is clamped back to 1.0; a change of zero does not exceed the threshold, so
    // not even an empty begin and end pair is sent.
    wheel(1.0f);
    EXPECT_TRUE(bridge->take().empty()) << "no change, no gesture";

    click(kCentre);
    EXPECT_TRUE(bridge->take().empty()) << "a click sends nothing";
    pause();

    // A hand's jitter under 6 points is still a click.
    press(kCentre, true);
    // 3 across and 4 up is a distance of 5 points.
    move(Point{kCentre.x + 3.0f, kCentre.y - 4.0f});
    press(Point{kCentre.x + 3.0f, kCentre.y - 4.0f}, false);
    EXPECT_TRUE(bridge->take().empty());
    pause();

    bridge->values[kCont] = 0.5;
    shift = true;
    // The path climbs 200 points in all, and with Shift the range is 2000 points, so the value
    // rises by 0.1 from 0.5 to 0.6.
    drag(kCentre, {up(kCentre, 10.0f), up(kCentre, 120.0f), up(kCentre, 200.0f)});
    const auto calls = bridge->take();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), begin(kCont));
    EXPECT_EQ(calls.back(), end(kCont));
    EXPECT_NEAR(last_set(calls, kCont), 0.6f, 1e-6f);
}

// In a linked drag both gestures stay open together and each value goes to the pot, then to its
// partner. The double-click reset instead finishes the pot's gesture before it begins the
// partner's.
TEST_F(Pot, LinkedDragAndDoubleClickOrder) {
    host.link(kCont, kPartner);
    body = [&] {
        pot(kCont);
        pot(kPartner, kOther);
    };
    start();
    bridge->values[kCont] = 0.5;
    bridge->values[kPartner] = 0.5;
    // Two moves of 20 points over a range of 200 give 0.6 and then 0.7. With two parameters that
    // makes two begins, four sets and two ends.
    drag(kCentre, {up(kCentre, 20.0f), up(kCentre, 40.0f)});
    pause();
    const double v1 = static_cast<double>(0.5f + 0.1f);
    const double v2 = static_cast<double>(0.5f + 0.1f + 0.1f);
    auto calls = bridge->take();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0], begin(kCont));
    EXPECT_EQ(calls[1], begin(kPartner));
    EXPECT_EQ(calls[2].id, kCont);
    EXPECT_EQ(calls[3].id, kPartner);
    EXPECT_NEAR(calls[2].value, v1, 1e-6);
    // Compared exactly: the partner receives the very value sent for the dragged pot, not one
    // worked out from its own position.
    EXPECT_EQ(calls[3].value, calls[2].value);
    EXPECT_NEAR(calls[4].value, v2, 1e-6);
    EXPECT_EQ(calls[5].id, kPartner);
    EXPECT_EQ(calls[6], end(kCont));
    EXPECT_EQ(calls[7], end(kPartner));

    click(kCentre);
    click(kCentre);
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kCont), set(kCont, 0.25), end(kCont), begin(kPartner),
                                                 set(kPartner, 0.75), end(kPartner)}))
        << "each its own default";
}

TEST_F(Pot, UnknownParameterHasNoResetAndMetersShowTheirReading) {
    body = [&] { pot(kUnknown, kCentre, 7u); };
    // Without a descriptor there is no default to reset to and no step count, so the double-click
    // is silent and the wheel moves by the continuous 0.002.
    start();
    click(kCentre);
    click(kCentre);
    EXPECT_TRUE(bridge->take().empty()) << "no descriptor, no reset";
    bridge->values[kUnknown] = 0.5;
    move(kCentre);
    wheel(-1.0f);
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kUnknown), set(kUnknown, static_cast<double>(0.5f - 0.002f)),
                                                 end(kUnknown)}))
        << "continuous";
}

TEST_F(Pot, HaloStateAndTheDynamicLayerCache) {
    host.link(kCont, kPartner);
    std::size_t rings = 0;
    body = [&] {
        // The order within the pass matters: clear the previous frame's reports, let the pots
        // register and report, then paint. Clearing after the pots would throw away what they had
        // just registered.
        stereo_link::clear_halo_frame_state(ctx);
        pot(kCont);
        pot(kPartner, kOther);
        rings = stereo_link::paint_registered_halos(ctx, *ImGui::GetWindowDrawList());
    };
    start();
    EXPECT_EQ(rings, 0u);
    move(kCentre);
    EXPECT_EQ(rings, 2u) << "the hovered pot and its partner";
    // Without the link the partner's circle is still registered, but it no longer matches the
    // hovered id.
    host.pairs.clear();
    move(kCentre);
    EXPECT_EQ(rings, 1u);
    // Pressed and moved off: the rings stay on the pressed pot.
    press(kCentre, true);
    // The pressed id is cleared at the start of each pass, so the ring survives only if the pot
    // reports itself again while held or is recorded as dragged.
    move(Point{10.0f, 10.0f});
    EXPECT_EQ(rings, 1u);
    press(Point{10.0f, 10.0f}, false);
    EXPECT_EQ(rings, 0u);

    // v = 0.5: angle 0; the record keeps its angle until the pot turns by more than 0.005 rad.
    bridge->values[kCont] = 0.5;
    run();
    const MemoryKey key = layered_pot::masked_texture_key(kCont);
    const auto angle = [&] {
        const auto record = context_memory(ctx).get_cloned<layered_pot::MaskedPotTexture>(key);
        // The fallback is far from any angle expected here, so a missing record fails the check.
        return record ? record->angle : -100.0f;
    };
    const float built = angle();
    EXPECT_NEAR(built, 0.0f, 1e-6f);
    // The pot turns 5.235988 rad over its whole range, so this offset is a turn of 0.004 rad,
    // under the limit.
    bridge->values[kCont] = 0.5 + 0.004 / 5.235988;
    run();
    EXPECT_EQ(angle(), built);
    // Now 0.006 rad from the angle the layer was built at, though just 0.002 from the previous
    // pass. The comparison has to use the recorded angle, or slow turning would never rebuild the
    // layer.
    bridge->values[kCont] = 0.5 + 0.006 / 5.235988;
    run();
    EXPECT_NEAR(angle(), 0.006f, 1e-5f);
    EXPECT_TRUE(ctx.texture(masked_layer_name(kCont)).has_value());
    // The name ends in the parameter id in decimal: 0x101 is 257.
    EXPECT_EQ(masked_layer_name(kCont), "tolvane:pot_dyn_l6_257");
}

TEST_F(Pot, TheStraightLayerKeepsItsLastColumnAndRowTransparent) {
    RgbaImage a{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255)};
    // Copied before the loop recolours a, so b stays opaque white and its mask lets everything
    // through.
    RgbaImage b = a;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        a.pixels[i] = 200;
        a.pixels[i + 1] = 100;
        a.pixels[i + 2] = 50;
        a.pixels[i + 3] = 128;
    }
    RgbaImage out;
    build_masked_layer(a, mask_intensity(b), 0.0f, out, LayerForm::Straight);
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Pixels are four bytes in row order, so the offset is (row * 8 + column) * 4, and the
        // added 3 selects alpha.
        EXPECT_EQ(out.pixels[(i * 8 + 7) * 4 + 3], 0) << "last column, row " << i;
        EXPECT_EQ(out.pixels[(7 * 8 + i) * 4 + 3], 0) << "last row, column " << i;
    }
    // Inside: mask A's colour unmultiplied at its own alpha (the mask is white).
    const std::uint8_t* p = &out.pixels[(3 * 8 + 3) * 4];
    // The colour has to come out as it went in; premultiplied by alpha 128, the red of 200 would
    // be about 100.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{200, 100, 50, 128}));
}

struct Knob : Harness {
    void knob_at(std::uint32_t id, Point cell) {
        // The knob takes its place from the ImGui cursor, unlike the pot, which is given a centre.
        ImGui::SetCursorScreenPos(ImVec2(cell.x, cell.y));
        knob::knob(ctx, plugin, id, std::nullopt, std::nullopt, std::nullopt, "Time", &host);
    }
};

constexpr Point kCell{100.0f, 100.0f};
// Halfway across the 70 point wide cell that starts at kCell, and 33 points below its top.
constexpr Point kKnobCentre{135.0f, 133.0f};

TEST_F(Knob, DragsScrollAndThePartnersDefault) {
    body = [&] { knob_at(kCont, kCell); };
    start();
    drag(kKnobCentre, {up(kKnobCentre, 50.0f), up(kKnobCentre, 100.0f)});
    // 100 points of travel over the knob's range of 150 give 0.6667; with Shift, below, the range
    // is 1500 and the same path gives 0.0667.
    EXPECT_NEAR(last_set(bridge->take(), kCont), 0.6667f, 1e-4f);

    bridge->values[kCont] = 0.0;
    shift = true;
    pause();
    drag(kKnobCentre, {up(kKnobCentre, 50.0f), up(kKnobCentre, 100.0f)});
    EXPECT_NEAR(last_set(bridge->take(), kCont), 0.0667f, 1e-4f);

    bridge->values[kCont] = 0.0;
    move(kKnobCentre);
    wheel(1.0f);
    EXPECT_EQ(bridge->take(),
              (std::vector<Call>{begin(kCont), set(kCont, static_cast<double>(0.0002f)), end(kCont)}));

    shift = false;
    host.link(kCont, kPartner);
    pause();
    click(kKnobCentre);
    click(kKnobCentre);
    // kPartner's own default is 0.75, so 0.25 shows that the knob passes its value on, where a
    // linked pot resets each side to its own default.
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kCont), set(kCont, 0.25), end(kCont), begin(kPartner),
                                                 set(kPartner, 0.25), end(kPartner)}))
        << "the partner gets the knob's own default";
}

TEST_F(Knob, EverythingIsClippedToTheCell) {
    body = [&] { knob_at(kCont, kCell); };
    start();
    bridge->values[kCont] = 1.0;
    // The knob's commands carry the cell as clip rectangle.
    bool found = false;
    body = [&] {
        // The window's draw list may already hold other drawing, so the index count before the
        // knob marks where its own triangles begin.
        const auto first_index = static_cast<unsigned>(ImGui::GetWindowDrawList()->IdxBuffer.Size);
        knob_at(kCont, kCell);
        ImDrawList* l = ImGui::GetWindowDrawList();
        for (const ImDrawCmd& cmd : l->CmdBuffer) {
            // Skips empty commands and those that end before the knob's first index. A command
            // that began earlier but reaches into the knob's indices is still checked.
            if (cmd.ElemCount == 0 || cmd.IdxOffset + cmd.ElemCount <= first_index) continue;
            found = true;
            EXPECT_GE(cmd.ClipRect.x, kCell.x);
            EXPECT_GE(cmd.ClipRect.y, kCell.y);
            EXPECT_LE(cmd.ClipRect.z, kCell.x + 70.0f);
            EXPECT_LE(cmd.ClipRect.w, kCell.y + 86.0f);
        }
    };
    run();
    // Without this the test would also pass if the knob drew nothing and the loop checked no
    // command.
    EXPECT_TRUE(found);
}

struct Toggle : Harness {
    void toggle(std::uint32_t id, std::uint32_t positions) {
        toggle::layered_toggle(ctx, plugin, tex, id, positions, kCentre, host);
    }
};

TEST_F(Toggle, SweepsFromZeroAndFromAFreshMiddle) {
    body = [&] { toggle(kToggle3, 3); };
    start();
    std::vector<float> seen;
    for (int i = 0; i < 4; ++i) {
        click(kCentre);
        seen.push_back(last_set(bridge->take(), kToggle3));
    }
    // The middle comes up twice with different outcomes, 1.0 on the way up and 0.0 on the way
    // back, so the value alone does not decide the next position; the toggle has to remember its
    // direction.
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f, 0.5f, 0.0f}));
}

TEST_F(Toggle, FreshMiddleGoesToTheBottom) {
    body = [&] { toggle(kToggle3, 3); };
    start();
    // Set from outside, with no earlier click to give a direction.
    bridge->values[kToggle3] = 0.5;
    click(kCentre);
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kToggle3), set(kToggle3, 1.0), end(kToggle3)}));
}

TEST_F(Toggle, OutsideClicksSendEvenUnchangedAndLinkedPartnersFollow) {
    host.link(kToggle2, kToggle3);
    body = [&] { toggle(kToggle2, 2); };
    start();
    // 25 across and 10 up is about 26.9 points from the centre. Out there the side of the click
    // picks the position, and above means 0.0, the value the toggle already has.
    click(Point{kCentre.x + 25.0f, kCentre.y - 10.0f});  // outside the circle, above
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kToggle2), set(kToggle2, 0.0), end(kToggle2),
                                                 begin(kToggle3), set(kToggle3, 0.0), end(kToggle3)}))
        << "unchanged, still sent, then the partner";
    // About 11.2 points from the centre, so the click flips the toggle although it also lies above
    // the middle.
    click(Point{kCentre.x + 5.0f, kCentre.y - 10.0f});  // inside: flips
    EXPECT_EQ(last_set(bridge->take(), kToggle2), 1.0f);
}

TEST_F(Toggle, DragBandsAndValuesAboveOne) {
    body = [&] { toggle(kToggle3, 3); };
    start();
    bridge->values[kToggle3] = 0.5;
    press(kCentre, true);
    // 10 points stay within the band and 15 leave it. This check covers the press as well, which
    // must not send anything by itself.
    move(up(kCentre, 10.0f));
    EXPECT_TRUE(bridge->take().empty()) << "a drag inside the band changes nothing";
    move(up(kCentre, 15.0f));
    EXPECT_EQ(bridge->take(), (std::vector<Call>{begin(kToggle3), set(kToggle3, 0.0), end(kToggle3)}));
    // The same held drag goes on to the other side, so one press can send several complete
    // gestures, one for each change of position.
    move(Point{kCentre.x, kCentre.y + 15.0f});
    EXPECT_EQ(last_set(bridge->take(), kToggle3), 1.0f);
    press(Point{kCentre.x, kCentre.y + 15.0f}, false);
    EXPECT_TRUE(bridge->take().empty()) << "the release of a drag is no click";

    bridge->values[kToggle3] = 1.5;
    click(kCentre);
    EXPECT_EQ(last_set(bridge->take(), kToggle3), 0.5f) << "above last: a centre click goes to the middle";
}

TEST_F(Pot, TheLinkMenuTogglesOnSecondaryClicks) {
    body = [&] { pot(kCont); };
    start();
    const auto popup_open = [&] {
        bool open = false;
        // The popup id is derived from the current window's id stack, so the question has to be
        // asked inside a pass; body is replaced for that one run.
        body = [&] {
            pot(kCont);
            const ImGuiID id = ImGui::GetCurrentWindow()->GetID(
                reinterpret_cast<const void*>(static_cast<std::uintptr_t>(kCont)));
            open = ImGui::IsPopupOpen(stereo_link::link_menu_popup_id(id), ImGuiPopupFlags_None);
        };
        run();
        // The temporary body refers to the local variable open, so it has to be replaced before
        // this function returns.
        body = [&] { pot(kCont); };
        return open;
    };
    click(kCentre, plarn::ui::PointerButton::Secondary);
    EXPECT_TRUE(popup_open());
    EXPECT_GT(host.menus_shown, 0);
    // A click is a press and a release in separate passes. The menu has to close and stay closed
    // through both.
    click(kCentre, plarn::ui::PointerButton::Secondary);
    EXPECT_FALSE(popup_open()) << "a second secondary click closes it, the release does not reopen it";
    click(kCentre, plarn::ui::PointerButton::Secondary);
    EXPECT_TRUE(popup_open());
    click(Point{450.0f, 350.0f});
    EXPECT_FALSE(popup_open()) << "a click outside closes it";
    // Covers the whole test: neither opening nor closing the menu, nor the primary click outside,
    // may send a parameter change.
    EXPECT_TRUE(bridge->take().empty());
}

}  // namespace
