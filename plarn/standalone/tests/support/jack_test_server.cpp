#include "jack_test_server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace plarn::standalone::testing {

namespace fs = std::filesystem;

namespace {

// JACK's registry has room for a few servers only, and a server killed outright
// keeps its entry until a server of the same name starts. So the names come from
// a small fixed pool, each guarded by a lock file: test processes that run side
// by side (two build trees, say) never share a server, and a name used again
// reclaims its entry after a crash.
constexpr int kSlots = 4;

Environment tool_environment(const std::string& server) {
    Environment env{{"JACK_NO_START_SERVER", "1"}, {"JACK_DEFAULT_SERVER", server}};
    if (const char* path = std::getenv("PATH")) env.emplace("PATH", std::string(path));
    return env;
}

}  // namespace

bool JackTestServer::available() { return find_program("jackd").has_value(); }

JackTestServer::JackTestServer() {
    const auto jackd = find_program("jackd");
    if (!jackd) {
        log_ = "jackd is not installed (package jackd2)\n";
        return;
    }
    // A slot that another process holds, or whose server will not come up, is
    // passed over; when all are busy the round starts again, as the others end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!up_ && std::chrono::steady_clock::now() < give_up) {
        for (int slot = 0; slot < kSlots && !up_; ++slot) {
            if (!claim_slot(slot)) continue;
            if (launch(*jackd)) break;
            ::close(lock_fd_);
            lock_fd_ = -1;
        }
        if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

bool JackTestServer::launch(const fs::path& jackd) {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{jackd.string(), "--no-realtime", "-n", name_, "-d", "dummy", "-r",
                                 std::to_string(static_cast<int>(kSampleRate)), "-p", std::to_string(kPeriod)},
        tool_environment(name_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_->started() && !server_->poll() && std::chrono::steady_clock::now() < deadline) {
        if (answers()) {
            up_ = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log_ += "server " + name_ + " did not come up:\n" + server_->out() + server_->err();
    server_->terminate();
    server_.reset();
    return false;
}

void JackTestServer::kill() {
    if (server_) server_->kill();
    up_ = false;
}

void JackTestServer::stop() {
    if (server_) server_->terminate();
    up_ = false;
}

bool JackTestServer::start_again() {
    const auto jackd = find_program("jackd");
    if (!jackd || lock_fd_ < 0) return false;
    if (server_) server_->kill();
    server_.reset();
    return launch(*jackd);
}

JackTestServer::~JackTestServer() {
    // SIGTERM lets the server take its own entry out of the registry.
    if (server_) server_->terminate();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool JackTestServer::claim_slot(int slot) {
    const fs::path lock = fs::temp_directory_path() / ("plarn-jack-test-" + std::to_string(slot) + ".lock");
    const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lock_fd_ = fd;
    name_ = "plarn-test-" + std::to_string(slot);
    // A server on this name that no test of ours holds is someone else's.
    if (answers()) {
        log_ += name_ + " is served by a server this test did not start\n";
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    }
    return true;
}

bool JackTestServer::answers() const { return ports().has_value(); }

std::optional<std::vector<std::string>> JackTestServer::output_ports() const {
    static const std::optional<fs::path> lsp = find_program("jack_lsp");
    if (!lsp) return std::nullopt;
    const ProgramResult listing =
        run_program_to_end({lsp->string(), "-s", name_, "-p"}, tool_environment(name_), std::chrono::seconds(10));
    if (listing.status != 0) return std::nullopt;
    // Each port's line is followed by an indented "properties: output,..." line.
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    std::string port;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] != '\t' && line[0] != ' ') {
            port = line;
        } else if (line.find("properties: output,") != std::string::npos && !port.empty()) {
            names.push_back(port);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

Environment JackTestServer::client_environment() const {
    return Environment{{"JACK_NO_START_SERVER", "1"}, {"JACK_DEFAULT_SERVER", name_}};
}

std::optional<std::vector<std::string>> JackTestServer::ports() const {
    static const std::optional<fs::path> lsp = find_program("jack_lsp");
    if (!lsp) return std::nullopt;
    const ProgramResult listing =
        run_program_to_end({lsp->string(), "-s", name_}, tool_environment(name_), std::chrono::seconds(10));
    if (listing.status != 0) return std::nullopt;
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace plarn::standalone::testing
