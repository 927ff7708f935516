// The editor every host receives: its size answers at each zoom and strip state, what
// it forwards to the inner editor, and the product's factory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "plugins/parvolent/gui/dynamic_editor.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"

namespace parvolent::gui {
namespace {

// An inner editor that records what reaches it.
class FakeInner final : public plarn::Editor {
public:
    // Starts at the full size at 100 %, so a resize is recorded only when another size is asked
    // for.
    plarn::EditorSize current{1521, 975};
    std::vector<plarn::EditorSize> set_sizes;
    int state_changes = 0;
    int closes = 0;
    double scale = 0.0;

    plarn::EditorSize size() override { return current; }
    void open(plarn::NativeParentView, plarn::PluginContext) override {}
    void close() override { ++closes; }
    void idle() override {}
    // Accepts any size and adopts it, so a following size() shows what the outer editor passed
    // down.
    bool set_size(std::uint32_t w, std::uint32_t h) override {
        set_sizes.push_back({w, h});
        current = {w, h};
        return true;
    }
    // This answer, the zoom permission and both limits below differ on purpose from what the outer
    // editor must report. If one of them were forwarded by mistake, the test would see it at once.
    bool can_resize() override { return false; }
    bool allows_zoom() override { return true; }
    plarn::EditorSize min_size() override { return {1, 1}; }
    plarn::EditorSize max_size() override { return {9, 9}; }
    std::optional<plarn::EditorSize> size_increment() override { return plarn::EditorSize{3, 4}; }
    std::optional<plarn::AspectRatio> aspect_ratio() override { return std::nullopt; }
    bool prefers_pow2() override { return true; }
    void set_scale_factor(double f) override { scale = f; }
    void set_uses_system_scale(bool) override {}
    void state_changed() override { ++state_changes; }
    std::optional<plarn::EditorImage> screenshot() override { return plarn::EditorImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}; }
};

// Wires a fake into the outer editor and keeps access to both ends. The tests change the shared
// params after construction, and the editor has to notice because it holds the same object.
struct Built {
    std::shared_ptr<ParvolentParams> params = std::make_shared<ParvolentParams>();
    FakeInner* inner = nullptr;
    std::unique_ptr<ParvolentDynamicEditor> editor;
    Built() {
        auto fake = std::make_unique<FakeInner>();
        // Taken before the move, since the outer editor owns the fake from then on. The raw
        // pointer is valid only as long as that editor lives.
        inner = fake.get();
        editor = std::make_unique<ParvolentDynamicEditor>(std::move(fake), params);
    }
};

// The limits are half and double the base size, with halves rounded up: 1521 / 2 = 760.5 gives 761
// and 975 / 2 = 487.5 gives 488. Hiding the strip takes 300 off the base height, so 675 gives 338
// and 1350. No call announces the flag change between the checks, so an answer cached at
// construction would fail here.
TEST(ParvolentDynamicEditor, LimitsAndAspectFollowTheStripFlagAtEveryCall) {
    Built b;
    EXPECT_EQ(b.editor->min_size(), (plarn::EditorSize{761, 488}));
    EXPECT_EQ(b.editor->max_size(), (plarn::EditorSize{3042, 1950}));
    EXPECT_EQ(b.editor->aspect_ratio(), (plarn::AspectRatio{1521, 975}));
    b.params->utilities_collapsed = 1;
    EXPECT_EQ(b.editor->min_size(), (plarn::EditorSize{761, 338}));
    EXPECT_EQ(b.editor->max_size(), (plarn::EditorSize{3042, 1350}));
    EXPECT_EQ(b.editor->aspect_ratio(), (plarn::AspectRatio{1521, 675}));
    b.params->utilities_collapsed = 0;
    EXPECT_EQ(b.editor->aspect_ratio(), (plarn::AspectRatio{1521, 975}));

    // Fixed answers whatever the inner editor says; the rest is forwarded.
    EXPECT_TRUE(b.editor->can_resize());
    EXPECT_FALSE(b.editor->allows_zoom());
    EXPECT_TRUE(b.editor->prefers_pow2());
    EXPECT_EQ(b.editor->size_increment(), (plarn::EditorSize{3, 4}));
    b.editor->set_scale_factor(1.5);
    EXPECT_EQ(b.inner->scale, 1.5);
    EXPECT_TRUE(b.editor->set_size(800, 500));
    EXPECT_EQ(b.editor->size(), (plarn::EditorSize{800, 500}));
    EXPECT_EQ(b.editor->screenshot()->width, 2u);
    b.editor->close();
    EXPECT_EQ(b.inner->closes, 1);
}

// A stored zoom of 0 means the base size, and others are held to 50..200 %: 30 acts as 50 and 250
// as 200. Sides round to nearest, so 75 % gives 1140.75 x 731.25, or 1141 x 731.
TEST(ParvolentDynamicEditor, StateChangedResizesOnlyWhenTheStoredZoomAsksForAnotherSize) {
    const struct {
        std::uint32_t zoom;
        bool collapsed;
        plarn::EditorSize size;
    } cases[] = {
        {0, false, {1521, 975}},   {0, true, {1521, 675}},    {150, false, {2282, 1463}}, {150, true, {2282, 1013}},
        {30, false, {761, 488}},   {30, true, {761, 338}},    {250, false, {3042, 1950}}, {250, true, {3042, 1350}},
        {75, false, {1141, 731}},  {100, true, {1521, 675}},
    };
    for (const auto& c : cases) {
        // A fresh pair for each case, because the recorded sizes and counters accumulate.
        Built b;
        b.params->ui_zoom_percent = c.zoom;
        b.params->utilities_collapsed = c.collapsed ? 1 : 0;
        EXPECT_EQ(editor_size(c.zoom, c.collapsed), c.size) << c.zoom << " " << c.collapsed;
        b.editor->state_changed();
        EXPECT_EQ(b.editor->size(), c.size) << c.zoom << " " << c.collapsed;
        // The fake already has the base size, so only cases that ask for exactly 1521 x 975 expect
        // no resize. Hiding the strip at 100 % still needs one, as the height differs.
        EXPECT_EQ(b.inner->set_sizes.size(), (c.size == plarn::EditorSize{1521, 975} ? 0u : 1u));
        EXPECT_EQ(b.inner->state_changes, 1);
        // Already at the size: only forwarded.
        b.editor->state_changed();
        EXPECT_EQ(b.inner->set_sizes.size(), (c.size == plarn::EditorSize{1521, 975} ? 0u : 1u));
        EXPECT_EQ(b.inner->state_changes, 2);
        // The stored zoom is only read.
        EXPECT_EQ(b.params->ui_zoom_percent.load(), c.zoom);
    }
}

TEST(ParvolentEditorFactory, BuildsAtTheStoredZoomWithTheWideInnerLimitsAndNoWindow) {
    // No display: building must not need one.
    unsetenv("DISPLAY");
    auto params = std::make_shared<ParvolentParams>();
    auto editor = Parvolent::editor(params);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), (plarn::EditorSize{1521, 975}));
    EXPECT_TRUE(editor->can_resize());
    EXPECT_FALSE(editor->allows_zoom());
    EXPECT_EQ(editor->min_size(), (plarn::EditorSize{761, 488}));
    auto* dynamic = dynamic_cast<ParvolentDynamicEditor*>(editor.get());
    // The inner editor is reachable only through the concrete type, so the factory must return the
    // wrapper and not the bare editor.
    ASSERT_NE(dynamic, nullptr);
    // The inner limits have to admit both strip states, so the minimum height is the collapsed
    // one, 338. They cannot follow the flag; the wrapper narrows them on each call.
    EXPECT_EQ(dynamic->inner().min_size(), (plarn::EditorSize{761, 338}));
    EXPECT_EQ(dynamic->inner().max_size(), (plarn::EditorSize{3042, 3150}));
    // A fixed inner ratio would contradict one of the two strip states, so the ratio is left to
    // the wrapper.
    EXPECT_EQ(dynamic->inner().aspect_ratio(), std::nullopt);

    const struct {
        std::uint32_t zoom;
        std::uint8_t collapsed;
        plarn::EditorSize size;
    } cases[] = {{0, 1, {1521, 675}}, {150, 0, {2282, 1463}}, {30, 1, {761, 338}}, {250, 0, {3042, 1950}},
                 {75, 0, {1141, 731}}};
    // The same params object is reused, so each new editor must take its size from the values
    // stored at that moment. The direct call and the factory have to agree.
    for (const auto& c : cases) {
        params->ui_zoom_percent = c.zoom;
        params->utilities_collapsed = c.collapsed;
        EXPECT_EQ(Parvolent::editor(params)->size(), c.size) << c.zoom;
        EXPECT_EQ(Parvolent::editor_factory()(params)->size(), c.size) << c.zoom;
    }
}

TEST(ParvolentEditorFactory, AScreenshotShowsTheShellAtTheEditorsSize) {
    unsetenv("DISPLAY");
    auto params = std::make_shared<ParvolentParams>();
    params->utilities_collapsed = 1;
    auto editor = Parvolent::editor(params);
    ASSERT_NE(editor, nullptr);
    const auto image = editor->screenshot();
    // Off-screen drawing depends on the machine's GL support, so a missing image skips the test
    // instead of failing it.
    if (!image) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_EQ(image->width, 1521u);
    ASSERT_EQ(image->height, 675u);
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        // Rows are stored one after another with four bytes per pixel. Widening y first keeps the
        // product out of 32-bit arithmetic.
        const std::size_t i = (std::size_t{y} * image->width + x) * 4;
        return std::vector<std::uint8_t>(image->rgba.begin() + static_cast<std::ptrdiff_t>(i),
                                         image->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4));
    };
    EXPECT_EQ(px(10, 10), (std::vector<std::uint8_t>{20, 20, 26, 255}));
    // The skin, not the panel colour, fills the halves.
    EXPECT_NE(px(300, 300), (std::vector<std::uint8_t>{26, 26, 26, 255}));
    EXPECT_NE(px(300, 300), (std::vector<std::uint8_t>{31, 31, 36, 255}));
}

}  // namespace
}  // namespace parvolent::gui
