// The view factory over X11 against a stand-in unit whose private properties and
// callbacks table the test controls: the nil cases, the container's size and
// parent, and a frame size the host cannot change.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// After gtest: Xlib's None and Bool macros would break its headers.
#include <X11/Xlib.h>

#include "paneweld/display.hpp"
#include "paneweld/run_loop.hpp"
#include "plarn/au/au_view_factory.hpp"
#include "plarn/testing/x11_display.hpp"

namespace {

using namespace plarn::au;

// What the stand-in unit answers and what its table saw.
struct Fake {
    // Each field decides one answer or records one call; the defaults describe a unit whose view
    // opens, so a test changes only what it wants to break.
    OSStatus runtime_status = noErr;
    // A recognisable non-null address that is only passed along and compared; the table's
    // functions ignore their context argument, so nothing here reads through it.
    void* runtime = reinterpret_cast<void*>(0x5EED);
    OSStatus table_status = noErr;
    bool table_null = false;
    std::int32_t has_editor = 1;
    std::uint32_t width = 1521, height = 975;
    int opens = 0;
    AuParentView opened_in = 0;
};
// Global because the table holds plain function pointers: its lambdas capture nothing and reach
// the settings through this object. Each test assigns a new Fake before it builds a view.
Fake g_fake;

AuCallbacks fake_table() {
    AuCallbacks t{};
    t.tag = kCallbacksTag;
    t.gui_has_editor = [](void*) { return g_fake.has_editor; };
    t.gui_get_size = [](void*, std::uint32_t* w, std::uint32_t* h) {
        *w = g_fake.width;
        *h = g_fake.height;
    };
    t.gui_open = [](void*, AuParentView parent) {
        ++g_fake.opens;
        g_fake.opened_in = parent;
    };
    return t;
}
// One table for the whole run, so a test can compare its address with the one the view kept.
const AuCallbacks g_table = fake_table();

// Answers a property read with a pointer. It takes global scope only and needs room for 8 bytes,
// the size of the pointer it writes.
OSStatus fake_get_property(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, void* data,
                           UInt32* size) {
    if (scope != kAudioUnitScope_Global || data == nullptr || size == nullptr || *size < 8) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    const void* value = nullptr;
    if (id == 64000) {
        if (g_fake.runtime_status != noErr) return g_fake.runtime_status;
        value = g_fake.runtime;
    } else if (id == 64001) {
        if (g_fake.table_status != noErr) return g_fake.table_status;
        value = g_fake.table_null ? nullptr : &g_table;
    } else {
        return kAudioUnitErr_InvalidProperty;
    }
    // Copies the pointer itself, not what it points to. A null runtime or table therefore still
    // returns noErr with 8 bytes, which keeps the null cases apart from those where the property
    // read fails.
    std::memcpy(data, &value, sizeof(value));
    *size = 8;
    return noErr;
}

// Open and close do nothing but succeed. The lookup knows the property getter alone, so every
// other selector gets a null method.
AudioComponentPlugInInterface g_interface{
    [](void*, AudioComponentInstance) -> OSStatus { return noErr; },
    [](void*) -> OSStatus { return noErr; },
    [](SInt16 selector) -> AudioComponentMethod {
        return selector == kAudioUnitGetPropertySelect ? reinterpret_cast<AudioComponentMethod>(&fake_get_property)
                                                       : nullptr;
    },
    nullptr};

struct FakeUnit {
    AudioUnit unit = nullptr;
    FakeUnit() {
        AudioComponentDescription description{0x61756D66, 0x50766E74, 0x546C766E, 0, 0};
        // The factory lambda hands out the same static interface each time, so all units share one
        // getter and differ only through g_fake.
        EXPECT_EQ(platform::instance_new([](const AudioComponentDescription*) { return &g_interface; }, &description,
                                         &unit),
                  noErr);
    }
    ~FakeUnit() { AudioComponentInstanceDispose(unit); }
};

// The caller owns the window and must destroy it. At 1600 by 1000 it is larger than the 1521 by
// 975 editor.
Window host_window() {
    Display* d = paneweld::shared_display();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

struct Geometry {
    Window parent = 0;
    unsigned width = 0, height = 0;
};
// Reads the size and parent from the X server rather than from the view, so the tests see what
// really happened to the window. Xlib allocates the child list, so it is freed here although only
// the parent is wanted.
Geometry geometry(Window w) {
    Display* d = paneweld::shared_display();
    XSync(d, False);
    Geometry g;
    Window root = 0;
    int x = 0, y = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &g.width, &g.height, &border, &depth);
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(d, w, &root, &g.parent, &children, &count);
    if (children != nullptr) XFree(children);
    return g;
}

TEST(AuViewFactory, AContainerAtTheEditorsSizeWhateverTheHostAsks) {
    PLARN_REQUIRE_X11_DISPLAY();
    g_fake = Fake{};
    FakeUnit fake;
    const Window parent = host_window();
    auto view = au_view_factory(fake.unit, parent);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->runtime_ctx(), g_fake.runtime);
    EXPECT_EQ(view->callbacks(), &g_table);
    EXPECT_EQ(g_fake.opens, 1);
    // The editor opens in the view's own container, not directly in the host's window.
    EXPECT_EQ(g_fake.opened_in, view->window());
    Geometry g = geometry(static_cast<Window>(view->window()));
    EXPECT_EQ(g.parent, parent);
    EXPECT_EQ(g.width, 1521u);
    EXPECT_EQ(g.height, 975u);

    // The table still reports 1521 by 975, and that wins over the 10 by 10 asked for.
    view->set_frame_size(10, 10);
    g = geometry(static_cast<Window>(view->window()));
    EXPECT_EQ(g.width, 1521u);
    EXPECT_EQ(g.height, 975u);

    // Without the runtime's size the host's size counts.
    g_fake.width = 0;
    // A zero width is enough to fall back to the host's size, even though the height is still 975.
    view->set_frame_size(300, 200);
    EXPECT_EQ(geometry(static_cast<Window>(view->window())).width, 300u);
    // The width is restored first, so the missing table is the only reason left for the next call
    // to use the host's 400 by 250.
    g_fake.width = 1521;
    view->set_callbacks(nullptr);
    view->set_frame_size(400, 250);
    g = geometry(static_cast<Window>(view->window()));
    EXPECT_EQ(g.width, 400u);
    EXPECT_EQ(g.height, 250u);

    // The view goes before its parent: destroying an X window destroys its children too, and the
    // container would be gone before the view let go of it.
    view.reset();
    XDestroyWindow(paneweld::shared_display(), parent);
    XSync(paneweld::shared_display(), False);
}

TEST(AuViewFactory, NoViewWhenAPropertyFailsOrIsNullOrThereIsNoEditor) {
    PLARN_REQUIRE_X11_DISPLAY();
    const Window parent = host_window();
    // Each row changes one field of a working Fake, so a null view can be put down to that field
    // alone. A zero size refuses the view here, while on an existing view it only makes the host's
    // size count.
    const struct {
        const char* what;
        void (*arrange)(Fake&);
    } cases[] = {
        {"runtime property fails", [](Fake& f) { f.runtime_status = kAudioUnitErr_InvalidProperty; }},
        {"runtime is null", [](Fake& f) { f.runtime = nullptr; }},
        {"table property fails", [](Fake& f) { f.table_status = kAudioUnitErr_Uninitialized; }},
        {"table is null", [](Fake& f) { f.table_null = true; }},
        {"no editor", [](Fake& f) { f.has_editor = 0; }},
        {"zero width", [](Fake& f) { f.width = 0; }},
        {"zero height", [](Fake& f) { f.height = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over from the defaults; otherwise the failure set by one row would carry into the
        // next and hide what that row tests.
        g_fake = Fake{};
        c.arrange(g_fake);
        FakeUnit fake;
        EXPECT_EQ(au_view_factory(fake.unit, parent), nullptr);
        // The refusal comes before gui_open, so no editor is left open without a view to close it.
        EXPECT_EQ(g_fake.opens, 0);
    }
    XDestroyWindow(paneweld::shared_display(), parent);
    XSync(paneweld::shared_display(), False);
}

}  // namespace
