/*
 * Tests the stored editor scale, the override, the display questions and the parsing of Xft.dpi
 * text. The display is controlled in two ways: the NoDisplay fixture removes DISPLAY so that the
 * real X lookup fails, and DisplayScale installs a source that replaces the lookup. Override and
 * source are process-wide, so the tests that touch them clear them again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "plarn/core/log.hpp"
#include "plarn/gui/editor_scale.hpp"
#include "plarn/gui/x_scale.hpp"

namespace plarn::gui {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double, which shows that the lower limit is zero itself and not the
// smallest normal value.
constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();

// These cases ask about "no display", so they run without one.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* d = std::getenv("DISPLAY")) saved_ = d;
        // XOpenDisplay(nullptr) takes the display name from this variable, so removing it makes
        // the lookup fail even on a desktop.
        unsetenv("DISPLAY");
        clear_scale_override();
    }
    void TearDown() override {
        // An empty saved_ means that DISPLAY was unset or empty before, and it is then left unset.
        if (!saved_.empty()) setenv("DISPLAY", saved_.c_str(), 1);
        clear_scale_override();
    }
    std::string saved_;
};

TEST(EditorScale, NewKeepsOnlyFinitePositiveValues) {
    const struct {
        double in;
        double out;
    } cases[] = {{2.5, 2.5}, {1.0, 1.0}, {kSubnormal, kSubnormal}, {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0},
                 {0.0, 1.0}, {-0.0, 1.0}, {-1.0, 1.0}};
    for (const auto& c : cases) {
        // Exact comparison is right here, since the value is stored as bits and comes back
        // unchanged.
        EXPECT_EQ(EditorScale(c.in).value(), c.out) << c.in;
    }
}

TEST(EditorScale, SetRefusesBadValuesWithOneWarningEach) {
    const struct {
        double value;
        const char* shown;
    } bad[] = {{kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}, {0.0, "0"}, {-0.0, "-0"}, {-1.0, "-1"}, {-0.25, "-0.25"}};
    for (const auto& c : bad) {
        // Starting from 1.5 tells a kept old value apart from the constructor's fallback of 1.0.
        EditorScale scale(1.5);
        log::ScopedCapture capture;
        scale.set(c.value);
        EXPECT_EQ(scale.value(), 1.5) << c.shown;
        const auto lines = capture.lines();
        // Asserted rather than expected, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u) << c.shown;
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        EXPECT_EQ(lines[0].target, "plarn_gui::platform");
        EXPECT_EQ(lines[0].message,
                  std::string("EditorScale::set ignored a bad value (") + c.shown + "); expected finite, positive f64");
    }
}

TEST(EditorScale, SetStoresGoodValuesSilently) {
    for (double v : {kSubnormal, 0.5, 2.0, 1e300}) {
        EditorScale scale(1.0);
        log::ScopedCapture capture;
        scale.set(v);
        EXPECT_EQ(scale.value(), v);
        EXPECT_TRUE(capture.lines().empty());
    }
}

TEST_F(NoDisplay, InitialScaleIsTheOverrideElseOneWithoutADisplay) {
    EXPECT_EQ(initial_editor_scale(), 1.0);
    set_scale_override(3.0);
    EXPECT_EQ(initial_editor_scale(), 3.0);
    // The override is not floored: a half-scale screenshot is a valid request.
    set_scale_override(0.5);
    EXPECT_EQ(initial_editor_scale(), 0.5);
    for (double bad : {kNaN, kInf, 0.0, -2.0}) {
        // A good override goes in first, so that the result of 1.0 proves the bad value removed it
        // and did not merely get ignored.
        set_scale_override(3.0);
        set_scale_override(bad);
        EXPECT_EQ(initial_editor_scale(), 1.0) << bad;
    }
    set_scale_override(3.0);
    clear_scale_override();
    EXPECT_EQ(initial_editor_scale(), 1.0);
}

TEST_F(NoDisplay, BackingScaleOfANullParentIsOneAndWithoutADisplayTwo) {
    EXPECT_EQ(query_backing_scale(NativeParentView{0}), 1.0);
    // The handle names no real window; query_backing_scale only compares it with 0.
    EXPECT_EQ(query_backing_scale(NativeParentView{0x1234}), 2.0);
    // Confirms the premise of the fixture: the real lookup finds no display.
    EXPECT_FALSE(display_scale_factor().has_value());
}

// A display at 0.5 is raised to 1.0 for both questions. With no display the answers part: 1.0 to
// start at, 2.0 for a parent window.
TEST(DisplayScale, BothQuestionsFloorTheDisplaysAnswerAtOne) {
    // An override left in place would answer initial_editor_scale before the source is asked.
    clear_scale_override();
    const struct {
        std::optional<double> display;
        double initial;
        double backing;
    } cases[] = {{2.0, 2.0, 2.0}, {1.25, 1.25, 1.25}, {0.5, 1.0, 1.0}, {std::nullopt, 1.0, 2.0}};
    for (const auto& c : cases) {
        set_display_scale_source([&] { return c.display; });
        EXPECT_EQ(initial_editor_scale(), c.initial);
        EXPECT_EQ(query_backing_scale(NativeParentView{7}), c.backing);
        EXPECT_EQ(query_backing_scale(NativeParentView{0}), 1.0);
    }
    // The installed lambda refers to a loop variable that is gone by now, so it must not stay
    // behind for later tests.
    set_display_scale_source(nullptr);
}

// The name must match exactly and the whole value must be a positive number: 96dpi fails because
// parsing stops at the d. Blanks around name and value, a carriage return and a missing final
// newline are accepted.
TEST(ParseXftDpi, ReadsTheEntryOfAResourceText) {
    const struct {
        const char* text;
        std::optional<double> dpi;
    } cases[] = {
        {"Xft.dpi:\t96\n", 96.0},
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192.0},
        {"  Xft.dpi :  144  \r\n", 144.0},
        {"Xft.dpi:\t120.5", 120.5},
        {"Xft.dpi:\t96\nXft.dpi:\t144\n", 144.0},  // the last entry wins, as in the resource database
        {"Xft.dpix:\t96\n", std::nullopt},
        {"*dpi:\t96\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t96dpi\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_xft_dpi(c.text), c.dpi) << c.text;
    }
}

}  // namespace
}  // namespace plarn::gui
