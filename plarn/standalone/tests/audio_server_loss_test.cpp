// The standalone when its audio server goes away, and the client names it takes
// on a server: the real program (and scripts/run) as child processes against
// private JACK dummy servers (jackd).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plarn/standalone/tests/preset_fixture.hpp"
#include "support/child_process.hpp"
#include "support/jack_test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plarn::standalone::testing::ChildProcess;
using plarn::standalone::testing::Environment;
using plarn::standalone::testing::JackTestServer;
using plarn::standalone::testing::TempDir;

constexpr const char* kLostLine = "Error: the audio server went away\n";

using plarn::standalone::testing::standalone_program_path;
using plarn::standalone::testing::environment_with;
// Polls `done` every 20 ms until it holds or `limit` has passed (longer than the
// support's own default: the program under test starts an audio server's clients).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::string last_line(const std::string& text) {
    if (text.empty()) return text;
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// The client part of "client:port".
std::set<std::string> clients_of(const std::vector<std::string>& ports) {
    std::set<std::string> clients;
    for (const auto& p : ports) clients.insert(p.substr(0, p.find(':')));
    return clients;
}

std::set<std::string> program_clients(const std::vector<std::string>& ports) {
    std::set<std::string> out;
    for (const auto& c : clients_of(ports)) {
        if (c.rfind("plarn-standalone", 0) == 0 && c != "plarn-standalone-probe") out.insert(c);
    }
    return out;
}

class ServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackTestServer::available()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        ASSERT_TRUE(fs::exists(standalone_program_path()))
            << "build parvolent_standalone first: " << standalone_program_path();
        server_ = std::make_unique<JackTestServer>();
        ASSERT_TRUE(server_->up()) << "the JACK server did not come up:\n" << server_->log();
    }

    Environment program_env() const {
        Environment extra = server_->client_environment();
        extra["HOME"] = home_.path().string();
        return environment_with(extra);
    }

    std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& args = {"--headless"}) {
        std::vector<std::string> argv = {standalone_program_path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, program_env());
    }

    // Both of the program's streams (output and microphone) are on the server.
    bool streams_up() const {
        const auto ports = server_->ports();
        return ports && program_clients(*ports).size() == 2;
    }

    TempDir home_;
    std::unique_ptr<JackTestServer> server_;
};

// Waits for the program on another thread, so the test can act on the server
// meanwhile, and notes when it ended.
class ExitWatch {
public:
    explicit ExitWatch(ChildProcess& program)
        : thread_([this, &program] {
              status_ = program.wait_for(30s);
              ended_ = Clock::now();
          }) {}
    ~ExitWatch() {
        if (thread_.joinable()) thread_.join();
    }
    std::optional<int> status() {
        thread_.join();
        return status_;
    }
    Clock::time_point ended() const { return ended_; }

private:
    std::optional<int> status_;
    Clock::time_point ended_{};
    std::thread thread_;
};

TEST_F(ServerLoss, AKilledServerEndsTheProgramWithTheErrorWithinTwoSeconds) {
    auto program = start_program();
    ASSERT_TRUE(eventually([&] { return streams_up(); })) << program->err();

    ExitWatch watch(*program);
    const auto lost_at = Clock::now();
    server_->kill();
    const auto status = watch.status();
    // The killed server's registry entry is reclaimed by a server of the same name.
    EXPECT_TRUE(server_->start_again()) << server_->log();

    ASSERT_TRUE(status.has_value()) << "the program went on without its server\n" << program->err();
    EXPECT_EQ(*status, 1) << program->err();
    EXPECT_LT(watch.ended() - lost_at, 2s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(watch.ended() - lost_at).count() << " ms\n"
        << program->err();
    const std::string err = program->err();
    EXPECT_EQ(last_line(err), kLostLine) << err;
    // The stream error itself is printed as stream errors are, verbose or not.
    EXPECT_TRUE(err.find("Audio error: the audio server went away\n") != std::string::npos ||
                err.find("Input error: the audio server went away\n") != std::string::npos)
        << err;
    EXPECT_EQ(program->out(), "");
}

TEST_F(ServerLoss, AServerStoppedAndReplacedUnderTheSameNameEndsTheProgramToo) {
    auto program = start_program({"--headless", "-v"});
    ASSERT_TRUE(eventually([&] { return streams_up(); })) << program->err();

    ExitWatch watch(*program);
    const auto lost_at = Clock::now();
    server_->stop();
    ASSERT_TRUE(server_->start_again()) << server_->log();
    const auto status = watch.status();

    ASSERT_TRUE(status.has_value()) << "the program went on without its server\n" << program->err();
    EXPECT_EQ(*status, 1) << program->err();
    EXPECT_LT(watch.ended() - lost_at, 2s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(watch.ended() - lost_at).count() << " ms\n"
        << program->err();
    EXPECT_EQ(last_line(program->err()), kLostLine) << program->err();
    // Nothing of the program is left on the new server.
    const auto ports = server_->ports();
    ASSERT_TRUE(ports.has_value());
    EXPECT_TRUE(program_clients(*ports).empty());
}

TEST_F(ServerLoss, TheOutputStreamHasTheSameClientNameOnEveryRun) {
    std::set<std::string> output_clients;
    for (int run = 0; run < 10; ++run) {
        auto program = start_program();
        ASSERT_TRUE(eventually([&] { return streams_up(); })) << "run " << run << "\n" << program->err();
        const auto outputs = server_->output_ports();
        ASSERT_TRUE(outputs.has_value());
        const auto clients = program_clients(*outputs);
        ASSERT_EQ(clients.size(), 1u) << "run " << run;
        output_clients.insert(*clients.begin());
        program->terminate();
        // The next run must not meet this run's clients still leaving.
        ASSERT_TRUE(eventually([&] {
            const auto ports = server_->ports();
            return ports && program_clients(*ports).empty();
        }));
    }
    EXPECT_EQ(output_clients, (std::set<std::string>{"plarn-standalone"}));
}

// ---- scripts/run ----------------------------------------------------------------

// A process's command line, arguments joined by spaces; none once it is gone.
std::optional<std::string> command_line(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string raw;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) raw.append(chunk, n);
    std::fclose(f);
    for (char& c : raw) {
        if (c == '\0') c = ' ';
    }
    return raw;
}

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') return std::nullopt;  // ended, only not yet reaped
    return parent;
}

// The live children of `pid` whose command line contains `needle`.
std::vector<pid_t> children_of(pid_t pid, const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t child = std::stoi(name);
        if (parent_of(child) != pid) continue;
        const auto line = command_line(child);
        if (line && line->find(needle) != std::string::npos) found.push_back(child);
    }
    return found;
}

// Every live process whose command line contains `needle`.
std::vector<pid_t> processes_with(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const auto line = command_line(pid);
        if (line && line->find(needle) != std::string::npos && parent_of(pid)) found.push_back(pid);
    }
    return found;
}

// How scripts/run starts its private server.
std::string server_command(pid_t script_pid) {
    return "jackd --no-realtime -n plarn-run-" + std::to_string(script_pid) + " ";
}

bool still_running(pid_t pid, const std::string& needle) {
    const auto line = command_line(pid);
    return line && line->find(needle) != std::string::npos && parent_of(pid).has_value();
}

bool registry_holds(const std::string& server) {
    std::FILE* f = std::fopen("/dev/shm/jack-shm-registry", "rb");
    if (f == nullptr) return false;
    std::string raw;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) raw.append(chunk, n);
    std::fclose(f);
    return raw.find(":" + server + ":") != std::string::npos;
}

void reclaim_registry_entry(const std::string& server) {
    if (!registry_holds(server)) return;
    const auto jackd = plarn::standalone::testing::find_program("jackd");
    if (!jackd) return;
    const Environment env{{"JACK_NO_START_SERVER", "1"}, {"JACK_DEFAULT_SERVER", server}};
    ChildProcess again({jackd->string(), "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
                       env);
    (void)eventually(
        [&] {
            return again.poll().has_value() ||
                   plarn::standalone::testing::run_program_to_end({"/usr/bin/jack_lsp", "-s", server}, env, 5s)
                           .status == 0;
        },
        10s);
    again.terminate();
}

// scripts/run in a copy of the tree whose set-up and build steps do nothing and
// whose program is the one built here, where no audio server answers, so the
// script starts its own.
class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackTestServer::available()) GTEST_SKIP() << "jackd is not installed (package jackd2)";
        if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices, so the script needs no server";
        ASSERT_TRUE(fs::exists(standalone_program_path()));
        const fs::path root = tree_.path();
        fs::create_directories(root / "scripts");
        fs::create_directories(root / "build/release/plarn/standalone");
        fs::copy_file(fs::path(PARVOLENT_SOURCE_DIR) / "scripts/run", root / "scripts/run");
        for (const char* stub : {"setup", "build"}) {
            std::ofstream(root / "scripts" / stub) << "#!/bin/sh\nexit 0\n";
            fs::permissions(root / "scripts" / stub, fs::perms::owner_all);
        }
        fs::create_symlink(standalone_program_path(), root / "build/release/plarn/standalone/parvolent_standalone");
    }

    void TearDown() override {
        // Whatever a failed case left behind is ended by its id.
        for (const auto& [pid, needle] : seen_) {
            if (still_running(pid, needle)) ::kill(pid, SIGTERM);
        }
        // A server stopped while it still held a client (the case where the server
        // goes away) keeps its entry in JACK's registry, which has room for eight:
        // a server of the same name, started and stopped with no client, takes it out.
        for (const pid_t script : scripts_) reclaim_registry_entry("plarn-run-" + std::to_string(script));
        // A client that was killed leaves its semaphore behind; these servers' names
        // are never used again, so their leftovers are removed with the case.
        for (const pid_t script : scripts_) {
            const std::string prefix = "jack_sem.0_plarn-run-" + std::to_string(script) + "_";
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
                if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove(entry.path(), ec);
            }
        }
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/bash", (tree_.path() / "scripts/run").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv, environment_with({{"HOME", home_.path().string()},
                                    {"JACK_DEFAULT_SERVER", "plarn-nobody-" + std::to_string(::getpid())},
                                    {"PULSE_SERVER", "unix:/nonexistent/plarn-run-test"}}));
    }

    // The script's two children, once both run and the program's streams are up.
    struct Children {
        pid_t server = 0;
        pid_t program = 0;
    };
    std::optional<Children> children_once_playing(ChildProcess& script, pid_t script_pid) {
        Children c;
        const std::string server_name = "plarn-run-" + std::to_string(script_pid);
        const bool up = eventually([&] {
            if (script.poll()) return true;
            const auto servers = children_of(script_pid, server_command(script_pid));
            const auto programs = children_of(script_pid, "parvolent_standalone");
            if (servers.size() != 1 || programs.size() != 1) return false;
            c = {servers[0], programs[0]};
            seen_.push_back({c.server, server_command(script_pid)});
            seen_.push_back({c.program, "parvolent_standalone"});
            const auto ports = plarn::standalone::testing::run_program_to_end(
                {"/usr/bin/jack_lsp", "-s", server_name},
                {{"JACK_NO_START_SERVER", "1"}, {"JACK_DEFAULT_SERVER", server_name}}, 10s);
            return ports.status == 0 && ports.out.find("plarn-standalone:") != std::string::npos;
        });
        if (!up || script.poll()) return std::nullopt;
        return c;
    }

    // A script started and playing. JACK has room for a few servers only, shared
    // with every other test on the machine; a script whose server finds no room
    // says so and ends, and is started again once others have made room.
    std::optional<Children> start_playing(std::unique_ptr<ChildProcess>& script, pid_t& pid) {
        const auto give_up = Clock::now() + 120s;
        for (;;) {
            script = start({});
            pid = find_script();
            if (pid == 0) return std::nullopt;
            if (auto c = children_once_playing(*script, pid)) return c;
            const bool no_room = script->wait_for(5s).has_value() &&
                                 script->err().find("the JACK dummy server did not start") != std::string::npos;
            if (!no_room || Clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(1s);
        }
    }

    // The script's pid is not exposed by ChildProcess; it is the bash child of this
    // process running our copy of the script, once the child has exec'd it.
    pid_t find_script() {
        pid_t found = 0;
        (void)eventually([&] {
            const auto scripts = children_of(::getpid(), (tree_.path() / "scripts/run").string());
            if (scripts.size() == 1) found = scripts[0];
            return found != 0;
        }, 5s);
        if (found != 0) scripts_.push_back(found);
        return found;
    }

    TempDir tree_;
    TempDir home_;
    std::vector<std::pair<pid_t, std::string>> seen_;
    std::vector<pid_t> scripts_;
};

TEST_F(RunScript, ReturnsTheProgramsStatusAndStopsItsServer) {
    // The program ends by itself: a command-line error.
    {
        auto script = start({"--no-such-option"});
        const pid_t script_pid = find_script();
        ASSERT_NE(script_pid, 0);
        const auto status = script->wait_for(30s);
        ASSERT_TRUE(status.has_value()) << script->err();
        EXPECT_EQ(*status, 2) << script->err();
        EXPECT_NE(script->err().find("Error: unknown arguments: [\"--no-such-option\"]"), std::string::npos)
            << script->err();
        EXPECT_TRUE(processes_with(server_command(script_pid)).empty());
    }
    // Its server goes away: the program ends with the error, and so does the script.
    {
        std::unique_ptr<ChildProcess> script;
        pid_t pid = 0;
        const auto c = start_playing(script, pid);
        ASSERT_TRUE(c.has_value()) << (script ? script->err() : std::string());
        // SIGTERM, so the server leaves JACK's registry clean.
        ::kill(c->server, SIGTERM);
        const auto status = script->wait_for(10s);
        ASSERT_TRUE(status.has_value()) << "scripts/run hung after its server went away\n" << script->err();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(last_line(script->err()), kLostLine) << script->err();
        EXPECT_FALSE(still_running(c->program, "parvolent_standalone"));
        EXPECT_FALSE(still_running(c->server, server_command(pid)));
    }
}

TEST_F(RunScript, StopsTheProgramAndItsServerWhenItIsInterruptedOrTerminated) {
    for (const auto& [signal, expected] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        std::unique_ptr<ChildProcess> script;
        pid_t pid = 0;
        const auto c = start_playing(script, pid);
        ASSERT_TRUE(c.has_value()) << (script ? script->err() : std::string());
        ::kill(pid, signal);
        // The server needs some seconds to let go of the program's clients.
        const auto status = script->wait_for(30s);
        ASSERT_TRUE(status.has_value()) << "signal " << signal << "\n" << script->err();
        EXPECT_EQ(*status, expected) << "signal " << signal;
        EXPECT_FALSE(still_running(c->program, "parvolent_standalone")) << "signal " << signal;
        EXPECT_FALSE(still_running(c->server, server_command(pid))) << "signal " << signal;
    }
}

}  // namespace
