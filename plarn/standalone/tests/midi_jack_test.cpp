// The MIDI input against the real layer, on a private JACK dummy server that this
// test starts and stops: the listing shows a test client's port, and a note sent
// from that port reaches the plug-in through the queue and the output callback.
#include <gtest/gtest.h>

#include <RtMidi.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "editor_bridge_rig.hpp"
#include "plarn/standalone/midi_input.hpp"
#include "support/fake_midi_layer.hpp"

extern char** environ;

namespace plarn::standalone {
namespace {

using testing::eventually;

std::optional<std::string> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Whether a client of the default server (JACK_DEFAULT_SERVER) can connect.
bool server_answers() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("plarn-test-ready", JackNoStartServer, &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

namespace fs = std::filesystem;

fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "parvolent_standalone"; }

std::string slurp(const fs::path& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it did not exit within the time
    std::string out;
    std::string err;
};

// Runs the program with this process's environment (which names the test server).
ProgramRun run_program(const std::vector<std::string>& args) {
    const fs::path dir = fs::temp_directory_path() / ("plarn-midi-program-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    std::vector<std::string> all = {program_path().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (rc != 0) return run;
    int status = 0;
    const bool exited = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = slurp(out);
    run.err = slurp(err);
    fs::remove_all(dir);
    return run;
}

class JackServer {
public:
    static constexpr const char* kClientName = "plarn-test-keys";
    static constexpr const char* kPortName = "keys-out";

    // One name per test case: a server left registered by a run that died is
    // then taken over by the next run of the same test instead of piling up.
    // JACK runs only a few servers per machine at once, and the other JACK tests
    // run in parallel with this one: a server that cannot start yet is started
    // again until one of theirs has ended.
    void start(const std::string& jackd, const std::string& test_name) {
        jackd_ = jackd;
        name_ = "plarn-midi-" + test_name;
        log_ = (fs::temp_directory_path() / (name_ + ".log")).string();
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < give_up) {
            if (spawn() && eventually([&] { return exited() || server_answers(); }, std::chrono::seconds(10)) &&
                pid_ > 0 && server_answers()) {
                return;
            }
            stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + getpid() % 100));
        }
        FAIL() << "jackd did not come up:\n" << slurp(log_);
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    ~JackServer() {
        stop();
        fs::remove(log_);
    }

private:
    // The server ends with this process even when a test crashes.
    bool spawn() {
        const std::vector<std::string> args = {jackd_, "--no-realtime", "-n", name_, "-d", "dummy",
                                               "-r", "48000", "-p", "256"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (in >= 0) dup2(in, 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        pid_ = pid;
        return true;
    }

    // Reaps a server that ended on its own.
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = 0;
        return true;
    }

    std::string jackd_;
    std::string log_;
    std::string name_;
    pid_t pid_ = 0;
};

class MidiOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        const auto jackd = find_on_path("jackd");
        if (!jackd) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        (void)midi::system_midi_layer();  // quiets libjack while the server comes up
        server_ = std::make_unique<JackServer>();
        ASSERT_NO_FATAL_FAILURE(
            server_->start(*jackd, ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        open_keys();
    }

    void TearDown() override {
        keys_.reset();
        server_.reset();
    }

    static std::string port_full_name() {
        return std::string(JackServer::kClientName) + ":" + JackServer::kPortName;
    }

    void send(std::vector<unsigned char> message) { keys_->sendMessage(&message); }

    void open_keys() {
        keys_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, JackServer::kClientName);
        keys_->openVirtualPort(JackServer::kPortName);
    }

    std::unique_ptr<JackServer> server_;
    std::unique_ptr<RtMidiOut> keys_;
};

TEST_F(MidiOnJack, ListMidiShowsTheTestClientsPort) {
    // Another test's JACK server starting or stopping beside this one can make a
    // client fail for a moment; a listing is one attempt, so try a few.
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
    ProgramRun run;
    EXPECT_TRUE(eventually([&] {
        run = run_program({"--list-midi"});
        return run.out.find("  " + port_full_name() + "\n") != std::string::npos;
    })) << run.out;
    EXPECT_EQ(run.status, 0);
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
