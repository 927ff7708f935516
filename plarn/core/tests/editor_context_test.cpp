/*
 * Checks the two ways of building a PluginContext for an editor: editor::for_test_params, whose
 * bridge answers from a parameter set and fixed values, and PluginContext::from_closures, whose
 * bridge passes operations on to callbacks. TwoParams is the parameter set handed to both. On the
 * closure side, recording_callbacks writes the changing calls into a shared HostLog and gives
 * predictable answers to the reading ones, so a test can check both directions. The last tests
 * cover how long the callbacks live and which incomplete inputs throw Fatal while the context is
 * being built.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plarn/params/fatal.hpp"
#include "plarn/params/params.hpp"

namespace plarn {
namespace {

constexpr std::uint32_t kGain = 7;    // formats with its own text
constexpr std::uint32_t kMix = 8;     // has no text of its own
// TwoParams returns nullopt for this id, which forces the bridge onto its fallback answers.
constexpr std::uint32_t kMissing = 99;

class TwoParams final : public Params {
public:
    std::vector<ParamInfo> param_infos() const override { return {}; }
    std::size_t param_count() const noexcept override { return 2; }
    std::vector<std::uint32_t> meter_ids() const override { return {}; }
    // The normalized and plain values are unrelated constants, not conversions of each other, so a
    // bridge that mixed up the two getters would be noticed.
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        if (id == kGain) return 0.25;
        if (id == kMix) return 0.75;
        return std::nullopt;
    }
    void set_normalized(std::uint32_t, double) noexcept override {}
    std::optional<double> get_plain(std::uint32_t id) const noexcept override {
        if (id == kGain) return -6.0;
        if (id == kMix) return 3.14159;
        return std::nullopt;
    }
    void set_plain(std::uint32_t, double) noexcept override {}
    // The cast truncates toward zero, so -6.0 becomes "-6 dB". Returning nullopt for kMix leaves
    // the text to the bridge.
    std::optional<std::string> format_value(std::uint32_t id, double plain) const override {
        if (id == kGain) return std::to_string(static_cast<int>(plain)).append(" dB");
        return std::nullopt;
    }
    void snap_smoothers() noexcept override {}
    void set_sample_rate(double) noexcept override {}
    CollectedValues collect_values() const override { return {}; }
    void restore_values(std::span<const IdValue>) noexcept override {}
};

TEST(EditorTestContext, AnswersFromTheSetAndFixedValuesOtherwise) {
    auto params = std::make_shared<TwoParams>();
    PluginContext context = editor::for_test_params(params);
    // Comparing the pointers shows that the context shares this very object and has not copied it.
    EXPECT_EQ(context.params, params);
    EXPECT_EQ(context.extensions, nullptr);
    EditorBridge& bridge = *context.bridge;

    EXPECT_EQ(bridge.get_param(kGain), 0.25);
    EXPECT_EQ(bridge.get_param_plain(kGain), -6.0);
    EXPECT_EQ(bridge.format_param(kGain), "-6 dB");
    // With no text from the set, the bridge formats the plain value itself: 3.14159 rounds to two
    // decimals.
    EXPECT_EQ(bridge.format_param(kMix), "3.14");

    // An unknown id is not an error. It reads as the middle of the normalized range and as plain
    // zero, and its text is that zero with two decimals.
    EXPECT_EQ(bridge.get_param(kMissing), 0.5);
    EXPECT_EQ(bridge.get_param_plain(kMissing), 0.0);
    EXPECT_EQ(bridge.format_param(kMissing), "0.00");

    // Starting with other text shows that the result replaces the string and is not appended to
    // it.
    std::string text = "stale text";
    bridge.format_param_into(kMissing, text);
    EXPECT_EQ(text, "0.00");

    EXPECT_FALSE(bridge.request_resize(640, 480));
    EXPECT_EQ(bridge.get_meter(0x01000000), 0.0f);
    EXPECT_TRUE(bridge.get_state().empty());
    bridge.begin_edit(kGain);
    bridge.set_param(kGain, 1.0);
    bridge.end_edit(kGain);
    bridge.set_state({1, 2, 3});
    EXPECT_EQ(bridge.get_param(kGain), 0.25) << "edits go nowhere";
}

// Each field is pinned separately. Four beats at tempo 120 would last two seconds while
// position_seconds stays 0.0, so do not derive one expected value from another.
TEST(EditorTestContext, TransportIsAFixedPlayingPosition) {
    PluginContext context = editor::for_test_params(std::make_shared<TwoParams>());
    const std::optional<TransportInfo> t = context.bridge->transport();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->tempo(), 120.0);
    EXPECT_EQ(t->position_samples(), 96000);
    EXPECT_EQ(t->position_seconds(), 0.0);
    EXPECT_EQ(t->position_beats(), 4.0);
    EXPECT_EQ(t->bar_start_beats(), 0.0);
    EXPECT_EQ(t->loop_start_beats(), 0.0);
    EXPECT_EQ(t->loop_end_beats(), 0.0);
    EXPECT_EQ(t->time_sig_numerator(), 4);
    EXPECT_EQ(t->time_sig_denominator(), 4);
    EXPECT_TRUE(t->playing());
    EXPECT_FALSE(t->recording());
    EXPECT_FALSE(t->loop_active());
}

// Avoids operator+ on string literals, which trips a false -Wrestrict in g++ 12 at -O3.
template <class... Parts>
std::string cat(const Parts&... parts) {
    // The parts are appended from left to right, and each must be something std::string::append
    // accepts, which is why callers pass numbers through std::to_string.
    std::string out;
    (out.append(parts), ...);
    return out;
}

// Records every call so a test can see what reached the host.
struct HostLog {
    std::vector<std::string> calls;
};

// Each recording closure holds its own copy of the shared_ptr, so the log lives at least as long
// as the callbacks. The reading callbacks record nothing.
ClosureCallbacks recording_callbacks(std::shared_ptr<HostLog> log) {
    ClosureCallbacks c;
    c.begin_edit = [log](std::uint32_t id) { log->calls.push_back(cat("begin ", std::to_string(id))); };
    c.set_param = [log](std::uint32_t id, double v) {
        // std::to_string prints a double with six decimals, so 0.5 is logged as "0.500000".
        log->calls.push_back(cat("set ", std::to_string(id), " ", std::to_string(v)));
    };
    c.end_edit = [log](std::uint32_t id) { log->calls.push_back(cat("end ", std::to_string(id))); };
    c.request_resize = [log](std::uint32_t w, std::uint32_t h) {
        log->calls.push_back(cat("resize ", std::to_string(w), "x", std::to_string(h)));
        // The limit gives a test both answers: 800 is accepted and 1200 refused, and both calls
        // are logged.
        return w <= 1000;
    };
    // The two getters scale the id differently, so id 50 gives 0.5 here and 100.0 from
    // get_param_plain, and swapped callbacks would show.
    c.get_param = [](std::uint32_t id) { return id / 100.0; };
    c.get_param_plain = [](std::uint32_t id) { return id * 2.0; };
    c.format_param = [](std::uint32_t id) { return cat("#", std::to_string(id)); };
    c.get_meter = [](std::uint32_t id) { return id == 0x01000003 ? -12.5f : 0.0f; };
    c.get_state = [] { return std::vector<std::uint8_t>{9, 8}; };
    c.set_state = [log](std::vector<std::uint8_t> bytes) {
        log->calls.push_back(cat("state ", std::to_string(bytes.size())));
    };
    c.transport = [] { return std::optional<TransportInfo>(); };
    return c;
}

TEST(EditorClosureBridge, ForwardsEveryOperationToItsCallback) {
    auto log = std::make_shared<HostLog>();
    PluginContext context = PluginContext::from_closures(recording_callbacks(log), std::make_shared<TwoParams>());
    EditorBridge& bridge = *context.bridge;

    bridge.begin_edit(3);
    bridge.set_param(3, 0.5);
    bridge.end_edit(3);
    EXPECT_TRUE(bridge.request_resize(800, 600));
    EXPECT_FALSE(bridge.request_resize(1200, 600));
    bridge.set_state({1, 2, 3});
    // The whole log is compared, so the order counts and an extra or repeated call fails too. The
    // refused resize appears because the refusal comes from the callback itself.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"begin 3", "set 3 0.500000", "end 3", "resize 800x600",
                                                    "resize 1200x600", "state 3"}));

    EXPECT_EQ(bridge.get_param(50), 0.5);
    EXPECT_EQ(bridge.get_param_plain(50), 100.0);
    EXPECT_EQ(bridge.format_param(42), "#42");
    std::string text = "a much longer text than the answer";
    bridge.format_param_into(42, text);
    EXPECT_EQ(text, "#42");
    EXPECT_EQ(bridge.get_meter(0x01000003), -12.5f);
    EXPECT_EQ(bridge.get_state(), (std::vector<std::uint8_t>{9, 8}));
    EXPECT_FALSE(bridge.transport().has_value());
    EXPECT_EQ(context.extensions, nullptr);
}

TEST(EditorClosureBridge, OwnsTheCallbacksUntilTheLastReferenceGoes) {
    auto log = std::make_shared<HostLog>();
    std::weak_ptr<HostLog> watch = log;
    std::shared_ptr<EditorBridge> kept;
    {
        // Moving the log gives away the test's only strong reference. From here on just the
        // closures keep it alive, so watch reports their lifetime.
        PluginContext context = PluginContext::from_closures(recording_callbacks(std::move(log)),
                                                             std::make_shared<TwoParams>());
        kept = context.bridge;
    }
    EXPECT_FALSE(watch.expired()) << "the bridge outlives its context";
    kept.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(EditorClosureBridge, AnIncompleteContextIsRejectedWhenItIsBuilt) {
    // ADD_FAILURE only records the failure, so a build that returns normally does not reach the
    // handler. An exception other than Fatal escapes and fails the test.
    auto expect_fatal = [](auto build, const std::string& message) {
        try {
            build();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const Fatal& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    expect_fatal(
        [] {
            // Starting from a complete set and clearing one entry ties the message to that
            // callback's name.
            ClosureCallbacks c = recording_callbacks(std::make_shared<HostLog>());
            c.get_meter = nullptr;
            PluginContext::from_closures(std::move(c), std::make_shared<TwoParams>());
        },
        "editor bridge callback missing: get_meter");
    expect_fatal([] { PluginContext::from_closures(recording_callbacks(std::make_shared<HostLog>()), nullptr); },
                 "editor context needs a parameter set");
    expect_fatal([] { editor::for_test_params(nullptr); }, "editor context needs a parameter set");
}

}  // namespace
}  // namespace plarn
