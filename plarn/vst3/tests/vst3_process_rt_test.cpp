// The process body allocates nothing once reset has sized it, with points, MIDI,
// SysEx and note expressions in every block, and neither do the accessors the
// interface layer calls after it.
#include <gtest/gtest.h>

#include "plarn/testing/alloc_counter.hpp"
#include "plarn/vst3/tests/vst3_core.hpp"

namespace plarn::vst3::testing {
namespace {

// Takes a real callback table through create, reset and activation, then sends one prepared set of
// events, points and audio through a lambda that processes a block and drains its outputs. The
// same lambda serves for the warm-up and for the measured run, so both make the same calls. The
// input vectors are filled before the allocation scope opens and only read inside it, so a nonzero
// count points at the calls made through the table.
constexpr std::uint32_t kInputGainL = 0x2D31A9;
constexpr std::uint32_t kFrames = 512;

TEST(Vst3ProcessRt, BlocksWithEveryKindOfInputAllocateNothing) {
    const Vst3Callbacks t = make_callbacks<parvolent::Parvolent>();
    void* instance = t.create();
    t.reset(instance, kFrames, 0, 48000.0);
    t.set_active(instance, true);
    HostChannels<float> in(4, kFrames);
    HostChannels<float> out(2, kFrames);
    HostChannels<double> in64(4, kFrames);
    HostChannels<double> out64(2, kFrames);
    fill_tone(in, kFrames);
    fill_tone(in64, kFrames);

    std::vector<Vst3MidiEvent> events;
    // Three events per pass give 192 in ascending offset order. The last pass puts its note at 504
    // and its controller at 505, inside the 512 frames, and pitches run from 36 to 99, within the
    // MIDI data range.
    for (std::int32_t i = 0; i < 64; ++i) {
        Vst3MidiEvent on{};
        on.sample_offset = i * 8;
        on.status = 0x90;
        on.data1 = static_cast<std::uint8_t>(36 + i);
        on.data2 = 100;
        on.note_id = i;
        events.push_back(on);
        // Copying the note-on keeps its offset and note_id, so the expression addresses the note
        // just started.
        Vst3MidiEvent expression = on;
        expression.status = 0xF0;
        expression.data1 = static_cast<std::uint8_t>(i % 6);
        expression.data2 = 0;
        expression.value = 0.6;
        events.push_back(expression);
        Vst3MidiEvent cc{};
        cc.sample_offset = i * 8 + 1;
        cc.status = 0xB1;
        cc.data1 = 7;
        cc.data2 = 64;
        cc.note_id = -1;
        events.push_back(cc);
    }
    std::vector<ParamPoint> points;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The gain takes the even offsets and the other ids the odd ones, so the 512 points cover
        // offsets 0 to 511 in order. Gain values cycle from -5.0 to 4.5.
        points.push_back(ParamPoint{kInputGainL, static_cast<std::int32_t>(i * 2), (i % 20) * 0.5 - 5.0});
        points.push_back(ParamPoint{0x2000000 + (i % 2080), static_cast<std::int32_t>(i * 2 + 1), 0.25});
    }
    Vst3Transport transport{1, 0, 120.0, 4, 4, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0};
    const std::uint8_t sysex[] = {0x7D, 1, 2, 3, 4, 5};

    const auto block = [&](bool wide) {
        t.sysex_input(instance, 3, 0, sysex, sizeof sysex);
        // Offset 700 lies beyond the 512-frame block, unlike the message at 3.
        t.sysex_input(instance, 700, 0, sysex, sizeof sysex);
        if (wide) {
            (void)t.process_f64(instance, in64.in(), out64.out(), 4, 2, kFrames, events.data(),
                                static_cast<std::uint32_t>(events.size()), &transport, points.data(),
                                static_cast<std::uint32_t>(points.size()), 0);
        } else {
            (void)t.process_f32(instance, in.in(), out.out(), 4, 2, kFrames, events.data(),
                                static_cast<std::uint32_t>(events.size()), &transport, points.data(),
                                static_cast<std::uint32_t>(points.size()), 0);
        }
        // The lambda captures the transport by reference, so the position carries over and each
        // block starts 512 samples after the last.
        transport.project_samples += kFrames;
        Vst3MidiEvent m{};
        for (std::uint32_t i = 0; i < t.midi_output_count(instance); ++i) t.midi_output_get(instance, i, &m);
        std::uint32_t type = 0;
        std::int32_t note = 0;
        std::int32_t offset = 0;
        double value = 0.0;
        std::uint8_t bus = 0;
        for (std::uint32_t i = 0; i < t.note_expression_output_count(instance); ++i) {
            t.note_expression_output_get(instance, i, &type, &note, &offset, &value, &bus);
        }
        const std::uint8_t* bytes = nullptr;
        std::uint32_t length = 0;
        for (std::uint32_t i = 0; i < t.sysex_output_count(instance); ++i) {
            t.sysex_output_get(instance, i, &offset, &bus, &bytes, &length);
        }
        std::uint32_t id = 0;
        for (std::uint32_t i = 0; i < t.param_output_count(instance); ++i) t.param_output_get(instance, i, &id, &offset, &value);
        (void)t.latency(instance);
        (void)t.get_param(instance, kInputGainL);
        t.set_param(instance, 0x2000000 + 5, 0.5);
        (void)t.normalized_to_plain(instance, kInputGainL, 0.3);
        (void)t.param_splits_block(instance, kInputGainL);
    };
    // Warm-up blocks reach the engine's steady state (its lookahead sized).
    for (int i = 0; i < 4; ++i) {
        // Both sample widths are warmed up because the measured loop uses both.
        block(false);
        block(true);
    }
    const plarn::testing::AllocationScope scope;
    // Even passes run the float slot and odd ones the double slot, eight of each.
    for (int i = 0; i < 16; ++i) block(i % 2 == 1);
    // The count is read before destroy, which keeps teardown out of the measurement.
    EXPECT_EQ(scope.count(), 0u);
    t.destroy(instance);
}

}  // namespace
}  // namespace plarn::vst3::testing
