// The plug view over a fake editor, without a display: sizes and the content scale,
// the pending size of a re-entrant onSize, the deferred opening, resize requests
// through the host's frame, the editor's edits reaching the component handler, and
// the host run loop the editor's timers and watches go to.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "paneweld/run_loop.hpp"
#include "plarn/vst3/tests/vst3_fixture.hpp"
#include "plarn/vst3/vst3_component_object.hpp"
#include "plarn/vst3/vst3_factory_object.hpp"
#include "plarn/vst3/vst3_plug_view.hpp"
#include "plarn/vst3/vst3_register.hpp"

namespace plarn::vst3::testing {
namespace {

// An editor whose limits a test sets and whose calls it sees. open registers a
// timer and a descriptor watch on the current run loop, as a window does.
struct FakeEditor final : Editor {
    // The default size is already 3:2 and within the limits below, so fitting leaves it alone
    // until a test asks for another size.
    EditorSize current{600, 400};
    EditorSize min{300, 200};
    EditorSize max{1200, 800};
    std::optional<AspectRatio> aspect = AspectRatio{3, 2};
    bool resizable = true;
    bool fail_open = false;
    int opens = 0;
    int closes = 0;
    bool is_open = false;
    std::uintptr_t parent = 0;
    std::vector<double> scales;
    std::optional<PluginContext> context;
    // Runs while the view is still inside an editor call, which is how a test provokes re-entrant
    // calls from the host.
    std::function<void(FakeEditor&)> on_scale;
    // The loop open registered on, or null while closed and when open found none; close uses it to
    // decide whether the ids still apply.
    paneweld::RunLoop* loop = nullptr;
    paneweld::RunLoop::Id timer = 0;
    paneweld::RunLoop::Id watch = 0;
    int ticks = 0;
    int fd = -1;

    EditorSize size() override { return current; }
    void open(NativeParentView p, PluginContext c) override {
        // Thrown before anything is recorded or registered, so a failed open leaves opens at 0 and
        // no timer behind.
        if (fail_open) throw std::runtime_error("no window");
        ++opens;
        is_open = true;
        parent = p.handle;
        context = std::move(c);
        // The current loop is set only for the duration of open and close, so it has to be picked
        // up here.
        loop = paneweld::current_run_loop();
        if (loop != nullptr) {
            timer = loop->add_timer(std::chrono::milliseconds(15), [this] { ++ticks; });
            // Without a descriptor from the test no watch is added and its id stays 0.
            if (fd >= 0) watch = loop->add_fd_watch(fd, [] {});
        }
    }
    void close() override {
        ++closes;
        is_open = false;
        // The ids belong to the loop that issued them. They are handed back only if that same loop
        // is current during close.
        if (loop != nullptr && paneweld::current_run_loop() == loop) {
            loop->remove_timer(timer);
            loop->remove_fd_watch(watch);
        }
        loop = nullptr;
    }
    void idle() override {}
    // Takes any size without fitting it, so current shows exactly what the view passed on after
    // applying the limits.
    bool set_size(std::uint32_t w, std::uint32_t h) override {
        current = {w, h};
        return true;
    }
    bool can_resize() override { return resizable; }
    bool allows_zoom() override { return false; }
    EditorSize min_size() override { return min; }
    EditorSize max_size() override { return max; }
    std::optional<EditorSize> size_increment() override { return std::nullopt; }
    std::optional<AspectRatio> aspect_ratio() override { return aspect; }
    bool prefers_pow2() override { return false; }
    void set_scale_factor(double f) override {
        // Recorded before the hook runs, so the list is complete even if the hook calls back into
        // the view.
        scales.push_back(f);
        if (on_scale) on_scale(*this);
    }
    void set_uses_system_scale(bool) override {}
    void state_changed() override {}
    std::optional<EditorImage> screenshot() override { return std::nullopt; }
};

// Points to the latest editor made, without owning it; the unique_ptr returned by editor() does.
// It must not be used once that owner is gone.
FakeEditor* g_editor = nullptr;
bool g_no_editor = false;

// Keeps the real product's parameters and processing and hides only its editor function. With
// g_no_editor set, the product behaves as one without an interface.
struct WithFakeEditor : parvolent::Parvolent {
    static std::unique_ptr<Editor> editor(const std::shared_ptr<parvolent::ParvolentParams>&) {
        if (g_no_editor) return nullptr;
        auto e = std::make_unique<FakeEditor>();
        g_editor = e.get();
        return e;
    }
};

}  // namespace
}  // namespace plarn::vst3::testing

// Has to precede the first get_plugin_factory<WithFakeEditor>() and sit in an enclosing namespace,
// so the test namespaces are closed and reopened around it.
template <>
struct plarn::vst3::Vst3Export<plarn::vst3::testing::WithFakeEditor> {
    static constexpr std::string_view type_name = "tests::WithFakeEditor";
    static PluginIdentity identity() { return parvolent::identity(); }
    static constexpr Uid class_id = make_uid(7, 7, 7, 7);
    static constexpr std::string_view url = "https://example.invalid";
};

namespace plarn::vst3::testing {
namespace {

const Uid kFakeClass = Vst3Export<WithFakeEditor>::class_id;
// A window id carried in a pointer, as X11 embedding passes it. The fake editor just stores the
// value, so no window needs to exist.
void* const kParent = reinterpret_cast<void*>(std::uintptr_t{0x2A00001});

// Shortens calls through the view's function table. It owns no reference: whoever created the view
// must release it.
struct View {
    IPlugView* v = nullptr;
    const IPlugView::Vtbl& t() const { return *v->vtbl; }
    ViewRect size() const {
        // Filled with -1 so that a getSize which answers kResultOk without writing the rect shows
        // up in the comparison.
        ViewRect r{-1, -1, -1, -1};
        EXPECT_EQ(t().getSize(v, &r), kResultOk);
        return r;
    }
    // The query adds a reference that is given back after the call. Without that release the count
    // checked in TearDown would not reach 0.
    tresult scale(float f) const {
        void* obj = nullptr;
        if (vst3::query_interface(v, IPlugViewContentScaleSupport::iid, &obj) != kResultOk) return kNoInterface;
        auto* s = static_cast<IPlugViewContentScaleSupport*>(obj);
        const tresult r = s->vtbl->setContentScaleFactor(s, f);
        (void)vst3::release(s);
        return r;
    }
    ViewRect check(ViewRect r) const {
        EXPECT_EQ(t().checkSizeConstraint(v, &r), kResultOk);
        return r;
    }
    tresult attach(void* parent = kParent, const char* type = kPlatformTypeX11EmbedWindowID) const {
        return t().attached(v, parent, type);
    }
    tresult on_size(ViewRect r) const { return t().onSize(v, &r); }
};

// Lets rects be compared as text, so a failing test prints both.
std::string str(const ViewRect& r) {
    return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "}";
}

class Vst3ViewFake : public ::testing::Test {
protected:
    // The order matters: the view comes from the initialized controller, the fake editor must
    // exist once createView returns, and the frame is set before any test attaches. The component
    // is left inactive, so tests can also observe an attachment that has to wait.
    void SetUp() override {
        g_no_editor = false;
        g_editor = nullptr;
        factory = get_plugin_factory<WithFakeEditor>();
        plugin = std::make_unique<Plugin>(factory, kFakeClass);
        ASSERT_TRUE(*plugin);
        ASSERT_EQ(plugin->c().initialize(plugin->component, nullptr), kResultOk);
        view.v = plugin->e().createView(plugin->controller, "editor");
        ASSERT_NE(view.v, nullptr);
        ASSERT_NE(g_editor, nullptr);
        editor = g_editor;
        ASSERT_EQ(view.t().setFrame(view.v, frame.iface()), kResultOk);
    }
    // The view goes first, then the plug-in. removed is called whether or not a test has already
    // done so, since a second call does nothing. The final release must answer 0, which catches
    // references a test or the view left behind. A test that releases the view itself sets view.v
    // to null.
    void TearDown() override {
        if (view.v != nullptr) {
            (void)view.t().removed(view.v);
            EXPECT_EQ(vst3::release(view.v), 0u);
        }
        plugin.reset();
    }
    // Reaches past the interfaces to the component's internal record, for state a host cannot
    // query.
    ComponentShared& shared() { return component_of(plugin->component, kPosComponent)->shared; }
    // Activation is what makes the component ready and lets a waiting attachment open.
    void ready() { ASSERT_EQ(plugin->activate(true), kResultOk); }
    // Opens the editor now (the component ready first).
    void open() {
        ready();
        ASSERT_EQ(view.attach(), kResultOk);
        ASSERT_TRUE(editor->is_open);
    }

    IPluginFactory* factory = nullptr;
    ComponentHandler handler;  // outlives the plug-in, which holds it
    std::unique_ptr<Plugin> plugin;
    // Destroyed before plugin, being declared after it. This works because TearDown has already
    // released the view and the plug-in that could still call the loop and frame.
    HostRunLoop loop;
    HostFrame frame{&loop};
    View view;
    FakeEditor* editor = nullptr;
};

TEST(Vst3ViewSizes, ScaleUpAndDown) {
    struct Case {
        std::uint32_t w, h;
        double scale;
        EditorSize up, down;
    };
    // Up multiplies, down divides. 1521 / 2 = 760.5 becomes 761, and 5 * 0.5 = 2.5 becomes 3,
    // which rounding to even would make 2. The last row exceeds 32 bits going up and stays at the
    // maximum; going down, 7 / 8 = 0.875 becomes 1.
    const Case cases[] = {
        {1521, 975, 1.0, {1521, 975}, {1521, 975}},
        {1521, 975, 2.0, {3042, 1950}, {761, 488}},  // halves round away from zero
        {3, 5, 0.5, {2, 3}, {6, 10}},
        {1, 1, 0.25, {1, 1}, {4, 4}},                // raised to at least 1
        {100, 100, 0.0, {100, 100}, {100, 100}},     // not a scale: unchanged
        {100, 100, -2.0, {100, 100}, {100, 100}},
        {0xFFFFFFFFu, 7, 8.0, {0xFFFFFFFFu, 56}, {536870912, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_size_up(c.w, c.h, c.scale), c.up) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(scale_size_down(c.w, c.h, c.scale), c.down) << c.w << "x" << c.h << " @" << c.scale;
    }
    // NaN fails every ordered comparison, so it needs its own check besides the zero and negative
    // rows.
    EXPECT_EQ(scale_size_up(10, 10, std::numeric_limits<double>::quiet_NaN()), (EditorSize{10, 10}));
}

TEST_F(Vst3ViewFake, PlatformTypesAndTheViewsInterfaces) {
    EXPECT_EQ(view.t().isPlatformTypeSupported(view.v, kPlatformTypeX11EmbedWindowID), kResultOk);
    // The match is exact, including case, and the empty string is no platform type.
    for (const char* other : {kPlatformTypeNSView, kPlatformTypeHIView, kPlatformTypeHWND, "", "x11embedwindowid"}) {
        EXPECT_EQ(view.t().isPlatformTypeSupported(view.v, other), kResultFalse) << other;
    }
    EXPECT_EQ(view.t().isPlatformTypeSupported(view.v, nullptr), kResultFalse);
    void* obj = nullptr;
    ASSERT_EQ(vst3::query_interface(view.v, IPlugViewContentScaleSupport::iid, &obj), kResultOk);
    void* back = nullptr;
    // Asking the second interface for the first must lead back to the same address. The view now
    // has three references, so the two releases answer 2 and then 1.
    ASSERT_EQ(vst3::query_interface(obj, IPlugView::iid, &back), kResultOk);
    EXPECT_EQ(back, view.v);
    EXPECT_EQ(vst3::release(back), 2u);
    EXPECT_EQ(vst3::release(obj), 1u);
    // obj still holds the old pointer here, so the null check proves that a failed query clears
    // it.
    EXPECT_EQ(vst3::query_interface(view.v, IPlugFrame::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(shared().current_view, static_cast<void*>(reinterpret_cast<Vst3PlugView*>(view.v)));
    EXPECT_EQ(view.t().onWheel(view.v, 1.0f), kResultFalse);
    EXPECT_EQ(view.t().onKeyDown(view.v, u'a', 0, 0), kResultFalse);
    EXPECT_EQ(view.t().onFocus(view.v, 1), kResultFalse);
}

TEST_F(Vst3ViewFake, SizesFollowTheContentScale) {
    EXPECT_EQ(str(view.size()), str(ViewRect{0, 0, 600, 400}));
    EXPECT_EQ(view.t().canResize(view.v), kResultTrue);
    // Fitted to the 3:2 aspect within 300x200 .. 1200x800.
    EXPECT_EQ(str(view.check({0, 0, 1000, 800})), str(ViewRect{0, 0, 1000, 666}));  // the aspect rounds down
    // 90x80 is raised to the 300x200 minimum. The origin stays, so the right edge is 10 + 300 and
    // the bottom 20 + 200.
    EXPECT_EQ(str(view.check({10, 20, 100, 100})), str(ViewRect{10, 20, 310, 220}));
    ASSERT_EQ(view.scale(2.0f), kResultOk);
    EXPECT_EQ(str(view.size()), str(ViewRect{0, 0, 1200, 800}));
    // 1000x800 pixels are 500x400 points, fitted to 500x333, doubled.
    EXPECT_EQ(str(view.check({0, 0, 1000, 800})), str(ViewRect{0, 0, 1000, 666}));
    // onSize is in pixels too.
    EXPECT_EQ(view.on_size({0, 0, 1000, 666}), kResultOk);
    // 1000x666 pixels at scale 2 are stored as 500x333 points; the editor is not told pixel sizes.
    EXPECT_EQ(editor->current, (EditorSize{500, 333}));
    EXPECT_EQ(str(view.size()), str(ViewRect{0, 0, 1000, 666}));

    // Zero, inverted and null rects change nothing.
    EXPECT_EQ(view.on_size({0, 0, 0, 500}), kResultOk);
    // Right is less than left, a width of -50.
    EXPECT_EQ(view.on_size({100, 0, 50, 500}), kResultOk);
    EXPECT_EQ(view.t().onSize(view.v, nullptr), kResultOk);
    EXPECT_EQ(editor->current, (EditorSize{500, 333}));
    EXPECT_EQ(str(view.check({100, 100, 50, 50})), str(ViewRect{100, 100, 50, 50}));
    EXPECT_EQ(str(view.check({0, 0, 0, 0})), str(ViewRect{0, 0, 0, 0}));
    EXPECT_EQ(view.t().checkSizeConstraint(view.v, nullptr), kResultOk);
    // getSize has nothing to write to and reports that, while the null rects above count as
    // nothing to do.
    EXPECT_EQ(view.t().getSize(view.v, nullptr), kResultFalse);

    // A fixed-size editor answers its size, scaled.
    editor->resizable = false;
    EXPECT_EQ(view.t().canResize(view.v), kResultFalse);
    // The answer is the editor's 500x333 points at scale 2, whatever was proposed, and the onSize
    // that follows is accepted without effect.
    EXPECT_EQ(str(view.check({0, 0, 100, 100})), str(ViewRect{0, 0, 1000, 666}));
    EXPECT_EQ(view.on_size({0, 0, 200, 200}), kResultOk);
    EXPECT_EQ(editor->current, (EditorSize{500, 333}));
}

TEST_F(Vst3ViewFake, ScaleFactorsOutsideTheRangeAreClampedOrIgnored) {
    // The cast must name the product type the instance was created for; the shared record holds it
    // untyped.
    Vst3Instance<WithFakeEditor>& core = *static_cast<Vst3Instance<WithFakeEditor>*>(shared().instance);
    struct Case {
        float factor;
        double kept;
    };
    // The rows build on each other. 1.5 is kept through zero, a negative, NaN and infinity, which
    // are ignored; 1000 and 10 are then clamped to 8, and 0.1 to 0.25.
    const Case cases[] = {
        {1.5f, 1.5},  {0.0f, 1.5}, {-1.0f, 1.5}, {std::numeric_limits<float>::quiet_NaN(), 1.5},
        {std::numeric_limits<float>::infinity(), 1.5}, {1000.0f, 8.0}, {10.0f, 8.0}, {0.1f, 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view.scale(c.factor), kResultOk);
        EXPECT_EQ(core.content_scale(), c.kept) << c.factor;
    }
    // The editor heard only the accepted ones.
    EXPECT_EQ(editor->scales, (std::vector<double>{1.5, 8.0, 8.0, 0.25}));
    // The scale persists across open and close.
    open();
    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    EXPECT_EQ(core.content_scale(), 0.25);
}

TEST_F(Vst3ViewFake, LimitsThatCrossLeaveTheSizeAndPrintTheGuardsLine) {
    // Both axes cross, so no size can meet the limits.
    editor->min = {800, 600};
    editor->max = {400, 300};
    ::testing::internal::CaptureStderr();
    // The host still gets kResultOk; the problem shows only in the printed line and the unchanged
    // size.
    EXPECT_EQ(view.on_size({0, 0, 500, 500}), kResultOk);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(editor->current, (EditorSize{600, 400}));
    EXPECT_NE(printed.find("gui_set_size"), std::string::npos) << printed;
    EXPECT_NE(printed.find("min > max"), std::string::npos) << printed;
}

TEST_F(Vst3ViewFake, ReentrantOnSizeBecomesThePendingSize) {
    open();
    // The editor asks for 450x300 from inside an editor call: the host's onSize
    // inside resizeView finds the editor busy.
    frame.on_resize = [&](IPlugView* v, ViewRect* r) {
        EXPECT_EQ(v, view.v);
        EXPECT_EQ(v->vtbl->onSize(v, r), kResultOk);
        // A getSize in between reports the size waiting.
        ViewRect seen{};
        EXPECT_EQ(v->vtbl->getSize(v, &seen), kResultOk);
        EXPECT_EQ(str(seen), str(ViewRect{0, 0, 900, 600}));
    };
    // Starts the whole chain from one scale call: set_scale_factor, this hook, request_resize, the
    // frame's resizeView, and from there the host's onSize while the first call is still running.
    editor->on_scale = [](FakeEditor& e) { EXPECT_TRUE(e.context->bridge->request_resize(450, 300)); };
    ASSERT_EQ(view.scale(2.0f), kResultOk);
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(str(frame.requests[0]), str(ViewRect{0, 0, 900, 600}));  // pixels at scale 2
    EXPECT_EQ(editor->current, (EditorSize{600, 400}));              // not yet
    Vst3Instance<WithFakeEditor>& core = *static_cast<Vst3Instance<WithFakeEditor>*>(shared().instance);
    // Width is in the upper 32 bits and height in the lower, in pixels. The value 0 means nothing
    // is waiting.
    EXPECT_EQ(core.pending_host_size(), std::uint64_t{900} << 32 | 600);
    // This getSize is what applies the waiting size, now that the editor is free: 900x600 pixels
    // become 450x300 points and the pending value is cleared. The checks above must therefore come
    // first.
    EXPECT_EQ(str(view.size()), str(ViewRect{0, 0, 900, 600}));
    EXPECT_EQ(editor->current, (EditorSize{450, 300}));
    EXPECT_EQ(core.pending_host_size(), 0u);
}

TEST_F(Vst3ViewFake, ResizeRequestsGoThroughTheFrame) {
    open();
    const std::shared_ptr<EditorBridge> bridge = editor->context->bridge;
    // 700x500 is not 3:2, yet it reaches the frame unchanged: requests are not fitted, only
    // scaled.
    EXPECT_TRUE(bridge->request_resize(700, 500));
    frame.answer = kResultFalse;
    // Any of the host's refusals, kResultFalse or kNotImplemented, becomes a plain false for the
    // editor.
    EXPECT_FALSE(bridge->request_resize(710, 500));
    frame.answer = kNotImplemented;
    EXPECT_FALSE(bridge->request_resize(720, 500));
    ASSERT_EQ(frame.requests.size(), 3u);
    EXPECT_EQ(str(frame.requests[0]), str(ViewRect{0, 0, 700, 500}));
    EXPECT_EQ(str(frame.requests[2]), str(ViewRect{0, 0, 720, 500}));
    // Without a frame the request answers false and reaches nobody.
    frame.answer = kResultOk;
    ASSERT_EQ(view.t().setFrame(view.v, nullptr), kResultOk);
    // The bridge outlives the frame, so it must look up the frame on each request instead of
    // keeping the one it started with.
    EXPECT_FALSE(bridge->request_resize(730, 500));
    EXPECT_EQ(frame.requests.size(), 3u);
    // The editor's own size only changes through the host's onSize.
    EXPECT_EQ(editor->current, (EditorSize{600, 400}));
}

TEST_F(Vst3ViewFake, AttachmentBeforeReadinessWaitsAndRemovedCancelsIt) {
    ASSERT_EQ(shared().ready, 0);
    // Answers success although nothing is open yet: the parent is kept until the component is
    // ready.
    EXPECT_EQ(view.attach(), kResultOk);
    EXPECT_EQ(view.attach(), kResultFalse);  // twice without removed
    EXPECT_FALSE(editor->is_open);
    EXPECT_EQ(shared().deferred_parent, kParent);
    // The waiting attachment opens from inside the activation, with the parent given earlier, and
    // the stored parent is cleared so that it is used once.
    ready();
    EXPECT_TRUE(editor->is_open);
    EXPECT_EQ(editor->opens, 1);
    EXPECT_EQ(editor->parent, reinterpret_cast<std::uintptr_t>(kParent));
    EXPECT_EQ(shared().deferred_parent, nullptr);
    // Another activation or a state opens nothing again.
    ASSERT_EQ(plugin->activate(false), kResultOk);
    ready();
    EXPECT_EQ(editor->opens, 1);
    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    EXPECT_FALSE(editor->is_open);
    // The close count below stays at 1.
    EXPECT_EQ(view.t().removed(view.v), kResultOk);  // without attached: nothing
    EXPECT_EQ(editor->closes, 1);
}

TEST_F(Vst3ViewFake, RemovedBeforeReadinessMeansNeverOpened) {
    EXPECT_EQ(view.attach(), kResultOk);
    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    EXPECT_EQ(shared().deferred_parent, nullptr);
    // Saving, loading and activating are run in turn because a waiting parent would be picked up
    // when the component becomes ready; after removed there is none.
    const std::vector<std::uint8_t> state = plugin->save();
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(plugin->load(state), kResultOk);
    ready();
    EXPECT_EQ(editor->opens, 0);
    EXPECT_EQ(loop.registered_timers(), 0);
}

TEST_F(Vst3ViewFake, AttachedAnswersFalseWhenNothingOpens) {
    ready();
    // Another platform type, no parent.
    EXPECT_EQ(view.attach(kParent, kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(view.attach(kParent, nullptr), kResultFalse);
    // A supported type with a null parent gives the editor nothing to embed into.
    EXPECT_EQ(view.attach(nullptr), kResultFalse);
    EXPECT_EQ(editor->opens, 0);
    // An editor that fails to open.
    editor->fail_open = true;
    ::testing::internal::CaptureStderr();
    // The exception stops at the view: its text is printed and the host gets kResultFalse.
    EXPECT_EQ(view.attach(), kResultFalse);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("no window"), std::string::npos) << printed;
    EXPECT_EQ(loop.registered_timers(), 0);
    editor->fail_open = false;
    // No run loop anywhere: the frame has none and the factory kept none.
    HostFrame bare;
    // The local frame has to stay alive while it is set, so the fixture's frame is put back before
    // this test ends.
    ASSERT_EQ(view.t().setFrame(view.v, bare.iface()), kResultOk);
    EXPECT_EQ(view.attach(), kResultFalse);
    EXPECT_FALSE(editor->is_open);
    // A loop that refuses: the editor is closed again, nothing stays registered.
    HostRunLoop refusing;
    refusing.refuse = true;
    HostFrame frame2(&refusing);
    ASSERT_EQ(view.t().setFrame(view.v, frame2.iface()), kResultOk);
    // Here the editor does open, but its timer is refused, so it is closed again and the reference
    // taken on the loop is given back.
    EXPECT_EQ(view.attach(), kResultFalse);
    EXPECT_FALSE(editor->is_open);
    EXPECT_EQ(refusing.refs, 1);
    // And then a working one.
    ASSERT_EQ(view.t().setFrame(view.v, frame.iface()), kResultOk);
    // Succeeds only if none of the failed attempts left the view marked as attached.
    EXPECT_EQ(view.attach(), kResultOk);
    EXPECT_TRUE(editor->is_open);
}

TEST_F(Vst3ViewFake, EditorRegistrationsLiveOnTheFramesLoopUntilRemoved) {
    // Nothing writes to this descriptor, so its watch is registered but does not fire.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    editor->fd = fd;
    // Taken before the view opens, to be compared once removed has run.
    const int loop_refs = loop.refs;
    open();
    EXPECT_EQ(paneweld::current_run_loop(), nullptr);  // only around open and close
    EXPECT_EQ(view.attach(), kResultFalse);             // twice without removed
    EXPECT_EQ(editor->opens, 1);
    EXPECT_EQ(loop.registered_timers(), 1);
    // The editor's watch, and the component's restart eventfd, which had no loop.
    EXPECT_EQ(loop.registered_fds(), 2);
    EXPECT_EQ(shared().restart_on_view, 1);
    // Longer than the editor's 15 ms interval, so the timer is due at the next poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)loop.poll(0);
    EXPECT_GE(editor->ticks, 1);
    // A restart request raised now reaches the handler through the frame's loop.
    ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handler.iface()), kResultOk);
    // The request only makes the eventfd readable. The handler hears of it from the poll below, on
    // the thread that runs the loop, and so must be set beforehand.
    plarn_vst3_request_restart(shared().instance, RestartFlags::kLatencyChanged);
    (void)loop.poll(50);
    ASSERT_EQ(handler.restarts().size(), 1u);

    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    EXPECT_EQ(loop.registered_timers(), 0);
    // The restart descriptor leaves together with the editor's watch, because it was on this loop
    // only through the view.
    EXPECT_EQ(loop.registered_fds(), 0);
    // Each registration was undone exactly once, which the count of 0 alone would not show.
    EXPECT_EQ(loop.fd_registrations, loop.fd_unregistrations);
    EXPECT_EQ(shared().run_loop, nullptr);
    EXPECT_EQ(loop.refs, loop_refs);
    ::close(fd);
}

TEST_F(Vst3ViewFake, AFrameWithoutARunLoopUsesTheFactorysContext) {
    HostRunLoop kept;
    HostApplication app(&kept);
    auto* f3 = reinterpret_cast<IPluginFactory3*>(factory);
    // The application answers the run loop query, so the factory becomes the fallback source when
    // the frame has no loop.
    ASSERT_EQ(f3->vtbl->setHostContext(f3, app.iface()), kResultOk);
    HostFrame bare;
    ASSERT_EQ(view.t().setFrame(view.v, bare.iface()), kResultOk);
    open();
    EXPECT_EQ(kept.registered_timers(), 1);
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    EXPECT_EQ(kept.registered_timers(), 0);
    EXPECT_EQ(kept.registered_fds(), 0);
    // app and kept are local, so the factory has to let go of them before they are destroyed; the
    // reference check confirms that it did.
    ASSERT_EQ(f3->vtbl->setHostContext(f3, nullptr), kResultOk);
    EXPECT_EQ(kept.refs, 1);
}

TEST_F(Vst3ViewFake, EditsReachTheHandlerOnThisThreadAndTheEchoChangesNothing) {
    ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handler.iface()), kResultOk);
    open();
    // A starting value apart from both the edit (0.5) and the echo (0.9), so the final reading
    // tells which write won.
    ASSERT_EQ(plugin->set(kThresholdL, 0.25), kResultOk);
    tresult echoed = kInternalError;
    // The host writes back a different value while performEdit is running. It is answered
    // kResultOk but dropped, or 0.9 would replace the user's 0.5. The initial kInternalError shows
    // whether this ran at all.
    handler.on_perform = [&](ParamID id, double) { echoed = plugin->set(id, 0.9); };
    const std::shared_ptr<EditorBridge> bridge = editor->context->bridge;
    bridge->begin_edit(kThresholdL);
    bridge->set_param(kThresholdL, 0.5);
    bridge->end_edit(kThresholdL);
    EXPECT_EQ(echoed, kResultOk);
    EXPECT_NEAR(plugin->get(kThresholdL), 0.5, 1e-9);
    const auto calls = handler.calls();
    // Exactly three calls: the echo must not come back as a further edit.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, ComponentHandler::Begin);
    EXPECT_EQ(calls[1].op, ComponentHandler::Perform);
    EXPECT_EQ(calls[2].op, ComponentHandler::End);
    for (const auto& c : calls) {
        EXPECT_EQ(c.id, kThresholdL);
        EXPECT_EQ(c.thread, std::this_thread::get_id());
    }
    // The value the set stored, read back.
    EXPECT_NEAR(calls[1].value, 0.5, 1e-9);
    EXPECT_EQ(bridge->get_param(kThresholdL), calls[1].value);
}

TEST_F(Vst3ViewFake, TheHostMayReleaseTheComponentFirstOrTheViewBeforeRemoved) {
    open();
    // Gives back the component, processor and controller references, leaving only the view's.
    plugin.reset();  // the view keeps the object alive
    EXPECT_EQ(str(view.size()), str(ViewRect{0, 0, 600, 400}));
    EXPECT_TRUE(editor->is_open);
    // The view goes while still attached: the editor closes, its registrations go.
    EXPECT_EQ(vst3::release(view.v), 0u);
    view.v = nullptr;
    EXPECT_EQ(loop.registered_timers(), 0);
    EXPECT_EQ(loop.registered_fds(), 0);
}

TEST_F(Vst3ViewFake, ASecondViewCannotTakeTheOpenEditor) {
    open();
    // The object has one editor that its views share, so creating a view does not open it or take
    // it from the first.
    View second{plugin->e().createView(plugin->controller, "editor")};
    ASSERT_NE(second.v, nullptr);
    ASSERT_EQ(second.t().setFrame(second.v, frame.iface()), kResultOk);
    EXPECT_EQ(second.attach(), kResultFalse);
    EXPECT_EQ(editor->opens, 1);
    // Releasing a view that failed to attach must not close the editor the other view has open.
    EXPECT_EQ(vst3::release(second.v), 0u);
    EXPECT_TRUE(editor->is_open);
    // Once the first lets go, the second may open it.
    EXPECT_EQ(view.t().removed(view.v), kResultOk);
    second.v = plugin->e().createView(plugin->controller, "editor");
    ASSERT_EQ(second.t().setFrame(second.v, frame.iface()), kResultOk);
    EXPECT_EQ(second.attach(), kResultOk);
    EXPECT_EQ(second.t().removed(second.v), kResultOk);
    EXPECT_EQ(vst3::release(second.v), 0u);
    EXPECT_EQ(loop.registered_timers(), 0);
}

TEST_F(Vst3ViewFake, ANewViewOfAnotherObjectWithoutAnEditorIsNone) {
    g_no_editor = true;
    // A separate object made while the flag is set. The fixture's own plug-in already has its
    // editor and is not affected.
    Plugin other(factory, kFakeClass);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.e().createView(other.controller, "editor"), nullptr);
    g_no_editor = false;
}

// ---- The adapter on its own -------------------------------------------------------------

TEST(Vst3HostLoopAdapter, RegistersOnceAndUndoesEverything) {
    HostRunLoop host;
    // The reference added next is handed to the adapter, whose destructor releases it; the count
    // must then be back at this value.
    const int refs = host.refs;
    (void)vst3::add_ref(host.iface());
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner scope ends the adapter while registrations are still live, to test what its
        // destructor undoes.
        HostLoopAdapter adapter(host.iface());
        int a = 0, b = 0, c = 0;
        paneweld::RunLoop::Id second = 0;
        // second is captured by reference because its id is known only after the next call. Both
        // timers are due in the same poll and this one runs first, so b stays 0 only if the
        // removal takes effect within the pass.
        const paneweld::RunLoop::Id first = adapter.add_timer(std::chrono::microseconds(100), [&] {
            ++a;
            adapter.remove_timer(second);  // removed in the same pass: not called again
        });
        second = adapter.add_timer(std::chrono::milliseconds(1), [&] { ++b; });
        const paneweld::RunLoop::Id watch = adapter.add_fd_watch(fd, [&] {
            ++c;
            std::uint64_t v = 0;
            (void)!::read(fd, &v, sizeof v);
        });
        EXPECT_NE(first, 0u);
        EXPECT_NE(watch, 0u);
        EXPECT_EQ(host.registered_timers(), 2);
        EXPECT_EQ(host.registered_fds(), 1);
        // Makes both timers due; the write that follows makes the descriptor readable, so one poll
        // covers all three callbacks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
        (void)host.poll(0);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(c, 1);
        EXPECT_EQ(host.registered_timers(), 1);
        // Removing a spent or unknown id must leave the other registrations alone: the first timer
        // and the watch remain, hence 2.
        adapter.remove_timer(second);  // twice: nothing more
        adapter.remove_timer(12345);
        EXPECT_EQ(adapter.live_registrations(), 2u);
        // An empty callback and a negative descriptor are turned down with id 0, the same answer
        // as for a host refusal.
        EXPECT_EQ(adapter.add_timer(std::chrono::milliseconds(1), {}), 0u);
        EXPECT_EQ(adapter.add_fd_watch(-1, [] {}), 0u);
    }
    EXPECT_EQ(host.registered_timers(), 0);
    EXPECT_EQ(host.registered_fds(), 0);
    // The watch was not removed by hand, so this one call came from the destructor.
    EXPECT_EQ(host.fd_unregistrations, 1);
    EXPECT_EQ(host.refs, refs);
    ::close(fd);

    HostRunLoop refusing;
    refusing.refuse = true;
    (void)vst3::add_ref(refusing.iface());
    HostLoopAdapter adapter(refusing.iface());
    EXPECT_EQ(adapter.add_timer(std::chrono::milliseconds(15), [] {}), 0u);
    // The refusal is counted as well as answered with 0, so a caller can notice it even if the
    // editor ignored the id.
    EXPECT_EQ(adapter.refusals(), 1);
}

}  // namespace
}  // namespace plarn::vst3::testing
