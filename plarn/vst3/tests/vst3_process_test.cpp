// IAudioProcessor::process of the built bundle: the engine's own output through the
// whole path, parameter points, flushes, latency and restart delivery, and every
// kind of bad block a host can send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/vst3/tests/vst3_fixture.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "plugins/parvolent/lib/tests/driver_reference.hpp"

namespace plarn::vst3::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Reference = parvolent::testing::DriverReference;

// Plug-in and reference carry state from block to block, so both must get the same tone with no
// gap: block 2 starts at sample 1024. A failed ASSERT here returns from this helper alone, so a
// test that calls it twice still makes its second call.
template <class T>
void tone_matches_the_engine(bool in_place, bool null_sidechain) {
    constexpr int32 kFrames = 512;
    // The size given to setup has to agree with T, because process refuses a block of the other
    // sample size.
    constexpr int32 kSize = sizeof(T) == 8 ? SymbolicSampleSizes::kSample64 : SymbolicSampleSizes::kSample32;
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->setup(48000.0, kFrames, kSize), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    Reference reference(48000.0);
    std::vector<T> zeros(kFrames, T{0});
    for (std::size_t block = 0; block < 6; ++block) {
        // Channels are numbered across the buses: 0 and 1 are the main input, 2 and 3 the
        // sidechain. Outputs start at 1, so one the plug-in never wrote cannot pass for a computed
        // one.
        HostAudio<T> audio(kFrames, {2, 2}, {2}, T{1});
        fill_tone(audio.in(0), 1000.0, 48000.0, block * kFrames, kFrames);
        fill_tone(audio.in(1), 1000.0, 48000.0, block * kFrames, kFrames);
        const std::vector<const T*> ref_in{audio.in(0).data(), audio.in(1).data(), zeros.data(), zeros.data()};
        std::vector<std::vector<T>> expected(2, std::vector<T>(kFrames));
        // The reference has to run before the plug-in. In the in-place case the plug-in overwrites
        // the very input samples that ref_in points to.
        reference.block(ref_in, expected, kFrames);
        // The reference reads zeros for channels 2 and 3 in either case, so a null sidechain
        // pointer must give the same bits as a silent sidechain.
        if (null_sidechain) {
            audio.set_in_pointer(2, nullptr);
            audio.set_in_pointer(3, nullptr);
        }
        // Output pointers now alias the main inputs, so the result is read back from audio.in, and
        // audio.out keeps its fill.
        if (in_place) {
            audio.set_out_pointer(0, audio.in(0).data());
            audio.set_out_pointer(1, audio.in(1).data());
        }
        ASSERT_EQ(plugin->run(audio, kFrames), kResultOk);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const T* got = in_place ? audio.in(ch).data() : audio.out(ch).data();
            // Comparing bytes leaves no tolerance: a difference in the last bit, or -0 against +0,
            // fails. The ASSERT stops at the first bad block, since later blocks would differ
            // through carried state.
            ASSERT_EQ(std::memcmp(got, expected[ch].data(), kFrames * sizeof(T)), 0) << "block " << block << " ch " << ch;
        }
        EXPECT_EQ(audio.outputs()[0].silenceFlags, 0u);
    }
    // The tone comes out near -40 dBFS, not silence.
    HostAudio<T> audio(kFrames, {2, 2}, {2});
    // A seventh block continues the tone at sample 3072. Without it, a plug-in and a reference
    // that were both silent would agree and pass.
    fill_tone(audio.in(0), 1000.0, 48000.0, 6 * kFrames, kFrames);
    fill_tone(audio.in(1), 1000.0, 48000.0, 6 * kFrames, kFrames);
    ASSERT_EQ(plugin->run(audio, kFrames), kResultOk);
    T peak = 0;
    for (const T v : audio.out(0)) peak = std::max(peak, std::abs(v));
    // The bounds are -60 and -20 dBFS, wide around the expected peak of about 0.01.
    EXPECT_GT(peak, T(0.001));
    EXPECT_LT(peak, T(0.1));
}

TEST(Vst3Process, ToneEqualsTheEngineAt32Bits) { tone_matches_the_engine<float>(false, false); }
TEST(Vst3Process, ToneEqualsTheEngineAt64Bits) { tone_matches_the_engine<double>(false, false); }
TEST(Vst3Process, NullSidechainPointersReadZeros) {
    tone_matches_the_engine<float>(false, true);
    tone_matches_the_engine<double>(false, true);
}
// The 64-bit run also nulls the sidechain, so aliased outputs and missing inputs are tried
// together.
TEST(Vst3Process, InPlaceBuffers) {
    tone_matches_the_engine<float>(true, false);
    tone_matches_the_engine<double>(true, true);
}

TEST(Vst3Process, ParameterPointActsAtItsSample) {
    // A point of Input Gain at frame 200 gives the bits of the engine run as two
    // blocks with the value set between them: the change lands at its own sample,
    // neither earlier nor later, and is not lost.
    constexpr int32 kFrames = 512;
    // The 512-frame block splits into 200 frames before the point and 312 from it on.
    constexpr std::uint32_t kAt = 200;
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->setup(48000.0, kFrames), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    Reference reference(48000.0);
    std::vector<float> zeros(kFrames, 0.0f);
    for (std::size_t block = 0; block < 3; ++block) {
        // The value is 0.6, 0.7, then 0.8, so every block brings a real change. In block 1, frames
        // 0 to 199 still run at 0.6 and frames 200 to 511 at 0.7.
        const double normalized = 0.6 + 0.1 * static_cast<double>(block);
        HostAudio<float> audio(kFrames, {2, 2}, {2});
        fill_tone(audio.in(0), 1000.0, 48000.0, block * kFrames, kFrames);
        fill_tone(audio.in(1), 1000.0, 48000.0, block * kFrames, kFrames);
        ParamChanges changes;
        changes.add(kInputGainL, {{static_cast<int32>(kAt), normalized}});
        ASSERT_EQ(plugin->run(audio, kFrames, &changes), kResultOk);

        std::vector<std::vector<float>> first(2, std::vector<float>(kAt));
        std::vector<std::vector<float>> rest(2, std::vector<float>(kFrames - kAt));
        reference.block({audio.in(0).data(), audio.in(1).data(), zeros.data(), zeros.data()}, first, kAt);
        // This must stand between the two reference blocks: set earlier, it would alter the first
        // 200 frames; set later, the remaining 312 would keep the old value.
        reference.instance.params->set_normalized(kInputGainL, normalized);
        // Inputs advance by kAt to stay aligned with the host block. The zeros need no offset, as
        // they are the same everywhere.
        reference.block({audio.in(0).data() + kAt, audio.in(1).data() + kAt, zeros.data(), zeros.data()}, rest,
                        kFrames - kAt);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(std::memcmp(audio.out(ch).data(), first[ch].data(), kAt * sizeof(float)), 0)
                << "block " << block << " ch " << ch;
            ASSERT_EQ(std::memcmp(audio.out(ch).data() + kAt, rest[ch].data(), (kFrames - kAt) * sizeof(float)), 0)
                << "block " << block << " ch " << ch;
        }
        EXPECT_NEAR(plugin->get(kInputGainL), normalized, 1e-9);
    }
}

// One instance goes through all the scopes, and each leaves values the next relies on. Input Gain
// moves from 0.6 to 0.3, 0.35 and 0.7, and the last two scopes check that 0.7 survives, so their
// order matters.
TEST(Vst3Process, PointsFlushesAndProxies) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->setup(48000.0, 512), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    // Each MIDI channel takes 130 ids: CC 0 to 127, then pressure at 128 and pitch bend at 129.
    const ParamID pitch_bend = kFirstProxy + 129;  // channel 1 pitch bend

    // numSamples 0: the last point of each queue is applied at once, nothing runs.
    {
        HostAudio<float> audio(512, {2, 2}, {2}, 1.0f);
        ParamChanges changes;
        // The point at 300 wins although the block has no frames, so offsets do not filter points
        // here.
        changes.add(kInputGainL, {{0, 0.2}, {100, 0.4}, {300, 0.6}});
        changes.add(pitch_bend, {{0, 0.1}, {10, 0.2}, {20, 0.3}});
        ASSERT_EQ(plugin->run(audio, 0, &changes), kResultOk);
        EXPECT_NEAR(plugin->get(kInputGainL), 0.6, 1e-9);
        EXPECT_DOUBLE_EQ(plugin->get(pitch_bend), 0.3);
        EXPECT_EQ(audio.out(0)[0], 1.0f);  // the plug-in was not called
    }
    // A flush (no buses although the plug-in has channels) applies and does not run.
    {
        ParamChanges changes;
        changes.add(kInputGainL, {{0, 0.3}});
        // Zero initialization leaves the bus counts at 0 and the bus pointers null. With
        // numSamples at 512, it is the missing buses that make this a flush, not an empty block.
        ProcessData data{};
        // 0 is the 32-bit size used at setup. It still matters in a flush, because a mismatched
        // size would be refused before the points are applied.
        data.symbolicSampleSize = 0;
        data.numSamples = 512;
        data.inputParameterChanges = changes.iface();
        ASSERT_EQ(plugin->process(data), kResultOk);
        EXPECT_NEAR(plugin->get(kInputGainL), 0.3, 1e-9);
        // Null bus arrays with counts are no buses: a flush too.
        changes.queues[0]->points = {{0, 0.35}};
        data.numInputs = 2;
        data.numOutputs = 1;
        ASSERT_EQ(plugin->process(data), kResultOk);
        EXPECT_NEAR(plugin->get(kInputGainL), 0.35, 1e-9);
    }
    // In an audio block the proxy (which never splits a block) is stored at once and
    // the product's parameter lands at its offset; both end at their last point.
    {
        HostAudio<float> audio(512, {2, 2}, {2});
        ParamChanges changes;
        // Three points cut the block at 200 and 400, and the value left afterwards is the one from
        // offset 400.
        changes.add(kInputGainL, {{0, 0.5}, {200, 0.55}, {400, 0.7}});
        changes.add(pitch_bend, {{0, 0.6}, {10, 0.7}, {20, 0.8}});
        ASSERT_EQ(plugin->run(audio, 512, &changes), kResultOk);
        EXPECT_DOUBLE_EQ(plugin->get(pitch_bend), 0.8);
        EXPECT_NEAR(plugin->get(kInputGainL), 0.7, 1e-9);
    }
    // A sample size other than the set-up one applies nothing.
    {
        // Setup was for 32-bit samples, so the double buffers make the mismatch. The call returns
        // kResultFalse and 0.9 is not stored.
        HostAudio<double> audio(512, {2, 2}, {2});
        ParamChanges changes;
        changes.add(kInputGainL, {{0, 0.9}});
        EXPECT_EQ(plugin->run(audio, 512, &changes), kResultFalse);
        EXPECT_NEAR(plugin->get(kInputGainL), 0.7, 1e-9);
    }
    // Unreadable points and null queues are skipped one by one; a non-finite point
    // is never applied.
    {
        HostAudio<float> audio(512, {2, 2}, {2});
        ParamChanges changes;
        // Just the last point counts when there are no frames. If it cannot be used, the queue
        // changes nothing: the earlier 0.25 is not a fallback, and pitch bend stays at 0.8.
        changes.add(pitch_bend, {{0, 0.25}, {5, kNaN}}).unreadable = {};
        // The index 1 marks the second point as unreadable, so neither 0.1 nor the readable 0.45
        // before it takes effect.
        changes.add(kInputGainL, {{0, 0.45}, {5, 0.1}}).unreadable = {1};
        ASSERT_EQ(plugin->run(audio, 0, &changes), kResultOk);
        EXPECT_DOUBLE_EQ(plugin->get(pitch_bend), 0.8);  // its last point was NaN
        EXPECT_NEAR(plugin->get(kInputGainL), 0.7, 1e-9);  // its last point was unreadable
        // The list still reports its queues but hands out null for them, this time in a block with
        // audio.
        changes.null_queues = true;
        EXPECT_EQ(plugin->run(audio, 512, &changes), kResultOk);
    }
}

TEST(Vst3Process, LatencyChangeReachesTheHostOnItsUiThread) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refusing run loop" : "run loop");
        // Loop, application and handler are declared before the plug-in so that they are destroyed
        // after it, as it may still use them while closing.
        HostRunLoop loop;
        loop.refuse = refuse;
        HostApplication app(&loop);
        ComponentHandler handler;
        auto plugin = make_plugin(&app);
        ASSERT_TRUE(*plugin);
        // With a run loop the plug-in registers one descriptor to be woken on. When refused it has
        // none, and a pending restart waits for a later call on the UI thread.
        EXPECT_EQ(loop.registered_fds(), refuse ? 0 : 1);
        ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, handler.iface()), kResultOk);
        ASSERT_EQ(plugin->setup(48000.0, 512), kResultOk);
        ASSERT_EQ(plugin->activate(true), kResultOk);
        EXPECT_EQ(plugin->p().getLatencySamples(plugin->processor), 0u);

        // Lookahead 20 ms arrives as a point of an audio-thread block.
        std::thread audio_thread([&] {
            HostAudio<float> audio(512, {2, 2}, {2});
            ParamChanges changes;
            changes.add(kLookahead, {{0, 1.0}});
            ProcessContext context = playing_context(48000.0, 0);
            EXPECT_EQ(plugin->run(audio, 512, &changes, nullptr, &context), kResultOk);
        });
        // The id must be read before join, because a joined std::thread returns an empty id and
        // the inequality below would then prove nothing.
        const std::thread::id audio_id = audio_thread.get_id();
        audio_thread.join();
        EXPECT_TRUE(handler.restarts().empty());  // never from the audio thread
        // Each case takes its own route to delivery: with a run loop, one poll handles the
        // wake-up; without it, polling finds nothing and an ordinary controller call passes the
        // restart on.
        if (!refuse) {
            EXPECT_EQ(loop.poll(2000), 1);
        } else {
            EXPECT_EQ(loop.poll(0), 0);
            (void)plugin->get(kThresholdL);  // delivers what waits
        }
        const auto restarts = handler.restarts();
        ASSERT_EQ(restarts.size(), 1u);
        EXPECT_EQ(restarts[0].flags, RestartFlags::kLatencyChanged);
        EXPECT_EQ(restarts[0].thread, std::this_thread::get_id());
        EXPECT_NE(restarts[0].thread, audio_id);
        // The lookahead's maximum of 20 ms at 48000 Hz is 0.020 * 48000 = 960 samples.
        EXPECT_EQ(plugin->p().getLatencySamples(plugin->processor), 960u);

        // Reactivated, an impulse comes out 960 samples later, with no new restart.
        ASSERT_EQ(plugin->activate(false), kResultOk);
        ASSERT_EQ(plugin->activate(true), kResultOk);
        std::vector<float> out_l;
        // Four blocks give 2048 samples, enough to hold the delayed impulse: it falls in block 1
        // at index 960 - 512 = 448.
        for (int block = 0; block < 4; ++block) {
            HostAudio<float> audio(512, {2, 2}, {2});
            if (block == 0) audio.in(0)[0] = audio.in(1)[0] = 0.01f;
            ASSERT_EQ(plugin->run(audio, 512), kResultOk);
            out_l.insert(out_l.end(), audio.out(0).begin(), audio.out(0).end());
        }
        // Comparing magnitudes finds the peak whichever sign the impulse comes out with.
        const auto peak = std::max_element(out_l.begin(), out_l.end(),
                                           [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - out_l.begin(), 960);
        EXPECT_GT(std::abs(*peak), 0.001f);
        (void)loop.poll(0);
        (void)plugin->get(kThresholdL);
        // Both delivery routes were tried just before, so a second restart would have shown up by
        // now.
        EXPECT_EQ(handler.restarts().size(), 1u);
        ASSERT_EQ(plugin->activate(false), kResultOk);
        // Passing null makes the controller drop its reference, which leaves the handler with its
        // own count of 1.
        ASSERT_EQ(plugin->e().setComponentHandler(plugin->controller, nullptr), kResultOk);
        EXPECT_EQ(handler.refs, 1);
    }
}

// One instance takes every bad block in turn, so damage done by one can surface in the next. Most
// cases ask just for a normal return code and finite output, not for particular samples.
template <class T>
void bad_blocks(int32 sample_size) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->setup(48000.0, 1024, sample_size), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    const auto fresh = [](int32 frames) {
        HostAudio<T> audio(frames, {2, 2}, {2}, T{1});
        fill_tone(audio.in(0), 1000.0, 48000.0, 0, static_cast<std::size_t>(std::max(frames, 1)));
        return audio;
    };
    // Negative counts.
    {
        HostAudio<T> audio = fresh(256);
        ProcessData data{};
        data.symbolicSampleSize = sample_size;
        data.numSamples = 256;
        // The pointers stay valid while a count is negative, so the count alone has to stop the
        // bus array from being read.
        data.numInputs = -1;
        data.numOutputs = audio.output_bus_count();
        data.inputs = audio.inputs();
        data.outputs = audio.outputs();
        EXPECT_EQ(plugin->process(data), kResultOk);
        EXPECT_TRUE(audio.outputs_finite());
        data.numSamples = -5;
        EXPECT_EQ(plugin->process(data), kResultOk);
        // The frame count returns to 256 so that the negative output count is tested by itself.
        data.numOutputs = -3;
        data.numSamples = 256;
        EXPECT_EQ(plugin->process(data), kResultOk);
        EXPECT_EQ(plugin->p().process(plugin->processor, nullptr), kResultOk);
        EventList events;
        events.events.push_back(note_on(0, 0, 60, 1.0f));
        // The lists hold one entry each but report negative lengths, so a loop or an allocation
        // must not take the reported count as it is.
        events.reported_count = -3;
        ParamChanges changes;
        changes.add(kInputGainL, {{0, 0.5}});
        changes.reported_count = -2;
        EXPECT_EQ(plugin->run(audio, 256, &changes, &events), kResultOk);
    }
    // 600 points, 300 events, a 200 kB SysEx, offsets outside the block, NaN.
    {
        HostAudio<T> audio = fresh(512);
        ParamChanges changes;
        std::vector<std::pair<int32, double>> many;
        // Offsets run from -100 to 1697 in steps of 3: 34 lie before the block, 170 inside it and
        // 396 past its end. Values cycle from 0 to 1 in sixths.
        for (int32 i = 0; i < 600; ++i) many.emplace_back(i * 3 - 100, (i % 7) / 6.0);
        // This queue comes first so that it is read before the point limit is reached. The
        // infinity is passed over and 0.5 remains, as checked after the loop.
        changes.add(kFirstProxy + 7, {{-1, std::numeric_limits<double>::infinity()}, {3, 0.5}});
        // The offsets are out of order as well as out of range, and the last value is NaN.
        changes.add(kInputGainL, {{-50, 0.5}, {100000, 0.6}, {200, kNaN}});
        // Cut short at 512 points: its last point is never applied at once.
        changes.add(kThresholdL, many);
        changes.add(kFirstProxy + 8, {{0, 0.75}});  // past the limit: dropped
        EventList events;
        // The bytes lack the F0 and F7 framing that the small message has. Both vectors outlive
        // the runs, since a VST3 data event carries just a pointer to its bytes.
        const std::vector<std::uint8_t> big(200 * 1024, 0x11);
        const std::vector<std::uint8_t> small{0xF0, 0x7D, 0x01, 0xF7};
        events.events.push_back(sysex(-4, big));
        events.events.push_back(sysex(700, small));
        // Even entries are note-ons at -20 to 576, odd ones note-offs at up to 1495, so offsets
        // jump back and forth. Every note-off carries the id of the note-on before it but another
        // pitch: i = 1 ends id 0 at pitch 1, though id 0 began at pitch 0. Velocities are NaN, 0.7
        // or an excessive 2.0.
        for (int32 i = 0; i < 300; ++i) {
            const auto pitch = static_cast<int16>(i % 128);
            events.events.push_back(i % 2 == 0 ? note_on(i * 2 - 20, static_cast<int16>(i % 16), pitch,
                                                         i % 3 == 0 ? std::nanf("") : 0.7f, i)
                                               : note_off(i * 5, 0, pitch, 2.0f, i - 1));
        }
        events.events.push_back(note_expression(10, NoteExpressionTypeIDs::kTuningTypeID, 0, kNaN));
        events.events.push_back(note_expression(20, NoteExpressionTypeIDs::kBrightnessTypeID, 2, 7.5));
        // Controller 129 is pitch bend in VST3's numbering, with 100 and 127 as its two value
        // bytes. The next event's 200 is no controller VST3 defines.
        events.events.push_back(legacy_cc(30, 129, 3, 100, 127));
        events.events.push_back(legacy_cc(40, 200, 3, 1, 1));
        events.unreadable = {5, 9};
        ProcessContext context = playing_context(48000.0, 123456);
        context.tempo = kNaN;
        context.projectTimeMusic = kNaN;
        // The cycle flags are set so that the NaN and infinite cycle bounds count as valid fields
        // instead of being ignored.
        context.state |= ProcessContext::kCycleValid | ProcessContext::kCycleActive;
        context.cycleStartMusic = kNaN;
        context.cycleEndMusic = std::numeric_limits<double>::infinity();
        EventList out_events;
        ParamChanges out_params;
        for (int block = 0; block < 3; ++block) {
            EXPECT_EQ(plugin->run(audio, 512, &changes, &events, &context, &out_events, &out_params), kResultOk);
            EXPECT_TRUE(audio.outputs_finite());
        }
        EXPECT_DOUBLE_EQ(plugin->get(kFirstProxy + 7), 0.5);
        // The 600-point queue used up the limit before this one was read, so the proxy keeps its
        // default. Adding it earlier would change the result.
        EXPECT_DOUBLE_EQ(plugin->get(kFirstProxy + 8), 0.0);
    }
    // Blocks from 0 up to the maximum, then one above it: silence.
    for (const int32 frames : {0, 1, 31, 32, 33, 100, 511, 1023, 1024}) {
        // Sizes cluster around 32 and end at 1024, exactly the maximum given to setup.
        HostAudio<T> audio = fresh(frames);
        EXPECT_EQ(plugin->run(audio, frames), kResultOk) << frames;
        EXPECT_TRUE(audio.outputs_finite()) << frames;
    }
    {
        // VST3 allows a new setup just while the plug-in is inactive, hence this order.
        ASSERT_EQ(plugin->activate(false), kResultOk);
        ASSERT_EQ(plugin->setup(48000.0, 4096, sample_size), kResultOk);
        ASSERT_EQ(plugin->activate(true), kResultOk);
        HostAudio<T> audio = fresh(5000);
        EXPECT_EQ(plugin->run(audio, 5000), kResultOk);
        // The outputs began at 1 and the input holds a tone, so silence shows that the oversized
        // block was cleared and not left untouched.
        EXPECT_TRUE(audio.outputs_silent());
    }
    // Every rate a host might set.
    for (const double rate : {1000.0, 1234.5678, 22050.0, 44100.0, 123456.78, 384000.0, 1234567.8, 1.3e6}) {
        ASSERT_EQ(plugin->activate(false), kResultOk);
        ASSERT_EQ(plugin->setup(rate, 512, sample_size), kResultOk);
        ASSERT_EQ(plugin->activate(true), kResultOk);
        for (int block = 0; block < 3; ++block) {
            HostAudio<T> audio(512, {2, 2}, {2});
            fill_tone(audio.in(0), 1000.0, rate, static_cast<std::size_t>(block) * 512, 512);
            fill_tone(audio.in(1), 1000.0, rate, static_cast<std::size_t>(block) * 512, 512);
            // The transport position advances with the tone, by 512 samples a block.
            ProcessContext context = playing_context(rate, block * 512);
            EXPECT_EQ(plugin->run(audio, 512, nullptr, nullptr, &context), kResultOk) << rate;
            EXPECT_TRUE(audio.outputs_finite()) << rate;
        }
    }
}

TEST(Vst3Process, BadBlocksAt32Bits) { bad_blocks<float>(SymbolicSampleSizes::kSample32); }
TEST(Vst3Process, BadBlocksAt64Bits) { bad_blocks<double>(SymbolicSampleSizes::kSample64); }

TEST(Vst3Process, MissingOutputChannelsAndExtraBusesWriteNoHostMemory) {
    auto plugin = make_plugin();
    ASSERT_TRUE(*plugin);
    ASSERT_EQ(plugin->setup(48000.0, 512), kResultOk);
    ASSERT_EQ(plugin->activate(true), kResultOk);
    // Null output channels go to the scratch; a host passing fewer buses gets the
    // rest read as zeros; more channels than any layout gives are left silent.
    HostAudio<float> audio(512, {2}, {2, 3}, 1.0f);
    fill_tone(audio.in(0), 1000.0, 48000.0, 0, 512);
    audio.set_out_pointer(0, nullptr);
    EXPECT_EQ(plugin->run(audio, 512), kResultOk);
    EXPECT_TRUE(audio.outputs_finite());
    for (std::size_t ch = 2; ch < 5; ++ch) {
        EXPECT_TRUE(std::all_of(audio.out(ch).begin(), audio.out(ch).end(), [](float v) { return v == 0.0f; }))
            << ch;
    }
    // The extra bus is zeroed, yet its silence flags stay 0.
    EXPECT_EQ(audio.outputs()[1].silenceFlags, 0u);
}

}  // namespace
}  // namespace plarn::vst3::testing
