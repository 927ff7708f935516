// The toolkit context without a GPU: input, zoom, pass output and memory.
#include <gtest/gtest.h>

#include <stdexcept>

#include <imgui.h>

#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "ui_test_support.hpp"

namespace plarn::ui {
namespace {

using namespace std::chrono_literals;

// The time is left at its default, so passes made with this input see a clock that stands still.
RawInput screen(float w = 200, float h = 100, float ppp = 1.0f) {
    RawInput in;
    in.width = w;
    in.height = h;
    in.pixels_per_point = ppp;
    return in;
}

// A button at the window's top-left; counts clicks.
struct ButtonBody {
    // Kept outside the pass, because the button is submitted anew in each one and a click shows up
    // in just one of them.
    int clicks = 0;
    void operator()(GuiContext&) {
        if (ImGui::Button("press me", ImVec2(80, 30))) ++clicks;
    }
};

input::Button button(float x, float y, bool pressed, PointerButton b = PointerButton::Primary) {
    return input::Button{x, y, b, pressed, {}};
}

// ImGui looks at the mouse buttons once per frame, so a press and a release applied together would
// leave no click. The queue has to spread them over passes and ask for those passes itself.
TEST(GuiContext, APressAndAReleaseInOneTickClickAButton) {
    GuiContext ctx;
    ButtonBody body;
    auto run = [&] { return ctx.run(screen(), [&](GuiContext& c) { body(c); }); };
    // Both arrive before the first pass, as in one tick.
    ctx.push(input::PointerMoved{20, 10});
    ctx.push(button(20, 10, true));
    ctx.push(button(20, 10, false));
    int passes = 0;
    // `passes` counts the passes that asked for another one. The limit of 6 keeps a context that
    // never calms down from looping for ever.
    for (; passes < 6; ++passes) {
        const auto out = run();
        if (!out.repaint_after) break;
        EXPECT_EQ(*out.repaint_after, 0ns);
    }
    EXPECT_EQ(body.clicks, 1);
    EXPECT_EQ(ctx.pending_events(), 0u);
    EXPECT_LE(passes, 4);

    // Again on a settled context: a press and release between two passes.
    ctx.push(button(20, 10, true));
    ctx.push(button(20, 10, false));
    run();
    EXPECT_EQ(ctx.pending_events(), 1u);  // the release waits for the next pass
    run();
    // The click counts on release, so it appears in the second pass.
    EXPECT_EQ(body.clicks, 2);
    // A click away from the button does nothing.
    ctx.push(button(150, 80, true));
    ctx.push(button(150, 80, false));
    for (int i = 0; i < 3; ++i) run();
    EXPECT_EQ(body.clicks, 2);
}

TEST(GuiContext, AQueueStopsWhereAButtonOrKeyWouldChangeTwiceOrThePointerWouldLeaveAPress) {
    const struct {
        const char* what;
        std::vector<InputEvent> events;
        // Events still queued after one pass. In "press, move" the press applies and the move
        // stops the queue, so the move and the release remain: 2. In "two keys" both presses
        // apply, and the release of the first key waits: 1.
        std::size_t left;
    } cases[] = {
        {"moves only", {input::PointerMoved{1, 1}, input::PointerMoved{2, 2}, input::PointerMoved{3, 3}}, 0},
        {"press then release", {button(5, 5, true), button(5, 5, false)}, 1},
        {"press, move", {button(5, 5, true), input::PointerMoved{9, 9}, button(9, 9, false)}, 2},
        {"two buttons", {button(5, 5, true), button(5, 5, true, PointerButton::Secondary)}, 0},
        {"press twice", {button(5, 5, true), button(5, 5, true)}, 0},  // no second change
        {"key down, up", {input::KeyEvent{Key::A, true}, input::KeyEvent{Key::A, false}}, 1},
        {"key repeats", {input::KeyEvent{Key::A, true}, input::KeyEvent{Key::A, true, true}, input::Text{"aa"}}, 0},
        {"two keys", {input::KeyEvent{Key::Num1, true}, input::KeyEvent{Key::Z, true}, input::KeyEvent{Key::Num1, false}},
         1},
        {"wheel and text", {input::Wheel{0, 20}, input::Text{"x"}, input::Wheel{0, -20}}, 0},
        {"gone after a press", {button(5, 5, true), input::PointerGone{}}, 1},
    };
    for (const auto& c : cases) {
        // A context per case, so that held keys and leftover events do not leak into the next.
        GuiContext ctx;
        ctx.run(screen(), [](GuiContext&) {});  // settle the first frame
        for (const auto& e : c.events) ctx.push(e);
        // Exactly one pass, since a second would take more from the queue and change the count.
        const auto out = ctx.run(screen(), [](GuiContext&) {});
        EXPECT_EQ(ctx.pending_events(), c.left) << c.what;
        ASSERT_TRUE(out.repaint_after) << c.what;  // input is followed by another pass
        EXPECT_EQ(*out.repaint_after, 0ns) << c.what;
    }
}

TEST(GuiContext, KeysAndTextReachImGui) {
    GuiContext ctx;
    ctx.run(screen(), [](GuiContext&) {});
    ctx.push(input::KeyEvent{Key::Num7, true});
    // The second modifier is Ctrl, as the KeyCtrl check below shows. The keys differ, so nothing
    // is held back and one pass sees all three events.
    ctx.push(input::KeyEvent{Key::Enter, true, false, Modifiers{false, true}});
    // Three UTF-8 bytes but two characters: é must arrive as the single code point 0xE9.
    ctx.push(input::Text{"é1"});
    bool seven = false, enter = false, ctrl = false;
    std::vector<ImWchar> chars;
    // Read inside the body, because ImGui empties the character queue when the frame ends and this
    // context is current only during the pass.
    ctx.run(screen(), [&](GuiContext&) {
        const ImGuiIO& io = ImGui::GetIO();
        // The toolkit's key values serve directly as ImGui's key indices, whereas Enter goes
        // through ImGui's own key map.
        seven = ImGui::IsKeyDown(static_cast<int>(Key::Num7));
        enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        ctrl = io.KeyCtrl;
        chars.assign(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    });
    EXPECT_TRUE(seven);
    EXPECT_TRUE(enter);
    EXPECT_TRUE(ctrl);
    EXPECT_EQ(chars, (std::vector<ImWchar>{0xE9, '1'}));
}

TEST(GuiContext, TheCurrentModifiersApplyAfterTheQueuedEvents) {
    GuiContext ctx;
    ctx.run(screen(), [](GuiContext&) {});
    RawInput in = screen();
    // The third modifier is Shift.
    in.modifiers = Modifiers{false, false, true};
    ctx.push(input::PointerMoved{10.0f, 10.0f});  // a move carries no modifiers of its own
    bool shift = false;
    ctx.run(in, [&](GuiContext&) { shift = ImGui::GetIO().KeyShift; });
    EXPECT_TRUE(shift);
    // A key held back for the next pass keeps its own modifiers until it applies.
    ctx.push(input::KeyEvent{Key::A, true, false, Modifiers{false, true}});
    ctx.push(input::KeyEvent{Key::A, false, false, Modifiers{false, true}});
    bool ctrl = false;
    in.modifiers = Modifiers{};
    // The raw input has no modifiers, yet Ctrl must still hold: an event is left in the queue, so
    // the key's own modifiers count.
    ctx.run(in, [&](GuiContext&) { ctrl = ImGui::GetIO().KeyCtrl; });
    EXPECT_TRUE(ctrl);
    // The release empties the queue, and the raw input's modifiers take over although the release
    // itself carries Ctrl.
    ctx.run(in, [&](GuiContext&) { ctrl = ImGui::GetIO().KeyCtrl; });
    EXPECT_FALSE(ctrl);
}

TEST(GuiContext, WheelPointerGoneAndFocusLoss) {
    GuiContext ctx;
    ctx.run(screen(), [](GuiContext&) {});
    ctx.push(input::PointerMoved{30, 20});
    ctx.push(input::KeyEvent{Key::B, true});
    // Two wheel events in one pass add up: 40 + 20 = 60 points vertically, which is 3 notches, and
    // -20 horizontally, which is -1.
    ctx.push(input::Wheel{-20, 40, Modifiers{false, false, true}});
    ctx.push(input::Wheel{0, 20});
    float wheel = 0.0f, wheel_h = 0.0f, sx = 0.0f, sy = 0.0f;
    // `shift` starts out true, so the false expected below has to come from the pass.
    bool shift = true, b_down = false, valid = false;
    ctx.run(screen(), [&](GuiContext& c) {
        const ImGuiIO& io = ImGui::GetIO();
        wheel = io.MouseWheel;
        wheel_h = io.MouseWheelH;
        sx = c.scroll_delta_x();
        sy = c.scroll_delta_y();
        shift = io.KeyShift;  // the last event's modifiers
        b_down = ImGui::IsKeyDown(static_cast<int>(Key::B));
        valid = ImGui::IsMousePosValid();
    });
    EXPECT_FLOAT_EQ(sy, 60.0f);
    EXPECT_FLOAT_EQ(sx, -20.0f);
    EXPECT_FLOAT_EQ(wheel, 3.0f);  // 20 points a notch
    EXPECT_FLOAT_EQ(wheel_h, -1.0f);
    EXPECT_FALSE(shift);
    EXPECT_TRUE(b_down);
    EXPECT_TRUE(valid);

    // With no button held, losing the pointer does not stop the queue, so the focus loss applies
    // in the same pass. B went down in the pass before and gets no release event; only the focus
    // loss can let it go.
    ctx.push(input::PointerGone{});
    ctx.push(input::Focus{false});
    ctx.run(screen(), [&](GuiContext& c) {
        sy = c.scroll_delta_y();
        b_down = ImGui::IsKeyDown(static_cast<int>(Key::B));
        valid = ImGui::IsMousePosValid();
    });
    EXPECT_FLOAT_EQ(sy, 0.0f);  // scroll belongs to one pass
    EXPECT_FALSE(b_down);       // a window that lost focus holds no keys
    EXPECT_FALSE(valid);
}

// Zoom divides the size in points and multiplies the scale. A 300 × 150 screen at 2 pixels per
// point and zoom 1.5 becomes 200 × 100 points at scale 3, the same 600 × 300 pixels.
TEST(GuiContext, ZoomShrinksTheScreenAndRaisesThePixelsPerPoint) {
    const struct {
        float zoom, ppp, w, h;
        float display_w, display_h, scale;
    } cases[] = {{1.0f, 1.0f, 200, 100, 200, 100, 1.0f}, {2.0f, 1.0f, 200, 100, 100, 50, 2.0f},
                 {0.5f, 2.0f, 200, 100, 400, 200, 1.0f}, {1.5f, 2.0f, 300, 150, 200, 100, 3.0f}};
    for (const auto& c : cases) {
        GuiContext ctx;
        ctx.set_zoom_factor(c.zoom);
        ImVec2 size, fb;
        float font_size = 0.0f;
        const auto out = ctx.run(screen(c.w, c.h, c.ppp), [&](GuiContext&) {
            size = ImGui::GetIO().DisplaySize;
            fb = ImGui::GetIO().DisplayFramebufferScale;
            font_size = ImGui::GetFontSize();
        });
        // Checked outside the pass from copies, since the ImGui state belongs to the context that
        // was current inside it.
        EXPECT_FLOAT_EQ(size.x, c.display_w);
        EXPECT_FLOAT_EQ(size.y, c.display_h);
        EXPECT_FLOAT_EQ(fb.x, c.scale);
        EXPECT_FLOAT_EQ(out.pixels_per_point, c.scale);
        // Baked at size × scale, drawn at size.
        EXPECT_NEAR(font_size, GuiContext::kBodyTextSize, 1e-4);
        EXPECT_FLOAT_EQ(ctx.font(FontFamily::Proportional, GuiContext::kBodyTextSize)->FontSize,
                        GuiContext::kBodyTextSize * c.scale);
    }
    GuiContext ctx;
    // The fresh context has zoom 1, and it must still read 1 after zero, a negative value and NaN.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ctx.set_zoom_factor(bad);
        EXPECT_EQ(ctx.zoom_factor(), 1.0f);
    }
}

TEST(GuiContext, RepaintRequestsKeepTheSmallestDelayAndLinksComeOut) {
    GuiContext ctx;
    // The first pass may ask for another while the context settles, so calm is checked on the
    // second.
    ctx.run(screen(), [](GuiContext&) {});
    auto out = ctx.run(screen(), [](GuiContext&) {});
    EXPECT_FALSE(out.repaint_after);
    out = ctx.run(screen(), [](GuiContext& c) {
        // The smallest delay sits in the middle, so keeping either the first or the last request
        // would fail.
        c.request_repaint_after(2s);
        c.request_repaint_after(300ms);
        c.request_repaint_after(1s);
        c.open_url("https://example.org/a");
        // Links come out in order and unfiltered, even one that openable_link would refuse.
        c.open_url("mailto:x");
    });
    ASSERT_TRUE(out.repaint_after);
    EXPECT_EQ(*out.repaint_after, 300ms);
    EXPECT_EQ(out.open_urls, (std::vector<std::string>{"https://example.org/a", "mailto:x"}));
    out = ctx.run(screen(), [](GuiContext& c) {
        c.request_repaint_after(1s);
        // A plain request counts as a delay of zero and beats the one second asked for before it.
        c.request_repaint();
    });
    EXPECT_EQ(out.repaint_after, 0ns);
    // Requests and links belong to the pass that made them; an empty pass must report neither.
    out = ctx.run(screen(), [](GuiContext&) {});
    EXPECT_FALSE(out.repaint_after);
    EXPECT_TRUE(out.open_urls.empty());
}

TEST(GuiContext, SettingsTheTrapsNeedAndTheCallersContextIsRestored) {
    // A foreign context is current beforehand, so both the constructor and the passes have
    // something to give back.
    ImGuiContext* mine = ImGui::CreateContext();
    ImGui::SetCurrentContext(mine);
    GuiContext ctx;
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    float dt = 0.0f;
    // Starts non-null, so the null expected below has to come from the pass. A null name stops
    // ImGui from writing a settings file.
    const char* ini = "set";
    ImGuiContext* inside = nullptr;
    ctx.run(screen(), [&](GuiContext&) {
        dt = ImGui::GetIO().DeltaTime;
        ini = ImGui::GetIO().IniFilename;
        inside = ImGui::GetCurrentContext();
    });
    EXPECT_FLOAT_EQ(dt, 1.0f / 60.0f);  // time 0
    EXPECT_EQ(ini, nullptr);
    EXPECT_EQ(inside, ctx.imgui());
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    RawInput later = screen();
    // Sets the starting point for the next step: 2.25 - 2.0 = 0.25 seconds.
    later.time = 2.0;
    ctx.run(later, [](GuiContext&) {});
    later.time = 2.25;
    ctx.run(later, [&](GuiContext&) { dt = ImGui::GetIO().DeltaTime; });
    EXPECT_FLOAT_EQ(dt, 0.25f);
    ctx.run(later, [&](GuiContext&) { dt = ImGui::GetIO().DeltaTime; });  // the clock stood still
    // ImGui asserts that the time step is above zero after the first frame, so two passes at the
    // same time still need a positive one.
    EXPECT_GT(dt, 0.0f);
    ImGui::DestroyContext(mine);
}

TEST(GuiContext, AFailingBodyEndsTheFrameAndTheNextPassRuns) {
    GuiContext ctx;
    EXPECT_THROW(ctx.run(screen(),
                         [](GuiContext&) {
                             // The child window and the group are still open when the body throws.
                             // They have to be closed before the frame can end, or ImGui's check
                             // for unmatched calls would fail.
                             ImGui::BeginChild("c", ImVec2(20, 20));
                             ImGui::BeginGroup();
                             throw std::runtime_error("no");
                         }),
                 std::runtime_error);
    // No context was current before the call, and that state must come back on the exception path
    // too.
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    int ran = 0;
    // Starting a new frame shows that the failed one was really ended.
    ctx.run(screen(), [&](GuiContext&) {
        ++ran;
        ImGui::Text("fine");
    });
    EXPECT_EQ(ran, 1);
}

TEST(GuiContext, TemporaryMemoryIsTypedPerKey) {
    GuiContext ctx;
    // Creates the value when there is none; the type is part of the key, so an int and a string
    // can share one name.
    ctx.temp<int>("drag") = 5;
    ctx.temp<std::string>("drag") = "text";
    EXPECT_EQ(ctx.temp<int>("drag"), 5);
    EXPECT_EQ(ctx.temp<std::string>("drag"), "text");
    // find_temp answers null where temp would create, and the name alone is no match: nothing of
    // type double was stored.
    EXPECT_EQ(ctx.find_temp<double>("drag"), nullptr);
    ASSERT_NE(ctx.find_temp<int>("drag"), nullptr);
    // Removes the int only; the string of the same name survives.
    ctx.remove_temp<int>("drag");
    EXPECT_EQ(ctx.find_temp<int>("drag"), nullptr);
    EXPECT_EQ(ctx.temp<std::string>("drag"), "text");
    EXPECT_EQ(GuiContext().find_temp<std::string>("drag"), nullptr);  // one per context
}

TEST(GuiContext, FontFamiliesTakeFacesAtTheFrontAndApplyFontLeavesOnlyTheEditorFace) {
    FontDefinitions defs;
    defs.proportional = {"b"};
    // One list already has a face and the other is empty; the new face must come first in both.
    defs.insert_front(FontFamily::Proportional, "a");
    defs.insert_front(FontFamily::Monospace, "m");
    EXPECT_EQ(defs.proportional, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defs.monospace, (std::vector<std::string>{"m"}));

    const auto& bytes = test::test_font();
    ASSERT_FALSE(bytes.empty());
    GuiContext ctx;
    apply_font(ctx, bytes);
    EXPECT_EQ(ctx.fonts().proportional, (std::vector<std::string>{"plarn_default"}));
    EXPECT_EQ(ctx.fonts().monospace, (std::vector<std::string>{"plarn_default"}));
    ASSERT_EQ(ctx.fonts().font_data.size(), 1u);
    const auto& face = ctx.fonts().font_data.begin()->second;
    // The same address means the face refers to the caller's bytes without a copy, so they must
    // live as long as the context uses them.
    EXPECT_EQ(face.bytes.data(), bytes.data());
    EXPECT_EQ(face.scale, 1.0f);
    EXPECT_EQ(face.y_offset, 0.0f);
    std::string name;
    int faces = 0;
    ctx.run(screen(), [&](GuiContext&) {
        const ImFont* f = ImGui::GetFont();
        name = f->ConfigData->Name;
        // One source means the font was built from the editor's face alone, with no built-in face
        // merged in.
        faces = f->ConfigDataCount;
    });
    EXPECT_EQ(name, "plarn_default");
    EXPECT_EQ(faces, 1);

    // Bytes stb_truetype cannot open never reach the atlas: the built-in face stands in.
    const std::uint8_t junk[64] = {1, 2, 3};
    GuiContext bad;
    apply_font(bad, junk);
    bool drew = false;
    bad.run(screen(), [&](GuiContext&) {
        ImGui::Text("still here");
        // A non-null font, after text was drawn with it, shows that the pass had something usable.
        drew = ImGui::GetFont() != nullptr;
    });
    EXPECT_TRUE(drew);
}

TEST(GuiContext, ASizeFirstAskedForIsBakedForTheNextPass) {
    GuiContext ctx;
    ImFont* first = nullptr;
    // The atlas cannot gain a size in the middle of a pass, so the context hands out another font
    // and asks for a repaint.
    auto out = ctx.run(screen(), [&](GuiContext& c) { first = c.font(FontFamily::Proportional, 20.0f); });
    EXPECT_NE(first, nullptr);  // the nearest stands in
    ASSERT_TRUE(out.repaint_after);
    float size = 0.0f;
    // At scale 1 the baked size equals the size asked for; at scale 2 it would be 40.
    ctx.run(screen(), [&](GuiContext& c) { size = c.font(FontFamily::Proportional, 20.0f)->FontSize; });
    EXPECT_FLOAT_EQ(size, 20.0f);
}

}  // namespace
}  // namespace plarn::ui
