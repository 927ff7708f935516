#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "plarn/standalone/midi_input.hpp"
#include "plarn/testing/alloc_counter.hpp"

namespace plarn::standalone {
namespace {

// The callback runs on the MIDI layer's thread at message rate, also while the
// queue overflows.
TEST(MidiMessageCallbackRealTime, AllocatesNothingEvenWhenOverwriting) {
    auto filter = std::make_shared<MidiChannelCell>(MidiChannel::kOmniCell);
    auto queue = make_midi_event_queue();
    midi::CallbackContext context{filter, queue, 0};
    const std::uint8_t messages[][3] = {
        {0x90, 60, 100}, {0x90, 60, 0}, {0x80, 60, 0}, {0xA0, 1, 2},
        {0xB0, 7, 9},    {0xD0, 4, 0},  {0xE0, 1, 64}, {0xC0, 3, 0},
    };
    const plarn::testing::AllocationScope scope;
    for (int round = 0; round < 100; ++round) {
        for (const auto& m : messages) midi::midi_message_callback(&context, 0.0, m, 3);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(queue->size(), kMidiQueueCapacity);
}

}  // namespace
}  // namespace plarn::standalone
