// The MIDI thread against the in-memory layer: binding by name, the once-a-second
// re-check (shortened here), re-binding requests and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plarn/standalone/midi_input.hpp"
#include "support/fake_midi_layer.hpp"

namespace plarn::standalone {
namespace {

using std::chrono::milliseconds;
using testing::FakeMidiLayer;
using testing::eventually;

constexpr milliseconds kRecheck{20};

// Each test gets its own layer and queue. The thread keeps a share of the layer for as long as it
// runs, so the layer's use count also tells whether the thread has ended.
struct MidiThreadTest : ::testing::Test {
    std::shared_ptr<FakeMidiLayer> layer = std::make_shared<FakeMidiLayer>();
    std::shared_ptr<MidiEventQueue> queue = make_midi_event_queue();

    MidiInputThread start(std::vector<std::string> inputs, std::optional<std::string> channel = std::nullopt,
                          std::size_t ports = 1, bool verbose = false) {
        return MidiInputThread::start(inputs, channel, ports, queue, MidiThreadOptions{layer, kRecheck, verbose});
    }

    // The thread publishes names in its own time, so a check has to wait for them; passing none
    // waits for the port to be released.
    bool named(const MidiInputThread& t, std::uint8_t port, std::optional<std::string> name) {
        return eventually([&] { return t.controller().current_name_on(port) == name; });
    }

    // Waits for a few passes of the thread, for tests that expect nothing to change.
    void let_it_recheck() {
        // Created clients serve as the sign of a pass. This works only while some port wants a
        // device, and failed attempts must count too, since one test calls this with client
        // creation failing.
        const std::size_t before = layer->client_names().size();
        ASSERT_TRUE(eventually([&] { return layer->client_names().size() >= before + 3; }));
    }

    // For a thread that wants no device and so creates no client: a few intervals.
    static void settle() { std::this_thread::sleep_for(kRecheck * 5); }

    // By now the handles of the test body are gone, so a count of 1 means that only the fixture
    // still holds the layer.
    void TearDown() override {
        // Every test ends its thread; a thread that outlives its test would touch the
        // next test's fakes.
        ASSERT_TRUE(eventually([&] { return layer.use_count() == 1; })) << "MIDI thread still running";
    }
};

TEST_F(MidiThreadTest, BindsThePortToTheFirstSourceContainingTheText) {
    layer->add_source("Midi Through Port-0");
    layer->add_source("IAC Driver Bus 1");
    layer->add_source("iac driver bus 2");
    {
        auto thread = start({"iac"});
        // No source is named exactly "iac", so the first one containing it in any case wins over
        // the later "iac driver bus 2".
        ASSERT_TRUE(named(thread, 0, "IAC Driver Bus 1"));
        using Connection = std::pair<std::string, std::string>;
        EXPECT_EQ(layer->connections(), (std::vector<Connection>{{"IAC Driver Bus 1", "plarn-standalone-in"}}));
        const auto clients = layer->client_names();
        ASSERT_FALSE(clients.empty());
        EXPECT_EQ(clients.front(), "plarn-standalone");

        // send returns how many connections the message reached: 1 for the bound source, and 0
        // below for the one not chosen.
        EXPECT_EQ(layer->send("IAC Driver Bus 1", {0x90, 67, 90}), 1u);
        const auto event = queue->try_pop();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->to_event(), Event::note_on({0, 0, 67, 90}));
        EXPECT_EQ(layer->send("iac driver bus 2", {0x90, 67, 90}), 0u);
    }
    // The end of the handle does not promise that the connection is already closed, so this waits.
    EXPECT_TRUE(eventually([&] { return layer->open_connections() == 0; }));
}

TEST_F(MidiThreadTest, ASourceThatVanishesIsReleasedAndBoundAgainWhenItReturns) {
    layer->add_source("IAC Driver Bus 1");
    ::testing::internal::CaptureStderr();
    {
        auto thread = start({"iac"}, std::nullopt, 1, /*verbose=*/true);
        ASSERT_TRUE(named(thread, 0, "IAC Driver Bus 1"));

        layer->remove_source("IAC Driver Bus 1");
        EXPECT_TRUE(named(thread, 0, std::nullopt));
        // Read without waiting, so the thread has to close the connection before it clears the
        // name.
        EXPECT_EQ(layer->open_connections(), 0u);

        layer->add_source("Other");
        // The source comes back behind "Other", at another place in the list, and has to be found
        // by its name, not its old position.
        layer->add_source("IAC Driver Bus 1");
        EXPECT_TRUE(named(thread, 0, "IAC Driver Bus 1"));
        EXPECT_EQ(layer->open_connections(), 1u);
        EXPECT_EQ(layer->send("IAC Driver Bus 1", {0xB0, 1, 2}), 1u);
    }
    // Capture goes on until the connection is closed. The exact text below also shows that
    // stopping adds no "disconnected" line, which is kept for a source that vanishes.
    ASSERT_TRUE(eventually([&] { return layer->open_connections() == 0; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "MIDI input (port 0): IAC Driver Bus 1\n"
              "MIDI input (port 0): disconnected from IAC Driver Bus 1\n"
              "MIDI input (port 0): IAC Driver Bus 1\n");
}

TEST_F(MidiThreadTest, WithoutVerboseNothingIsPrinted) {
    layer->add_source("Keys");
    ::testing::internal::CaptureStderr();
    {
        auto thread = start({"keys"});
        ASSERT_TRUE(named(thread, 0, "Keys"));
        layer->remove_source("Keys");
        ASSERT_TRUE(named(thread, 0, std::nullopt));
    }
    ASSERT_TRUE(eventually([&] { return layer.use_count() == 1; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MidiThreadTest, TheRecheckConnectsASourceThatAppearsLater) {
    auto thread = start({"keys"});
    let_it_recheck();
    EXPECT_EQ(layer->open_connections(), 0u);
    EXPECT_EQ(thread.controller().current_name_on(0), std::nullopt);

    layer->add_source("USB Keys");
    EXPECT_TRUE(named(thread, 0, "USB Keys"));
}

TEST_F(MidiThreadTest, FailuresOfTheLayerAreRetriedOnTheNextPass) {
    layer->add_source("Keys");
    // The thread must outlive a failure to create its client: the port stays unbound and the next
    // pass tries again.
    layer->fail_clients(true);
    auto thread = start({"Keys"});
    let_it_recheck();
    EXPECT_EQ(layer->open_connections(), 0u);

    layer->fail_clients(false);
    layer->fail_connects(true);
    let_it_recheck();
    EXPECT_EQ(layer->open_connections(), 0u);
    EXPECT_EQ(thread.controller().current_name_on(0), std::nullopt);

    layer->fail_connects(false);
    ASSERT_TRUE(named(thread, 0, "Keys"));

    // A probe client that cannot be created counts as the device gone.
    layer->fail_clients(true);
    EXPECT_TRUE(named(thread, 0, std::nullopt));
    layer->fail_clients(false);
    // No request is needed to come back: the port still wants "Keys", so a later pass binds it.
    EXPECT_TRUE(named(thread, 0, "Keys"));
}

TEST_F(MidiThreadTest, RequestsRebindUnbindAndIgnoreUnknownPorts) {
    layer->add_source("Keys");
    layer->add_source("Pads");
    auto thread = start({"keys"});
    ASSERT_TRUE(named(thread, 0, "Keys"));

    // A request replaces the wanted text of its port. "PADS" finds "Pads" only because case is
    // ignored, and the count of 1 shows that the connection to "Keys" was given up.
    EXPECT_TRUE(thread.controller().request_sender.send({0, "PADS"}));
    ASSERT_TRUE(named(thread, 0, "Pads"));
    EXPECT_EQ(layer->open_connections(), 1u);

    // There is no port 7 here. send still returns true, which says that the request was queued,
    // not that it was carried out.
    EXPECT_TRUE(thread.controller().request_sender.send({7, "Keys"}));
    let_it_recheck();
    EXPECT_EQ(thread.controller().current_name_on(0), "Pads");

    // None clears the wanted text, so later passes must not bind the port again, unlike the empty
    // text further down.
    EXPECT_TRUE(thread.controller().request_sender.send({0, std::nullopt}));
    ASSERT_TRUE(named(thread, 0, std::nullopt));
    settle();
    EXPECT_EQ(layer->open_connections(), 0u);

    // An empty text takes the first source whose name can be read.
    EXPECT_TRUE(thread.controller().request_sender.send({0, ""}));
    EXPECT_TRUE(named(thread, 0, "Keys"));
}

TEST_F(MidiThreadTest, UnnamedSourcesAreSkipped) {
    layer->add_unnamed_source();
    layer->add_source("Pads");
    // Empty text fits any name, but the first source has none to read, so the port goes to the
    // second.
    auto thread = start({""});
    EXPECT_TRUE(named(thread, 0, "Pads"));
}

TEST_F(MidiThreadTest, WithoutAnyDeviceTextNoPortConnects) {
    layer->add_source("Keys");
    // Two ports and no texts: both stay unbound until a request comes, and the request for port 1
    // leaves port 0 alone.
    auto thread = start({}, std::nullopt, 2);
    settle();
    EXPECT_EQ(layer->open_connections(), 0u);
    EXPECT_EQ(thread.controller().port_count, 2u);
    EXPECT_TRUE(thread.controller().request_sender.send({1, "keys"}));
    EXPECT_TRUE(named(thread, 1, "Keys"));
    EXPECT_EQ(thread.controller().current_name_on(0), std::nullopt);
}

TEST_F(MidiThreadTest, EachPortGetsItsOwnDeviceAndPortIndex) {
    layer->add_source("Keys");
    layer->add_source("Pads");
    // The place of a text in the list decides its port: "pads" gets port 0 and "keys" port 1,
    // whatever the order of the sources. "Keys" plays first below, so the first event carries port
    // 1.
    auto thread = start({"pads", "keys"}, std::nullopt, 2);
    ASSERT_TRUE(named(thread, 0, "Pads"));
    ASSERT_TRUE(named(thread, 1, "Keys"));
    layer->send("Keys", {0x90, 60, 1});
    layer->send("Pads", {0x90, 61, 1});
    const auto first = queue->try_pop();
    const auto second = queue->try_pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->port, 1);
    EXPECT_EQ(second->port, 0);
}

TEST_F(MidiThreadTest, ExtraDeviceTextsAreReportedAndIgnored) {
    layer->add_source("Keys");
    layer->add_source("Pads");
    ::testing::internal::CaptureStderr();
    // Capture ends right after this call, so the notice has to be printed before start returns.
    auto thread = start({"pads", "keys"}, std::nullopt, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "(--midi-input: 2 devices given but the plugin has 1 MIDI input port(s); "
              "ignoring the extra device(s))\n");
    EXPECT_TRUE(named(thread, 0, "Pads"));
    let_it_recheck();
    EXPECT_EQ(layer->open_connections(), 1u);
}

TEST_F(MidiThreadTest, ThePortCountIsAtLeastOne) {
    layer->add_source("Keys");
    // A count of 0 is raised to 1, so the text still has a port to bind.
    auto thread = start({"keys"}, std::nullopt, 0);
    EXPECT_EQ(thread.controller().port_count, 1u);
    EXPECT_TRUE(named(thread, 0, "Keys"));
}

TEST_F(MidiThreadTest, TheChannelTextSetsTheSharedFilter) {
    struct Case {
        std::optional<std::string> text;
        std::uint8_t cell;
    };
    // Cells are zero-based, so "3" gives 2. Text that does not parse, such as "17" or "x", falls
    // back to omni, as no text does.
    const Case cases[] = {{std::nullopt, 255}, {"omni", 255}, {"3", 2}, {"+16", 15}, {"17", 255}, {"x", 255}};
    for (const Case& c : cases) {
        auto thread = start({}, c.text);
        EXPECT_EQ(thread.controller().channel_filter->load(), c.cell) << c.text.value_or("(none)");
    }
}

TEST_F(MidiThreadTest, TheMenuChangesTheFilterOfLiveConnections) {
    layer->add_source("Keys");
    // "1" sets the cell to 0, so status 0x91, which is channel 2, is dropped until the cell
    // becomes 1. The open connection reads the same cell, so no new binding is needed.
    auto thread = start({"keys"}, "1");
    ASSERT_TRUE(named(thread, 0, "Keys"));
    layer->send("Keys", {0x91, 60, 1});
    EXPECT_TRUE(queue->empty());
    thread.controller().channel_filter->store(1);
    layer->send("Keys", {0x91, 60, 1});
    EXPECT_EQ(queue->size(), 1u);
}

TEST_F(MidiThreadTest, DroppingTheHandleStopsTheThreadWhileTheMenuStillHoldsASender) {
    layer->add_source("Keys");
    // This copy outlives the handle and keeps a sender, so the request channel does not disconnect
    // by itself; the end of the handle has to stop the thread in another way.
    std::optional<MidiController> menu;
    {
        auto thread = start({"keys"});
        ASSERT_TRUE(named(thread, 0, "Keys"));
        menu = thread.controller();
    }
    ASSERT_TRUE(eventually([&] { return layer.use_count() == 1; }));
    EXPECT_EQ(layer->open_connections(), 0u);
    // With the thread gone nothing receives requests any more, and send reports that by returning
    // false.
    EXPECT_FALSE(menu->request_sender.send({0, "Keys"}));
}

}  // namespace
}  // namespace plarn::standalone
