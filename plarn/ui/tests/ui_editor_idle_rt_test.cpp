// An idle tick of an open editor (nothing changed, nothing to paint) allocates
// nothing, parameter polling through the bridge included.
#include <gtest/gtest.h>

#include "plarn/gui/x_scale.hpp"
#include "plarn/testing/alloc_counter.hpp"
#include "plarn/ui/tests/editor_fakes.hpp"

namespace plarn::ui {
namespace {

using namespace std::chrono_literals;

TEST(IdleTick, PollsEveryParameterAndAllocatesNothing) {
    gui::set_display_scale_source([] { return std::optional<double>(1.0); });
    test::Rig rig(600, 400);
    rig.params = std::make_shared<test::FakeParams>(132);
    rig.editor.emplace(UiEditor<test::FakeParams>(rig.params, 600, 400, std::make_unique<test::CountingBody>(rig.body))
                           .with_environment(rig.environment()));
    rig.editor->open(NativeParentView{1}, editor::for_test_params(rig.params));
    rig.tick(30);  // the first paint and the opening settle
    const int renders = rig.render->renders;
    {
        testing::AllocationScope allocations;
        rig.tick(200);
        EXPECT_EQ(allocations.count(), 0U);
    }
    EXPECT_EQ(rig.render->renders, renders);
    // A moved parameter still paints: the ticks above did poll.
    rig.params->values[131] = 0.9;
    rig.tick();
    EXPECT_EQ(rig.render->renders, renders + 1);
    gui::set_display_scale_source({});
}

}  // namespace
}  // namespace plarn::ui
