/*
 * Checks the state that the MIDI thread and its controller share, without starting the thread.
 * Names written by publish_port_name come back through a controller built on the same list.
 * Requests pass from copyable senders to a receiver, which also learns when no sender is left. The
 * last test prints the sources of the in-memory layer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "plarn/standalone/midi_input.hpp"
#include "support/fake_midi_layer.hpp"

namespace plarn::standalone {
namespace {

TEST(MidiPortNames, PublishAndReadStayInRange) {
    // Two slots make port 2 the first index out of range: publishing there is dropped and reading
    // it gives none.
    auto names = std::make_shared<MidiPortNames>(2);
    MidiController controller{midi::RequestChannel::open().sender, names, nullptr, 2};
    midi::publish_port_name(*names, 1, "Keys");
    midi::publish_port_name(*names, 2, "Nowhere");
    EXPECT_EQ(controller.current_name_on(0), std::nullopt);
    EXPECT_EQ(controller.current_name_on(1), "Keys");
    EXPECT_EQ(controller.current_name_on(2), std::nullopt);
    midi::publish_port_name(*names, 1, std::nullopt);
    EXPECT_EQ(controller.current_name_on(1), std::nullopt);
}

TEST(MidiPortNames, APoisonedListAnswersNoneAndIgnoresPublishing) {
    auto names = std::make_shared<MidiPortNames>(1);
    midi::publish_port_name(*names, 0, "Keys");
    try {
        // Unwinding destroys this guard while the exception is in flight, which marks the list as
        // poisoned.
        auto guard = names->lock();
        throw std::runtime_error("fails while holding the names");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(names->is_poisoned());
    MidiController controller{midi::RequestChannel::open().sender, names, nullptr, 1};
    EXPECT_EQ(controller.current_name_on(0), std::nullopt);
    midi::publish_port_name(*names, 0, "Pads");
    // lock() still opens a poisoned list, and the old name shows that "Pads" was not written.
    EXPECT_EQ((*names->lock())[0], "Keys");
}

TEST(MidiRequestChannel, ReportsDisconnectOnlyAfterTheLastSenderAndQueuedRequests) {
    auto ends = midi::RequestChannel::open();
    MidiPortRequest got;
    using Wait = midi::RequestChannel::Wait;
    EXPECT_EQ(ends.receiver.receive_for(std::chrono::milliseconds(1), got), Wait::TimedOut);
    {
        auto copy = ends.sender;
        EXPECT_TRUE(copy.send({2, "Keys"}));
        // Replacing the original sender makes copy the last one; it goes at the end of the block
        // with its request still queued.
        ends.sender = midi::RequestChannel::open().sender;  // the original share goes
    }
    ASSERT_EQ(ends.receiver.receive_for(std::chrono::milliseconds(1), got), Wait::Request);
    EXPECT_EQ(got.port, 2);
    EXPECT_EQ(got.device, "Keys");
    // A missed disconnect would wait out the five seconds and give TimedOut.
    EXPECT_EQ(ends.receiver.receive_for(std::chrono::seconds(5), got), Wait::Disconnected);
}

TEST(MidiListing, ListsReadableNamesInOrderOrNone) {
    testing::FakeMidiLayer layer;
    std::ostringstream empty;
    midi::list_midi(layer, empty);
    EXPECT_EQ(empty.str(), "MIDI inputs\n  (none)\n");

    layer.add_source("Keys");
    layer.add_unnamed_source();
    layer.add_source("Pads");
    std::ostringstream two;
    midi::list_midi(layer, two);
    EXPECT_EQ(two.str(), "MIDI inputs\n  Keys\n  Pads\n");
    EXPECT_EQ(layer.client_names().back(), "plarn-standalone-enum");

    layer.fail_clients(true);
    // A client that cannot be created gives an empty list, not an error.
    EXPECT_TRUE(midi::list_midi_devices(layer).empty());
}

}  // namespace
}  // namespace plarn::standalone
