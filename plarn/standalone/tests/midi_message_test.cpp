/*
 * Feeds raw MIDI bytes to the callback and checks the events that come out of the queue. The
 * callback works through a context holding the shared channel filter, the shared queue and the
 * port number, so the tests steer it by changing the filter cell or the port between calls.
 * Messages that are too short, or that have no matching event, leave the queue untouched. Draining
 * returns the events oldest first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plarn/standalone/midi_input.hpp"

namespace plarn::standalone {
namespace {

// filter and queue must stay declared before context, since members are initialised in declaration
// order and context takes both.
struct Fixture {
    std::shared_ptr<MidiChannelCell> filter = std::make_shared<MidiChannelCell>(MidiChannel::kOmniCell);
    std::shared_ptr<MidiEventQueue> queue = make_midi_event_queue();
    midi::CallbackContext context{filter, queue, 0};

    void play(const std::vector<std::uint8_t>& bytes) {
        // The time of 12.5 does not reach the event: its sample offset stays 0.
        midi::midi_message_callback(&context, 12.5, bytes.data(), bytes.size());
    }
    std::vector<Event> drain() {
        std::vector<Event> out;
        while (auto e = queue->try_pop()) out.push_back(e->to_event());
        return out;
    }
};

struct MessageCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<Event> expected;  // none: dropped
};

TEST(MidiMessageCallback, ChannelVoiceMessagesBecomeEventsAndTheRestIsDropped) {
    // The low four bits of the status byte are the channel, so 0x93 gives 3. Pitch bend joins two
    // 7-bit parts, low part first: 0x00, 0x40 is 0x40 * 128 + 0 = 8192.
    const MessageCase cases[] = {
        {"note on", {0x93, 60, 100}, Event::note_on({0, 3, 60, 100})},
        {"note on velocity 0 is a note off", {0x90, 64, 0}, Event::note_off({0, 0, 64, 0})},
        {"note off keeps its velocity", {0x85, 61, 40}, Event::note_off({0, 5, 61, 40})},
        {"poly pressure", {0xA1, 62, 9}, Event::poly_pressure({0, 1, 62, 9})},
        {"control change", {0xBF, 7, 127}, Event::control_change({0, 15, 7, 127})},
        {"channel pressure", {0xD2, 33}, Event::channel_pressure({0, 2, 33})},
        {"pitch bend centre", {0xE0, 0x00, 0x40}, Event::pitch_bend({8192, 0, 0})},
        {"pitch bend top", {0xE4, 0x7F, 0x7F}, Event::pitch_bend({16383, 0, 4})},
        {"extra bytes ignored", {0x90, 60, 1, 0x55, 0x66}, Event::note_on({0, 0, 60, 1})},
        {"program change", {0xC0, 5}, std::nullopt},
        {"sysex", {0xF0, 0x7E, 0x7F, 0xF7}, std::nullopt},
        {"clock", {0xF8}, std::nullopt},
        {"active sensing", {0xFE}, std::nullopt},
        {"two-byte note on", {0x90, 60}, std::nullopt},
        {"one-byte channel pressure", {0xD0}, std::nullopt},
        {"two-byte pitch bend", {0xE0, 0x10}, std::nullopt},
        {"running-status data bytes", {0x3C, 0x64}, std::nullopt},
        {"empty message", {}, std::nullopt},
    };
    for (const MessageCase& c : cases) {
        // A fresh queue for each case, so an event left by one cannot count for the next.
        Fixture f;
        f.play(c.bytes);
        const std::vector<Event> got = f.drain();
        if (!c.expected) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], *c.expected) << c.what;
    }
}

TEST(MidiMessageCallback, DataBytesAreCopiedUnmaskedExceptForPitchBend) {
    Fixture f;
    f.play({0x90, 0xC8, 0x81});
    // 0xFF and 0xC0 lose their top bit and become 0x7F and 0x40, so the value is 64 * 128 + 127 =
    // 8319; the note above keeps 0xC8 and 0x81 as they are.
    f.play({0xE0, 0xFF, 0xC0});
    const std::vector<Event> got = f.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].note(), (NoteData{0, 0, 0xC8, 0x81}));
    EXPECT_EQ(got[1].pitch_bend_data().value, 0x40 * 128 + 0x7F);
}

TEST(MidiMessageCallback, FilterPassesOnlyItsChannel) {
    Fixture f;
    f.filter->store(2);  // channel 3
    for (std::uint8_t ch = 0; ch < 16; ++ch) f.play({static_cast<std::uint8_t>(0x90 | ch), 60, 100});
    // 0xF8 carries no channel and is dropped whatever the filter holds.
    f.play({0xF8});
    f.play({0xB2, 1, 2});
    const std::vector<Event> got = f.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Event::note_on({0, 2, 60, 100}));
    EXPECT_EQ(got[1], Event::control_change({0, 2, 1, 2}));

    f.filter->store(MidiChannel::kOmniCell);
    for (std::uint8_t ch = 0; ch < 16; ++ch) f.play({static_cast<std::uint8_t>(0x80 | ch), 60, 0});
    EXPECT_EQ(f.drain().size(), 16u);
}

TEST(MidiMessageCallback, EventsCarryTheConnectionsPortAtOffsetZero) {
    Fixture f;
    // The callback takes the port from the context when it runs, so setting it after construction
    // is enough.
    f.context.port = 3;
    f.play({0x90, 60, 100});
    auto queued = f.queue->try_pop();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->port, 3);
    const Event e = queued->to_event();
    EXPECT_EQ(e.port(), 3);
    EXPECT_EQ(e.sample_offset(), 0u);
    EXPECT_EQ(e.kind(), EventKind::NoteOn);
}

TEST(MidiMessageCallback, AFullQueueKeepsTheNewest256) {
    Fixture f;
    for (int i = 0; i < 300; ++i) {
        // i is split over two data bytes that each stay below 128: 299 becomes controller 2, value
        // 43.
        f.play({0xB0, static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128)});
    }
    const std::vector<Event> got = f.drain();
    ASSERT_EQ(got.size(), kMidiQueueCapacity);
    for (std::size_t k = 0; k < got.size(); ++k) {
        // 300 messages into 256 places push out the first 44, so k = 0 holds 44 and k = 255 holds
        // 299.
        const int i = static_cast<int>(k) + 300 - 256;
        const ControlChangeData cc = got[k].control_change_data();
        EXPECT_EQ(cc.controller * 128 + cc.value, i) << k;
    }
}

}  // namespace
}  // namespace plarn::standalone
