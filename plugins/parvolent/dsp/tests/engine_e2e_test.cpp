// End-to-end: the engine driven through the chunked driver as a host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plarn/core/ftz_scope.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/dsp/tests/engine_host.hpp"

namespace parvolent {
namespace {

using testing::EngineHost;

// The sample rate is shared by the signal generators, the prepared layouts and the expected sample
// counts, so 48000 samples are one second throughout.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

std::uint32_t id_of(const plarn::EnumParamBase& p) { return p.info().id; }

// The generator ignores its channel argument, so all channels carry the same tone. Phase is
// computed from the sample index n rather than accumulated, so it stays continuous across block
// boundaries.
auto sine(double amplitude, double hz) {
    return [=](std::size_t, std::uint64_t n) { return amplitude * std::sin(2.0 * kPi * hz * double(n) / kRate); };
}

// Scans from the given sample to the end, which lets a test skip the settling part. A start at or
// past the end yields 0.
double peak_of(const std::vector<float>& v, std::size_t from) {
    double m = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) m = std::max(m, std::fabs(double(v[i])));
    return m;
}

// Amplitude to decibels: 0.1 gives -20. The argument must be positive for a finite result.
double db(double x) { return 20.0 * std::log10(x); }

// Ratio 0 and no makeup: the gain path is unity, so the engine is a plain delay line
// (with the blockers bypassed and no Warm).
void make_neutral(EngineHost& h) {
    ParvolentParams& p = h.params();
    for (int s = 0; s < 2; ++s) {
        p.ratio_pct[s].clamp_plain(0.0);
        // A fixed gain mode replaces the default auto makeup, which would otherwise add about 18
        // dB.
        p.output_gain_mode[s].set_index(0);  // +60dB with Output Gain 0
        p.output_gain_db[s].clamp_plain(0.0);
    }
    p.dc_coupling.set(true);
    // Snapping comes last so that the smoothers start at the values set above. Done earlier, the
    // first samples would still ramp from the defaults and the path would not be unity from sample
    // 0.
    p.snap_smoothers();
}

TEST(EngineEndToEnd, SilenceInGivesSilenceOutInEveryLayout) {
    for (std::size_t layout = 0; layout < 3; ++layout) {
        EngineHost h;
        h.prepare_layout(kRate, layout, 512);
        const auto out = h.stream(48000, 512, [](std::size_t, std::uint64_t) { return 0.0; });
        // The comparison is exact: makeup gain multiplies the signal, so even a tiny residue from
        // a filter or the detector would show here.
        EXPECT_EQ(peak_of(out, 0), 0.0) << "layout " << layout;
        // Layout 0 is the stereo one; layouts 1 and 2 both raise the mono flag.
        EXPECT_EQ(h.params().mono_layout.load(), layout == 0 ? 0 : 1);
    }
}

TEST(EngineEndToEnd, TonesSettleAtTheCurveAndMakeupGain) {
    // Defaults: threshold -30 dB, ratio 0.75 (slope 1 / 0.251), hard knee, downward
    // compression, auto makeup at 48/60 of -(T - T/K), both sides linked.
    const double slope = 1.0 / (1.001 - 0.75);
    // With 1 / slope = 0.251 this is (30 - 7.53) * 0.8 = 17.976 dB.
    const double makeup = -(-30.0 - -30.0 / slope) * 48.0 / 60.0;
    struct Case { double amplitude; double gain_db; };
    // An amplitude of 0.1 is -20 dB, 10 dB over the threshold, so the expected gain is -10 * 0.749
    // + 17.976 = 10.486 dB. An amplitude of 0.05 is about 3.98 dB over and gives about 15.0 dB.
    const Case cases[] = {
        {0.01, makeup},                                            // below the threshold
        {0.1, -(db(0.1) + 30.0) * (1.0 - 1.0 / slope) + makeup},  // 10 dB above
        {0.05, -(db(0.05) + 30.0) * (1.0 - 1.0 / slope) + makeup},
    };
    for (const Case& c : cases) {
        EngineHost h;
        h.prepare_layout(kRate, 0, 512);
        const auto out = h.stream(3 * 48000, 512, sine(c.amplitude, 1000.0));
        // Only the last 100 ms are measured, after the envelope has settled. A 1 kHz tone has 48
        // samples per cycle, so a sample falls on each crest and the sampled peak equals the true
        // amplitude.
        const double measured = db(peak_of(out, out.size() - 4800) / c.amplitude);
        EXPECT_NEAR(measured, c.gain_db, 0.1) << c.amplitude;
    }
}

TEST(EngineEndToEnd, ReportedLatencyIsTheDelayOfAnImpulse) {
    for (std::uint32_t look = 0; look < 7; ++look) {
        EngineHost h;
        // The lookahead is chosen before prepare_layout(), and the latency is read after it, so
        // the reported value belongs to this setting.
        h.params().lookahead.set_index(look);
        make_neutral(h);
        h.prepare_layout(kRate, 0, 512);
        const std::uint32_t latency = h.instance().logic.latency();
        // One sample of 0.5 at n = 100 on the first two channels, silence elsewhere. The 4096
        // samples must hold 100 plus the longest latency, or the impulse would never come out.
        const auto out = h.stream(4096, 512, [](std::size_t c, std::uint64_t n) { return c < 2 && n == 100 ? 0.5 : 0.0; });
        const auto at = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(std::size_t(at - out.begin()), 100 + latency) << "lookahead " << look;
        EXPECT_NEAR(*at, 0.5, 1e-6);
        const double seconds = tolvane::dsp::lookahead_seconds(look);
        // The expected latency is also worked out from the lookahead time itself, so an engine
        // that delays and reports the same wrong amount still fails.
        EXPECT_EQ(latency, std::uint32_t(std::round(seconds * kRate)));
    }
}

TEST(EngineEndToEnd, MonoOutputIsTheAverageOfBothModules) {
    // Same input on every channel; layout 0 gives both module outputs, layout 2 their mean.
    auto configure = [](EngineHost& h) {
        h.params().threshold_db[1].clamp_plain(-45.0);  // the modules differ
        // Unlinking lets each module follow its own threshold. Linked modules share their gain
        // reduction, which would hide the difference the test depends on.
        h.params().stereo_mode[0].set_index(2);         // unlinked
        h.params().snap_smoothers();
    };
    auto gen = sine(0.3, 440.0);
    EngineHost stereo;
    configure(stereo);
    stereo.prepare_layout(kRate, 0, 256);
    const auto left = stereo.stream(9600, 256, gen, 0);
    // stream() returns one output channel per call and advances the engine, so the right channel
    // comes from a second host that starts from the same fresh state.
    EngineHost stereo_r;
    configure(stereo_r);
    stereo_r.prepare_layout(kRate, 0, 256);
    const auto right = stereo_r.stream(9600, 256, gen, 1);
    EngineHost mono;
    configure(mono);
    mono.prepare_layout(kRate, 2, 256);
    const auto mixed = mono.stream(9600, 256, gen, 0);
    bool differ = false;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        ASSERT_NEAR(mixed[i], 0.5 * (double(left[i]) + double(right[i])), 1e-6) << i;
        differ = differ || std::fabs(left[i] - right[i]) > 1e-3;
    }
    // Guards the test itself: if both modules gave the same signal, an output that copied just one
    // of them would pass the mean check too.
    EXPECT_TRUE(differ);
}

TEST(EngineEndToEnd, SumDiffRoundTripsAndIsIgnoredInMonoLayouts) {
    // Different tones on left and right make a swapped, leaked or wrongly scaled channel visible
    // after decoding.
    auto gen = [](std::size_t c, std::uint64_t n) {
        return c == 0 ? 0.4 * std::sin(2.0 * kPi * 300.0 * double(n) / kRate)
                      : 0.2 * std::sin(2.0 * kPi * 700.0 * double(n) / kRate);
    };
    for (std::size_t keep : {0u, 1u}) {
        EngineHost plain;
        make_neutral(plain);
        plain.prepare_layout(kRate, 0, 512);
        const auto a = plain.stream(4800, 512, gen, keep);
        EngineHost sd;
        sd.params().routing_mode.set_index(1);
        // The gain path has to be linear here. Compressing L + R and L - R separately would not
        // decode to the result of compressing L and R.
        make_neutral(sd);
        sd.prepare_layout(kRate, 0, 512);
        const auto b = sd.stream(4800, 512, gen, keep);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
    }
    // A mono layout processes Sum/Diff as Stereo, bit for bit.
    EngineHost plain;
    // The defaults stay in place, so compression is active and any Sum/Diff encoding would alter
    // the output.
    plain.prepare_layout(kRate, 1, 512);
    const auto a = plain.stream(4800, 512, gen, 1);
    EngineHost sd;
    sd.params().routing_mode.set_index(1);
    sd.prepare_layout(kRate, 1, 512);
    const auto b = sd.stream(4800, 512, gen, 1);
    EXPECT_EQ(a, b);
}

TEST(EngineEndToEnd, MetersAfterAKnownInput) {
    EngineHost h;
    // The block size of 480 holds ten whole cycles of the 1 kHz tone and divides the 96000 samples
    // evenly, so each block contains full crests and the last block is exactly the last 480
    // outputs.
    h.prepare_layout(kRate, 0, 480);
    const auto out = h.stream(2 * 48000, 480, [](std::size_t c, std::uint64_t n) {
        return c < 2 ? 0.5 * std::sin(2.0 * kPi * 1000.0 * double(n) / kRate) : 0.0;
    });
    EXPECT_NEAR(h.meter(0), 0.5, 1e-4);                 // input peak L
    EXPECT_NEAR(h.meter(1), 0.5, 1e-4);                 // input peak R
    EXPECT_NEAR(h.meter(2), 0.5, 1e-4);                 // held peak
    // Two seconds are eight time constants, leaving a remainder of about e^-8 = 0.0003 of the
    // final value, well inside the tolerance. The target is 0.3536.
    EXPECT_NEAR(h.meter(4), 0.5 / std::sqrt(2.0), 1e-3);  // RMS after 2 s (250 ms constant)
    EXPECT_NEAR(h.meter(8), 0.5, 1e-4);                 // input sum
    // Both channels carry identical samples, so the difference is exactly zero and needs no
    // tolerance.
    EXPECT_EQ(h.meter(9), 0.0f);                        // L - R
    EXPECT_NEAR(h.meter(48), peak_of(out, out.size() - 480), 1e-6);  // output peak of the last block
    EXPECT_EQ(h.meter(48), h.meter(49));
    EXPECT_NEAR(h.meter(64), 1.0 / (1.001 - 0.75), 1e-3);  // slope
    EXPECT_NEAR(h.meter(78), -(-30.0 + 30.0 * 0.251) * 0.8, 1e-3);  // makeup
    EXPECT_NEAR(h.meter(86), 0.0, 1e-6);                          // wet gain dB
    EXPECT_EQ(h.meter(88), 0.0f);                                 // delay "Off"
    // The input peaks at -6 dB, about 24 dB over the threshold, so the bound of -1 is a loose
    // check of direction only.
    EXPECT_LT(h.meter(68), -1.0f);                                // compressing
    EXPECT_NEAR(h.meter(80), h.meter(81), 1e-6);                  // linked

    // With the strip collapsed the level meters stay as they were.
    h.params().utilities_collapsed.store(1);
    const float before = h.meter(0);
    // Ten silent blocks would pull the input peak down from 0.5 if the meter were still being
    // updated.
    h.stream(4800, 480, [](std::size_t, std::uint64_t) { return 0.0; });
    EXPECT_EQ(h.meter(0), before);
    EXPECT_NEAR(h.meter(64), 1.0 / (1.001 - 0.75), 1e-3);
}

TEST(EngineEndToEnd, ParameterChangeInsideABlockActsAtItsSample) {
    // Diff Mix Mode "Dry" with the blockers bypassed passes the input unchanged, so
    // the first dry sample shows where the change landed.
    EngineHost h;
    h.params().dc_coupling.set(true);
    h.prepare_layout(kRate, 0, 512);
    auto& in = h.inputs();
    // A constant input makes the latency irrelevant once the delay has filled. At -40 dB it lies
    // below the threshold, so the wet output is 0.01 raised by the makeup gain and cannot be
    // mistaken for the dry value.
    for (auto& c : in) std::fill(c.begin(), c.end(), 0.01f);
    h.run(512);
    // Positions in the middle, near the start and on the last sample of the block. Position 0 is
    // left out because the check reads out[at - 1].
    for (std::uint32_t at : {200u, 1u, 511u}) {
        h.change(id_of(h.params().diff_mix_mode[0]), 0.0, at);
        h.change(id_of(h.params().diff_mix_mode[1]), 0.0, at);
        h.run(512);
        const auto& out = h.outputs()[0];
        EXPECT_NE(out[at - 1], 0.01f) << at;
        for (std::size_t i = at; i < 512; ++i) ASSERT_EQ(out[i], 0.01f) << at << " " << i;
        // Going back to mode 2 and running a whole block gives the next position a wet signal to
        // switch from.
        h.change(id_of(h.params().diff_mix_mode[0]), 2.0);
        h.change(id_of(h.params().diff_mix_mode[1]), 2.0);
        h.run(512);
    }
}

TEST(EngineEndToEnd, NoteOnsSetTheNoteOffset) {
    EngineHost h;
    h.prepare_layout(kRate, 0, 256);
    auto note_on = [&](std::uint8_t note, std::uint8_t velocity, std::uint32_t at) {
        h.events().push(plarn::Event::note_on(plarn::NoteData{0, 0, note, velocity}, at));
    };
    note_on(64, 100, 10);
    note_on(55, 90, 20);
    note_on(80, 0, 30);  // velocity 0 is ignored
    h.events().push(plarn::Event::note_off(plarn::NoteData{0, 0, 55, 0}, 40));
    h.run(256);
    // The offset counts semitones from note 60, so 55 gives -5. The later note-off for 55 does not
    // clear it, and the ignored note 80 would have given 20.
    EXPECT_EQ(h.dsp().note_offset(), -5.0);
    h.run(256);
    EXPECT_EQ(h.dsp().note_offset(), -5.0);
    // Velocity 1 is the smallest that counts as a note-on.
    note_on(72, 1, 0);
    h.run(256);
    EXPECT_EQ(h.dsp().note_offset(), 12.0);
    // The offset outlives blocks without events, but a reset returns it to 0.
    h.instance().reset(plarn::ResetInfo{kRate, 256, plarn::ProcessMode::Realtime});
    EXPECT_EQ(h.dsp().note_offset(), 0.0);
}

TEST(EngineEndToEnd, FloatingPointModesAreRestoredAfterTheStep) {
    EngineHost h;
    h.prepare_layout(kRate, 0, 256);
    const std::uint32_t saved = plarn::FtzScope::read_control();
    // Round toward zero and every exception masked, flush-to-zero off: a host's own mode.
    const std::uint32_t host_mode = (saved & ~plarn::FtzScope::kFtzDazBits) | 0x6000u;
    plarn::FtzScope::write_control(host_mode);
    h.run(256);
    const std::uint32_t after = plarn::FtzScope::read_control();
    // The original mode returns before the assertion, so gtest and later tests do not run with
    // rounding toward zero.
    plarn::FtzScope::write_control(saved);
    EXPECT_EQ(after & ~0x3Fu, host_mode & ~0x3Fu);  // status flags may be raised
}

TEST(EngineEndToEnd, SavedStateLoadsIntoANewInstanceWithTheSameOutput) {
    auto gen = sine(0.2, 250.0);
    EngineHost first;
    ParvolentParams& p = first.params();
    // The changed values are spread over module 0, module 1 and the shared settings, so a value
    // lost or restored to the wrong module can alter the output.
    p.threshold_db[0].clamp_plain(-40.0);
    p.attack_time_ms[1].clamp_plain(2.0);
    p.warm_mode[0].set_index(0);
    p.feedback_delay_mode[1].set_index(1);
    p.sidechain_feed_source.set_index(0);
    p.feed_mix_pct[1].clamp_plain(0.5);
    p.lookahead.set_index(3);
    p.oversampling.set_index(2);
    p.snap_smoothers();
    const plarn::CollectedValues values = p.collect_values();
    const std::vector<std::uint8_t> blob = plarn::state::serialize_state(0x50766E74, values.ids, values.values, {}, {});

    auto second_params = std::make_shared<ParvolentParams>();
    // The identifier must match the one given to serialize_state().
    const plarn::state::ParseOutcome outcome = plarn::state::parse_state(blob, 0x50766E74);
    const plarn::state::ParsedState* parsed = plarn::state::accepted_state(outcome);
    // A fatal assertion, because the next statement dereferences the pointer.
    ASSERT_NE(parsed, nullptr);
    second_params->restore_values(parsed->values);
    EngineHost second(second_params);

    first.prepare_layout(kRate, 0, 512);
    second.prepare_layout(kRate, 0, 512);
    EXPECT_EQ(first.instance().logic.latency(), second.instance().logic.latency());
    EXPECT_EQ(first.stream(24000, 512, gen, 0), second.stream(24000, 512, gen, 0));
    // Both hosts continue from the state the first call left, so this also compares their internal
    // state after 24000 samples.
    EXPECT_EQ(first.stream(4800, 512, gen, 1), second.stream(4800, 512, gen, 1));
}

TEST(EngineEndToEnd, LongSilenceAfterLoudInputLeavesNoSubnormalState) {
    EngineHost h;
    h.params().oversampling.set_index(2);
    // A long release makes the envelope decay slowly through very small values, the condition in
    // which subnormals can appear.
    h.params().release_time_ms[0].clamp_plain(2000.0);
    h.params().snap_smoothers();
    h.prepare_layout(kRate, 0, 512);
    h.stream(48000, 512, sine(0.9, 100.0));
    // Thirty seconds of silence let the recursive states decay towards zero. Arithmetic on
    // subnormal numbers is slow on many processors, so none may remain stored.
    h.stream(30 * 48000, 512, [](std::size_t, std::uint64_t) { return 0.0; });
    auto normal_or_zero = [](double v) { return v == 0.0 || std::fpclassify(v) != FP_SUBNORMAL; };
    for (std::size_t m = 0; m < 2; ++m) {
        const auto& s = h.dsp().module_state(m);
        for (double v : {s.filter.dc_input, s.filter.dc_key, s.filter.lowpass, s.filter.bandpass,
                         s.detector.mean, s.detector.peak, s.gain.auto_knee, s.envelope.release,
                         s.envelope.attack}) {
            EXPECT_TRUE(normal_or_zero(v)) << m << " " << v;
        }
        const auto& o = h.dsp().output_state(m);
        for (double v : {o.dc_vca, o.wet_delayed, o.wet_undelayed, o.dc_dry, o.dc_mix, o.dc_wet})
            EXPECT_TRUE(normal_or_zero(v)) << m << " " << v;
    }
    // The output buffer holds just the final block, taken deep in the silence.
    for (float v : h.outputs()[0]) EXPECT_TRUE(std::fpclassify(v) != FP_SUBNORMAL);
}

}  // namespace
}  // namespace parvolent
