#pragma once
// Programs the standalone tests start: the product's own program and the audio
// server's tools. Each child gets exactly the environment it is given, reads
// /dev/null and writes its output to files of its own, and is ended with the
// test (the kernel ends it too if the test process dies first).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plarn::standalone::testing {

using Environment = std::map<std::string, std::string>;

// This process's environment as it is now.
Environment current_environment();

// The product's standalone program, built beside the test binaries.
std::filesystem::path standalone_program_path();

// This process's environment without the standalone's own settings and the audio
// server's (PLARN_STANDALONE_*, JACK_*), with `extra` on top: what a program under
// test starts from.
Environment environment_with(const Environment& extra);

// The program's path on PATH (or in /usr/bin, /usr/local/bin and /bin).
std::optional<std::filesystem::path> find_program(const std::string& name);

class ChildProcess {
public:
    // argv[0] is the program's path.
    ChildProcess(const std::vector<std::string>& argv, const Environment& env);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool started() const { return pid_ > 0; }

    // The exit status (128 + signal number for a signal), or none while it runs.
    std::optional<int> poll();
    // The status once it ends within `limit`; none if it still runs then.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // SIGTERM, so it can clean up after itself; SIGKILL after `grace`.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(10));
    void kill();

    std::string out() const;
    std::string err() const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct ProgramResult {
    std::optional<int> status;  // none: it did not end within the limit and was killed
    std::string out;
    std::string err;
};

ProgramResult run_program_to_end(const std::vector<std::string>& argv, const Environment& env,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace plarn::standalone::testing
