/*
 * Checks the log's capture hook: captures nest, a line goes to standard error in a fixed format
 * when no hook takes it, and an exception from a hook stays inside the log call. The test that
 * sets a hook by hand puts the previous one back.
 */
#include "plarn/core/log.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Log, CaptureTakesEveryLineAndRestoresThePreviousHook) {
    plarn::log::ScopedCapture outer;
    {
        plarn::log::ScopedCapture inner;
        plarn::log::warn("plarn_ui::editor", "rebuilt");
        plarn::log::error("plarn_ui::renderer", "lost");
        auto lines = inner.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, plarn::log::Level::Warn);
        EXPECT_EQ(lines[0].target, "plarn_ui::editor");
        EXPECT_EQ(lines[0].message, "rebuilt");
        EXPECT_EQ(inner.count("plarn_ui::renderer"), 1u);
    }
    // Inner is gone by now, so this line reaches outer. The count of one below also proves that
    // inner kept its two lines from outer.
    plarn::log::info("plarn_gui::platform", "after");
    ASSERT_EQ(outer.lines().size(), 1u);
    EXPECT_EQ(outer.lines()[0].message, "after");
}

TEST(Log, WithoutAHookALineGoesToStandardError) {
    testing::internal::CaptureStderr();
    plarn::log::warn("plarn_gui::platform", "EditorScale::set ignored a bad value (NaN)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[plarn_gui::platform] WARN: EditorScale::set ignored a bad value (NaN)\n");
}

TEST(Log, AThrowingHookLosesOnlyItsLine) {
    auto previous = plarn::log::set_capture_hook(
        [](plarn::log::Level, std::string_view, std::string_view) { throw 1; });
    EXPECT_NO_THROW(plarn::log::warn("t", "m"));
    plarn::log::set_capture_hook(std::move(previous));
}

}  // namespace
