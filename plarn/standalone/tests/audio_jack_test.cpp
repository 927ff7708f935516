// The standalone against a real audio server: a private JACK server with the
// dummy driver, the real program as a child process, and a JACK client of the
// test's own that feeds a tone into the program's input and reads its output.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/standalone/tests/preset_fixture.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "support/child_process.hpp"
#include "support/jack_test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plarn::standalone::testing::ChildProcess;
using plarn::standalone::testing::Environment;
using plarn::standalone::testing::JackTestServer;

// The offline run uses this rate and period, so the comparison with the live run holds only while
// the server runs with the same values.
constexpr double kRate = 48000.0;
constexpr std::size_t kPeriod = 256;
// 750 Hz puts exactly four periods of the tone into one JACK period, so every
// period's level is the same whatever its phase.
constexpr double kToneHz = 750.0;
constexpr float kToneAmplitude = 0.3f;

// Finds the program beside the test binary, whatever the working directory. It depends on Linux's
// /proc.
fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "parvolent_standalone"; }

// This process's environment without the standalone's own settings, with `extra` on top.
Environment environment_with(const Environment& extra) {
    Environment env;
    for (const auto& [key, value] : plarn::standalone::testing::current_environment()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Settings exported in the caller's shell would otherwise change how the program
        // runs.
        if (key.rfind("PLARN_STANDALONE_", 0) != 0) env[key] = value;
    }
    // Applied last, so these values replace inherited ones of the same name.
    for (const auto& [key, value] : extra) env[key] = value;
    return env;
}

jack_client_t* open_client(const char* name, const std::string& server) {
    jack_status_t status{};
    // JackServerName makes the call read the extra argument holding the server name, and
    // JackNoStartServer makes it fail instead of launching a server. The combined flags are an
    // integer in C++, hence the cast. The result is null on failure, which the caller has to
    // check.
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

void quiet(const char*) {}

class JackServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here returns from SetUp and the test body is not run. TearDown still runs, and
        // resetting the empty pointer does nothing.
        if (!JackTestServer::available()) GTEST_SKIP() << "jackd is not installed (package jackd2); the live-audio tests need it";
        ASSERT_TRUE(fs::exists(program_path())) << "build parvolent_standalone first: " << program_path();
        // These silence the JACK library in the test process; the child process has its own copy
        // and still writes to its own stderr.
        jack_set_error_function(&quiet);
        jack_set_info_function(&quiet);
        server_ = std::make_unique<JackTestServer>();
        ASSERT_TRUE(server_->up()) << "the JACK server did not come up:\n" << server_->log();
    }

    void TearDown() override {
        // Objects local to the test body, including the child process handle, are already
        // destroyed when the server goes down.
        server_.reset();
    }

    Environment program_env() const {
        Environment extra = server_->client_environment();
        // HOME is a temporary directory, so the program does not find the user's own files through
        // it.
        extra["HOME"] = home_.path().string();
        return environment_with(extra);
    }

    static std::vector<std::string> program_args(const std::vector<std::string>& args) {
        std::vector<std::string> all = {program_path().string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    plarn::standalone::testing::TempDir home_;
    std::unique_ptr<JackTestServer> server_;
};

TEST_F(JackServer, ListDevicesShowsTheServersPorts) {
    ChildProcess program(program_args({"--list-devices"}), program_env());
    // `wait_for` yields an empty optional on a timeout, which is not equal to 0, so a hanging
    // program fails here too.
    ASSERT_EQ(program.wait_for(20s), 0) << program.err();
    EXPECT_EQ(program.out(), "Audio devices\nOutput:\n  system (default)\nInput:\n  system (default)\n");
    EXPECT_EQ(program.err(), "");
}

// The tone client: writes the tone to its outputs and records the level of
// every period that comes back.
struct ToneClient {
    // One period lasts 256 / 48000 s, about 5.33 ms, so this is room for some 21.8 s, well above
    // the 5 s at most that the test records.
    static constexpr std::size_t kMaxPeriods = 4096;

    jack_client_t* client = nullptr;
    jack_port_t* out[2] = {};
    jack_port_t* in[2] = {};
    std::uint64_t phase = 0;
    std::atomic<bool> recording{false};
    // Stored after the level has been written, so a reader that sees n here can read the first n
    // entries of `rms`.
    std::atomic<std::size_t> recorded{0};
    // Sized up front because it is filled on JACK's real-time thread, which must not allocate.
    std::vector<double> rms = std::vector<double>(kMaxPeriods, 0.0);

    // Called by JACK on its own thread once per period. It is static because JACK takes a plain
    // function, and the object comes back through `arg`.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<ToneClient*>(arg);
        for (auto* port : self->out) {
            auto* b = static_cast<float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) {
                b[i] = kToneAmplitude *
                       static_cast<float>(std::sin(2.0 * M_PI * kToneHz * static_cast<double>(self->phase + i) / kRate));
            }
        }
        // Moves on once both ports are written, so both carry the same samples, and does so
        // whether or not recording is on, so the tone has no jumps between periods.
        self->phase += frames;
        if (self->recording.load()) {
            double sum = 0.0;
            for (auto* port : self->in) {
                const auto* b = static_cast<const float*>(jack_port_get_buffer(port, frames));
                for (jack_nframes_t i = 0; i < frames; ++i) sum += static_cast<double>(b[i]) * b[i];
            }
            // This thread is the sole writer of the count, so a separate load and store lose
            // nothing. Periods beyond the room available are dropped.
            const std::size_t n = self->recorded.load();
            if (n < kMaxPeriods) {
                // One level for both channels together, hence the division by twice the frames.
                // The unprocessed tone would give 0.3 / sqrt(2), about 0.212.
                self->rms[n] = std::sqrt(sum / (2.0 * frames));
                self->recorded.store(n + 1);
            }
        }
        // A non-zero value would tell JACK that the callback has failed.
        return 0;
    }
};

std::vector<std::string> ports_of(jack_client_t* client, const char* pattern, unsigned long flags) {
    std::vector<std::string> names;
    // JACK returns null when no port matches, which leaves the list empty. The names are copied
    // before the array is released with JACK's own function.
    if (const char** ports = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    // Sorted so that an index means the same port in each call; the test pairs ports with channels
    // by index.
    std::sort(names.begin(), names.end());
    return names;
}

// Takes a copy because it sorts. The input must not be empty. With an even count it picks the
// upper of the two middle values: for 300 levels, the one at index 150. A few periods disturbed by
// a dropout hardly move it.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the engine gives offline for the same input: the default layout (stereo
// main, silent sidechain), the same period, the median level of periods well
// after the start.
double offline_level() {
    using Instance = plarn::PluginInstance<parvolent::Parvolent>;
    auto instance = Instance::create(std::make_shared<parvolent::ParvolentParams>());
    instance.reset(plarn::ResetInfo{kRate, 8192, plarn::ProcessMode::Realtime});
    const auto infos = instance.params->param_infos();
    plarn::EventList events(256), scratch_events(256), output_events(256);
    plarn::ScratchBuffers scratch = plarn::buffer::new_scratch();
    plarn::buffer::prepare_scratch(scratch, 4, 2, kPeriod);
    // Four inputs: the loop below fills 0 and 1, while 2 and 3 keep their zeros and form the
    // silent sidechain.
    std::vector<std::vector<float>> in(4, std::vector<float>(kPeriod)), out(2, std::vector<float>(kPeriod));
    std::vector<const float*> in_ptrs;
    std::vector<float*> out_ptrs;
    for (auto& c : in) in_ptrs.push_back(c.data());
    for (auto& c : out) out_ptrs.push_back(c.data());
    plarn::AudioBuffer block;
    std::vector<double> levels;
    std::uint64_t phase = 0;
    // 600 periods of 256 frames are 3.2 s of audio. Levels are kept from period 300 on, after 1.6
    // s, close to the 1.5 s for which the live run settles.
    for (int period = 0; period < 600; ++period) {
        for (std::size_t i = 0; i < kPeriod; ++i) {
            // The same formula as in `ToneClient::process`; change both together or the two levels
            // no longer compare.
            const float s = kToneAmplitude *
                            static_cast<float>(std::sin(2.0 * M_PI * kToneHz * static_cast<double>(phase + i) / kRate));
            in[0][i] = s;
            in[1][i] = s;
        }
        phase += kPeriod;
        // Points the block at the scratch buffers for this period. The processed samples are read
        // from `scratch.output_channels` below, not from `out`.
        plarn::buffer::marshal_f32_block(block, scratch, in_ptrs.data(), out_ptrs.data(), 4, 2, kPeriod, false);
        plarn::TransportInfo transport;
        transport.set_tempo(120.0);
        transport.set_time_sig_numerator(4);
        transport.set_time_sig_denominator(4);
        plarn::ProcessContext context{events, scratch_events, transport, output_events, infos, kRate,
                                      nullptr, nullptr, 32, plarn::ProcessMode::Realtime};
        // Cleared for each period so that events from earlier ones do not pile up in the list.
        output_events.clear();
        (void)plarn::chunked_process::run_chunked(instance, *instance.params, block, context);
        double sum = 0.0;
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < kPeriod; ++i) {
                // Narrowed to float before squaring, since the live samples also arrive as floats.
                const float v = static_cast<float>(scratch.output_channels[c][i]);
                sum += static_cast<double>(v) * v;
            }
        }
        if (period >= 300) levels.push_back(std::sqrt(sum / (2.0 * kPeriod)));
    }
    return median(levels);
}

TEST_F(JackServer, HeadlessRunProcessesLiveAudioAsTheEngineDoesOffline) {
    ChildProcess program(program_args({"--headless", "--input-enabled", "on"}), program_env());
    ASSERT_TRUE(program.started());

    ToneClient tone;
    tone.client = open_client("plarn-tone", server_->name());
    ASSERT_NE(tone.client, nullptr);
    const char* names[2] = {"out_1", "out_2"};
    const char* in_names[2] = {"in_1", "in_2"};
    for (int k = 0; k < 2; ++k) {
        tone.out[k] = jack_port_register(tone.client, names[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        tone.in[k] = jack_port_register(tone.client, in_names[k], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    // Must come before activation, as JACK accepts callbacks only for an inactive client. `tone`
    // has to outlive the client, which is closed below before it goes out of scope.
    jack_set_process_callback(tone.client, &ToneClient::process, &tone);
    ASSERT_EQ(jack_activate(tone.client), 0);

    // The program's microphone stream has input ports, its output stream output ports.
    std::vector<std::string> mic, speakers;
    // Allows the program about 10 s to start and register its ports.
    for (int i = 0; i < 1000 && (mic.size() < 2 || speakers.size() < 2); ++i) {
        std::this_thread::sleep_for(10ms);
        mic = ports_of(tone.client, "^plarn-standalone", JackPortIsInput);
        speakers = ports_of(tone.client, "^plarn-standalone", JackPortIsOutput);
    }
    ASSERT_EQ(mic.size(), 2u) << program.err();
    ASSERT_EQ(speakers.size(), 2u) << program.err();
    // A loaded server now and then refuses a request; ask again.
    const auto connect = [&](const char* from, const char* to) {
        // An existing connection (EEXIST) counts as success, as an earlier attempt may have gone
        // through. Twenty attempts with 50 ms pauses make about 1 s.
        int r = -1;
        for (int attempt = 0; attempt < 20 && r != 0 && r != EEXIST; ++attempt) {
            r = jack_connect(tone.client, from, to);
            if (r != 0) std::this_thread::sleep_for(50ms);
        }
        return r == 0 || r == EEXIST;
    };
    for (std::size_t k = 0; k < 2; ++k) {
        // The signal runs from the tone client into the program's microphone ports, and from its
        // output ports back into the tone client.
        ASSERT_TRUE(connect(jack_port_name(tone.out[k]), mic[k].c_str())) << mic[k];
        ASSERT_TRUE(connect(speakers[k].c_str(), jack_port_name(tone.in[k]))) << speakers[k];
    }

    // Let the engine settle, then record about a second of periods.
    std::this_thread::sleep_for(1500ms);
    tone.recording.store(true);
    // 180 periods take about 0.96 s; a stalled server ends the wait after roughly 5 s.
    for (int i = 0; i < 500 && tone.recorded.load() < 180; ++i) std::this_thread::sleep_for(10ms);
    tone.recording.store(false);
    // Read before the client is closed; the entries below n are complete and are not written
    // again.
    const std::size_t n = tone.recorded.load();
    jack_deactivate(tone.client);
    jack_client_close(tone.client);
    program.terminate();

    // Fewer periods than this, about half a second, would make the median too weak to judge by.
    ASSERT_GE(n, 100u) << "the server ran too few periods";
    const double live = median(std::vector<double>(tone.rms.begin(), tone.rms.begin() + static_cast<long>(n)));
    const double offline = offline_level();
    // Guards the division below, and a test that would otherwise compare silence with silence.
    ASSERT_GT(offline, 0.01);
    EXPECT_NEAR(live / offline, 1.0, 0.05) << "live " << live << " offline " << offline;
}

// Uses no fixture, so it also runs where jackd is not installed.
TEST(NoAudioServer, FailsFastWithTheErrorAndStatusOne) {
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices, so there is no device-less path";
    plarn::standalone::testing::TempDir home;
    ChildProcess program({program_path().string(), "--headless"},
                         environment_with({{"JACK_DEFAULT_SERVER", "plarn-nobody-" + std::to_string(getpid())},
                                           {"JACK_NO_START_SERVER", "1"},
                                           {"PULSE_SERVER", "unix:/nonexistent/plarn-audio-test"},
                                           {"HOME", home.path().string()}}));
    const auto status = program.wait_for(20s);
    // Checked first, because the status may be read only if the program ended within the 20 s.
    ASSERT_TRUE(status.has_value()) << "the program hung without an audio server";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(program.err(), "Error: no default audio output device. Plug in or enable an output, then retry.\n");
    EXPECT_EQ(program.out(), "");
}

}  // namespace
