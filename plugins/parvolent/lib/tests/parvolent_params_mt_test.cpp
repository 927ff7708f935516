// Host, editor and audio thread share the set without locks; every read sees a
// whole value that one of the writers stored.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "plugins/parvolent/lib/parvolent_params.hpp"
#include "plugins/parvolent/lib/tests/param_lookup.hpp"

namespace {

using parvolent::ParvolentParams;
using parvolent::testing::id_of;

// The host thread writes for 20000 rounds while the two readers loop until it raises stop. Readers
// only count bad values in an atomic, and the single check runs after all joins.
TEST(ParvolentParamsConcurrency, ReadersSeeOnlyWrittenValues) {
    auto params = std::make_shared<ParvolentParams>();
    const std::uint32_t threshold = id_of("Threshold L");
    const std::uint32_t division = id_of("Feedback Division R");
    const std::uint32_t dc = id_of("DC Coupling");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};

    std::thread host([&] {
        for (int i = 0; i < 20000; ++i) {
            params->set_plain(threshold, (i % 2) != 0 ? -10.0 : -50.0);
            params->set_normalized(division, (i % 2) != 0 ? 1.0 : 0.0);
            params->set_plain(dc, static_cast<double>(i % 2));
            // Snapping writes the smoother's state from this thread while the audio thread is
            // stepping it.
            if (i % 1000 == 0) params->snap_smoothers();
        }
        stop.store(true);
    });
    std::thread audio([&] {
        while (!stop.load()) {
            const double t = params->threshold_db[0].smoothed_next();
            // A smoothed value may lie between two targets, so only the range -60 to 0 can be
            // checked.
            if (t < -60.0 || t > 0.0) bad.fetch_add(1);
            const std::uint32_t d = params->feedback_delay_division[1].index();
            // 15 is the default, seen before the first write; 0 and 148 are what normalised 0.0
            // and 1.0 become.
            if (d != 0 && d != 15 && d != 148) bad.fetch_add(1);
        }
    });
    std::thread editor([&] {
        while (!stop.load()) {
            const double v = params->get_plain(threshold).value_or(0.0);
            // An empty answer turns into 0.0, which is none of the allowed values and so counts as
            // bad.
            if (v != -30.0 && v != -10.0 && v != -50.0) bad.fetch_add(1);
            const double on = params->get_plain(dc).value_or(-1.0);
            if (on != 0.0 && on != 1.0) bad.fetch_add(1);
            (void)params->format_value(division, 148.0);
        }
    });
    host.join();
    audio.join();
    editor.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
