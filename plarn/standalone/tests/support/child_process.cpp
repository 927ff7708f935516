/*
 * Runs a program in a forked child whose output goes to files in a temporary directory, and keeps
 * its exit status. The constructor prepares, forks and executes; after that the status is
 * collected through poll, on which wait_for, terminate and kill all rely, and it is stored once
 * the child is reaped. The destructor ends the child before it removes the directory, so output
 * must be read while the object lives.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace plarn::standalone::testing {

std::filesystem::path standalone_program_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "parvolent_standalone";
}

Environment environment_with(const Environment& extra) {
    Environment env;
    for (const auto& [key, value] : current_environment()) {
        // Matches at the start only: JACK_X is dropped, MY_JACK_X stays. Extras are added
        // afterwards, so a caller can set such a key again.
        if (key.rfind("PLARN_STANDALONE_", 0) != 0 && key.rfind("JACK_", 0) != 0) env[key] = value;
    }
    for (const auto& [key, value] : extra) env[key] = value;
    return env;
}

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

Environment current_environment() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        // Splits at the first equals sign, so "A=b=c" gives the key "A" and the value "b=c".
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/bin:/usr/local/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An unset PATH leaves an empty first piece, which is skipped.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env) {
    std::string tmpl = (fs::temp_directory_path() / "plarn-child-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr || argv.empty()) return;
    dir_ = tmpl;
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();

    // Everything the child needs is built before the fork: after it, the child
    // may only call what is safe in a copy of a threaded process.
    std::vector<std::string> arg_store = argv;
    std::vector<char*> args;
    // These pointers lead into arg_store, which must not change again before execve.
    for (std::string& a : arg_store) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (const auto& [key, value] : env) env_store.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, but the child's
        // parent id has changed by then.
        if (::getppid() != parent) ::_exit(127);
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed start
        // therefore shows up as status 127, with started() still true.
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    kill();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::optional<int> ChildProcess::poll() {
    // A reaped child cannot be waited for twice, so the stored status answers from then on.
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return std::nullopt;
    // Exit code 3 stays 3; an end by SIGTERM (15) gives 143.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!poll() && pid_ > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look, for a child that ended during the last sleep.
    return poll();
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || poll()) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for(grace)) kill();
}

void ChildProcess::kill() {
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (pid_ <= 0 || poll()) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = 128 + SIGKILL;
}

std::string ChildProcess::out() const { return dir_.empty() ? std::string() : slurp(dir_ / "out"); }
std::string ChildProcess::err() const { return dir_.empty() ? std::string() : slurp(dir_ / "err"); }

ProgramResult run_program_to_end(const std::vector<std::string>& argv, const Environment& env,
                                 std::chrono::milliseconds limit) {
    ChildProcess child(argv, env);
    ProgramResult result;
    if (!child.started()) return result;
    result.status = child.wait_for(limit);
    // The status is taken before this, so a program that overran the limit keeps none, yet its
    // output so far is returned.
    child.kill();
    result.out = child.out();
    result.err = child.err();
    return result;
}

}  // namespace plarn::standalone::testing
