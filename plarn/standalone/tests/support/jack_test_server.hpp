#pragma once
// A private JACK server with the dummy driver, for the tests that need a live
// audio server without a sound card.
//
// The server and every look at it run as child processes (jackd, jack_lsp), so
// a server that is slow, hung or gone can stall or crash only a child that the
// test then ends, never the test process's own JACK client library.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace plarn::standalone::testing {

class JackTestServer {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kPeriod = 256;

    // Whether jackd is installed; without it the tests that need one skip.
    static bool available();

    // Starts the server and waits until it answers; up() tells whether it did.
    JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;
    ~JackTestServer();

    bool up() const { return up_; }
    const std::string& name() const { return name_; }
    // What went wrong on the way up, for the failure message.
    const std::string& log() const { return log_; }

    // What a client needs to reach this server and no other, and never to start
    // one of its own.
    Environment client_environment() const;

    // Every port the server knows now, sorted; none when it could not be asked.
    std::optional<std::vector<std::string>> ports() const;
    // The ports that send audio (a stream's playback side, a capture's source), sorted.
    std::optional<std::vector<std::string>> output_ports() const;

    // Ends the server outright (SIGKILL), as a crash would. It leaves its entry in
    // JACK's registry, so start_again() should follow before the test ends.
    void kill();
    // Stops the server as a user would (SIGTERM) and waits for it to end.
    void stop();
    // A new server under the same name; up() tells whether it answers.
    bool start_again();

private:
    bool claim_slot(int slot);
    bool answers() const;
    bool launch(const std::filesystem::path& jackd);

    std::string name_;
    std::string log_;
    std::unique_ptr<ChildProcess> server_;
    int lock_fd_ = -1;
    bool up_ = false;
};

}  // namespace plarn::standalone::testing
