// The MIDI input against the real layer, on a private JACK dummy server: the
// listing shows a test client's port, and a note sent from that port reaches the
// plug-in through the queue and the output callback.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "editor_bridge_rig.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "support/child_process.hpp"
#include "support/fake_midi_layer.hpp"
#include "support/jack_test_server.hpp"

namespace plarn::standalone {
namespace {

using testing::eventually;
namespace fs = std::filesystem;

fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "parvolent_standalone"; }

// The test's MIDI source, a JACK client of its own. It is deactivated before it
// is closed, so its process callback has ended before anything it reads is
// freed: a source that goes away mid-test must not take the test with it.
class KeysSource {
public:
    static constexpr const char* kClientName = "plarn-test-keys";
    static constexpr const char* kPortName = "keys-out";

    explicit KeysSource(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open(kClientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr) return;
        port_ = jack_port_register(client_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (port_ == nullptr || jack_set_process_callback(client_, &KeysSource::process, this) != 0 ||
            jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    KeysSource(const KeysSource&) = delete;
    KeysSource& operator=(const KeysSource&) = delete;
    ~KeysSource() {
        if (client_ == nullptr) return;
        jack_deactivate(client_);
        jack_client_close(client_);
    }

    bool open() const { return client_ != nullptr; }

    void send(std::vector<unsigned char> message) {
        const std::lock_guard<std::mutex> hold(pending_mutex_);
        pending_.push_back(std::move(message));
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<KeysSource*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        // Test code: a message that waits for the lock goes out a period later.
        std::unique_lock<std::mutex> hold(self->pending_mutex_, std::try_to_lock);
        if (!hold) return 0;
        for (const auto& message : self->pending_) {
            jack_midi_event_write(buffer, 0, message.data(), message.size());
        }
        self->pending_.clear();
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::mutex pending_mutex_;
    std::vector<std::vector<unsigned char>> pending_;
};

class MidiOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::JackTestServer::available()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        (void)midi::system_midi_layer();  // quiets libjack while the server comes up
        server_ = std::make_unique<testing::JackTestServer>();
        ASSERT_TRUE(server_->up()) << "the JACK dummy server did not come up:\n" << server_->log();
        // The layer under test reaches the default server, as the program does.
        for (const auto& [key, value] : server_->client_environment()) ::setenv(key.c_str(), value.c_str(), 1);
        open_keys();
    }

    void TearDown() override {
        keys_.reset();
        server_.reset();
    }

    static std::string port_full_name() {
        return std::string(KeysSource::kClientName) + ":" + KeysSource::kPortName;
    }

    void send(std::vector<unsigned char> message) { keys_->send(std::move(message)); }

    void open_keys() {
        keys_ = std::make_unique<KeysSource>(server_->name());
        ASSERT_TRUE(keys_->open()) << "the test's MIDI source could not join the server";
    }

    std::unique_ptr<testing::JackTestServer> server_;
    std::unique_ptr<KeysSource> keys_;
};

TEST_F(MidiOnJack, ListMidiShowsTheTestClientsPort) {
    // A client that joins while the server still settles its last client can
    // fail for a moment; a listing is one attempt, so try a few.
    std::string listing;
    EXPECT_TRUE(eventually([&] {
        std::ostringstream out;
        midi::list_midi(*midi::system_midi_layer(), out);
        listing = out.str();
        return listing.find("  " + port_full_name() + "\n") != std::string::npos;
    })) << listing;
    EXPECT_EQ(listing.rfind("MIDI inputs\n", 0), 0u) << listing;
    EXPECT_EQ(listing.find("(none)"), std::string::npos) << listing;
}

TEST_F(MidiOnJack, TheProgramsListMidiShowsTheTestClientsPort) {
    ASSERT_TRUE(fs::exists(program_path())) << "build parvolent_standalone first: " << program_path();
    testing::ProgramResult run;
    EXPECT_TRUE(eventually([&] {
        run = testing::run_program_to_end({program_path().string(), "--list-midi"}, testing::current_environment());
        return run.out.find("  " + port_full_name() + "\n") != std::string::npos;
    })) << run.out;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("MIDI inputs\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(MidiOnJack, ANoteFromTheSourceReachesThePlugin) {
    testing::LiveRig<parvolent::Parvolent> rig;
    ::testing::internal::CaptureStderr();
    {
        auto thread = MidiInputThread::start({"TEST-KEYS"}, std::nullopt, 1, rig.shares.midi,
                                             MidiThreadOptions{nullptr, std::chrono::milliseconds(1000), true});
        ASSERT_TRUE(eventually([&] { return thread.controller().current_name_on(0) == port_full_name(); },
                               std::chrono::seconds(10)));

        // The connection may take a few server cycles to carry messages.
        ASSERT_TRUE(eventually([&] {
            send({0x90, 64, 100});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return !rig.shares.midi->empty();
        }));
        const auto event = rig.shares.midi->try_pop();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->to_event(), Event::note_on({0, 0, 64, 100}));

        // Through the output callback, at offset 0 of the next block: note 64 sets
        // the engine's note offset to +4 semitones.
        while (rig.shares.midi->try_pop()) {
        }
        send({0x90, 64, 100});
        ASSERT_TRUE(eventually([&] { return !rig.shares.midi->empty(); }));
        rig.run_block();
        EXPECT_EQ(rig.shares.plugin->lock()->logic.dsp.note_offset(), 4.0);

        send({0x90, 55, 0});  // velocity 0: a note off, the offset stays
        ASSERT_TRUE(eventually([&] { return !rig.shares.midi->empty(); }));
        EXPECT_EQ(rig.shares.midi->try_pop()->kind(), EventKind::NoteOff);
        rig.run_block();
        EXPECT_EQ(rig.shares.plugin->lock()->logic.dsp.note_offset(), 4.0);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MIDI input (port 0): " + port_full_name() + "\n"), std::string::npos) << err;
}

TEST_F(MidiOnJack, APortThatGoesAwayIsReleasedAndBoundAgainWhenItReturns) {
    auto queue = make_midi_event_queue();
    auto thread = MidiInputThread::start({port_full_name()}, "1", 1, queue,
                                         MidiThreadOptions{nullptr, std::chrono::milliseconds(100), false});
    ASSERT_TRUE(eventually([&] { return thread.controller().current_name_on(0) == port_full_name(); }));

    keys_.reset();
    ASSERT_TRUE(eventually([&] { return !thread.controller().current_name_on(0); }));

    open_keys();
    ASSERT_TRUE(eventually([&] { return thread.controller().current_name_on(0) == port_full_name(); }));
    ASSERT_TRUE(eventually([&] {
        send({0x91, 60, 100});  // channel 2: filtered out
        send({0x90, 60, 100});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !queue->empty();
    }));
    while (auto event = queue->try_pop()) EXPECT_EQ(event->to_event(), Event::note_on({0, 0, 60, 100}));
}

}  // namespace
}  // namespace plarn::standalone
