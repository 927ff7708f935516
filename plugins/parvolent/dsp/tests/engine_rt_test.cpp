// The audio path allocates nothing: blocks at every oversampling factor, with
// sample-accurate parameter changes, note-ons and factor switches inside processing.
#include <gtest/gtest.h>

#include <cmath>

#include "plarn/testing/alloc_counter.hpp"
#include "plugins/parvolent/dsp/tests/engine_host.hpp"
#include "tolvane/dsp/division.hpp"

namespace parvolent {
namespace {

using testing::EngineHost;

constexpr double kPi = 3.14159265358979323846;

// Writes a sine per channel, 50 Hz apart from 200 Hz up, so channel 2 gets 300 Hz. Advancing n
// keeps the phase continuous from block to block. The fixed 48000 matches the rate the tests
// prepare.
void fill(EngineHost& h, std::size_t frames, std::uint64_t& n) {
    for (std::size_t c = 0; c < h.inputs().size(); ++c)
        for (std::size_t i = 0; i < frames; ++i)
            h.inputs()[c][i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * (200.0 + 50.0 * double(c)) * double(n + i) / 48000.0));
    n += frames;
}

TEST(EngineRealTime, NoAllocationAtAnyOversamplingFactor) {
    for (std::uint32_t factor = 0; factor < 7; ++factor) {
        for (std::size_t layout = 0; layout < 3; ++layout) {
            // A new host for each of the 21 pairs of factor and layout, so no buffer grown for one
            // pair can hide an allocation in another.
            EngineHost h;
            ParvolentParams& p = h.params();
            p.oversampling.set_index(factor);
            p.feedback_delay_mode[0].set_index(3);  // Peak-modulated delay
            p.feedback_auto_mod_pct[0].clamp_plain(40.0);
            p.filter_freq_mod_mode[1].set_index(5);
            p.filter_freq_mod_pct[1].clamp_plain(-30.0);
            p.warm_mode[1].set_index(0);
            p.lookahead.set_index(4);
            p.snap_smoothers();
            h.prepare_layout(48000.0, layout, 256);
            std::uint64_t n = 0;
            fill(h, 256, n);
            h.run(256);  // the first block may touch fresh pages, never the heap

            std::size_t allocations = 0;
            for (int block = 0; block < 6; ++block) {
                fill(h, 256, n);
                // The offsets rise from 17 to 250 within the 256 frames, so each event falls
                // inside the block. Values vary with the block: the threshold climbs from -50 to
                // -25 and the ratio from 0 to 1.
                h.change(p.threshold_db[0].info().id, -50.0 + 5.0 * block, 17);
                h.change(p.ratio_pct[1].info().id, 0.2 * block, 100);
                h.change(p.diff_mix_mode[0].info().id, double(block % 3), 130);
                h.change(p.sidechain_feed_source.info().id, double(block % 2), 200);
                h.events().push(plarn::Event::note_on(plarn::NoteData{0, 0, std::uint8_t(50 + block), 90}, 210));
                h.change(p.oversampling_quality.info().id, double(block % 3), 250);
                // Opened after the input is filled and the events are queued, so that only what
                // run() allocates is counted.
                plarn::testing::AllocationScope scope;
                h.run(256);
                allocations += scope.count();
            }
            EXPECT_EQ(allocations, 0u) << "factor index " << factor << " layout " << layout;
        }
    }
}

// Smoothers moving through runs of host samples (the settings above keep every host
// sample a run of its own): stepped ahead and formed into lanes without the heap.
TEST(EngineRealTime, NoAllocationWithSmoothersMovingAcrossRuns) {
    for (std::uint32_t factor = 0; factor < 7; ++factor) {
        EngineHost h;
        ParvolentParams& p = h.params();
        p.oversampling.set_index(factor);
        p.lookahead.set_index(2);
        p.snap_smoothers();
        h.prepare_layout(48000.0, 0, 256);
        std::uint64_t n = 0;
        fill(h, 256, n);
        h.run(256);

        std::size_t allocations = 0;
        for (int block = 0; block < 6; ++block) {
            fill(h, 256, n);
            for (std::size_t s = 0; s < 2; ++s) {
                // One change at the block's start and two inside it, on both modules. The targets
                // differ from block to block, which keeps the smoothers moving.
                h.change(p.threshold_db[s].info().id, -40.0 + 4.0 * block, 0);
                h.change(p.input_gain_db[s].info().id, 0.5 * block, 90);
                h.change(p.wet_gain_db[s].info().id, -1.0 * block, 170);
            }
            plarn::testing::AllocationScope scope;
            h.run(256);
            allocations += scope.count();
        }
        EXPECT_EQ(allocations, 0u) << "factor index " << factor;
    }
}

TEST(EngineRealTime, RaisingTheFactorWhileProcessingGrowsWithoutTheHeap) {
    EngineHost h;
    // The longest synced delay, 4 whole notes (8 s at 120 BPM), so that every factor
    // grows the feedback line.
    h.params().feedback_delay_mode[0].set_index(1);
    h.params().feedback_delay_sync_mode[0].set_index(1);
    h.params().feedback_delay_division[0].set_index(tolvane::dsp::BeatDivision::kCount - 1);
    h.prepare_layout(48000.0, 0, 128);
    std::uint64_t n = 0;
    std::size_t allocations = 0;
    for (std::uint32_t factor = 0; factor < 7; ++factor) {
        // There is no warm-up block here: the growth itself is under test, so the first run at
        // each factor is counted as well.
        fill(h, 128, n);
        // The factor changes at frame 64 of 128, so the switch happens in the middle of processing
        // and not between blocks.
        h.change(h.params().oversampling.info().id, double(factor), 64);
        h.change(h.params().lookahead.info().id, 6.0, 64);
        plarn::testing::AllocationScope scope;
        h.run(128);
        allocations += scope.count();
        // The parameter is an exponent: index 6 stands for 64x.
        EXPECT_EQ(h.dsp().applied_factor(), std::uint64_t{1} << factor);
        // The line must hold 8 s at the raised rate: 384000 samples at 1x and 24576000 at 64x.
        EXPECT_GE(h.dsp().feedback_buffer().capacity(),
                  tolvane::dsp::LookaheadBuffer::capacity_for(std::uint64_t(8.0 * 48000.0 * double(1u << factor))));
    }
    EXPECT_EQ(allocations, 0u);
    // 960 samples are 20 ms at 48 kHz. The latency is counted in host samples, so it stays at this
    // figure although the factor has reached 64x.
    EXPECT_EQ(h.dsp().latency(), 960u);
}

}  // namespace
}  // namespace parvolent
