#include "plarn/standalone/save_dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plarn/standalone/verbose.hpp"

extern char** environ;

namespace plarn::standalone {
namespace {

// Reads everything the child writes, then its exit status; none when it could
// not be started or did not exit with status 0.
std::optional<std::string> run_capturing(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The toolkit's own warnings are noise unless the user asked for chatter.
    if (!verbose()) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace

std::filesystem::path with_extension_if_missing(const std::filesystem::path& path, std::string_view extension) {
    if (!path.has_filename() || path.has_extension() || extension.empty()) return path;
    std::filesystem::path out = path;
    out += ".";
    out += std::string(extension);
    return out;
}

std::optional<std::filesystem::path> ZenityDialog::run(const SaveDialogRequest& request) {
    std::filesystem::path suggested(request.suggested_name);
    if (request.start_folder) suggested = *request.start_folder / request.suggested_name;
    const std::vector<std::string> argv = {
        program_,
        "--file-selection",
        "--save",
        "--title=" + request.title,
        "--file-filter=" + request.filter_name + " | *." + request.extension,
        "--filename=" + suggested.string(),
    };
    std::optional<std::string> chosen = run_capturing(argv);
    if (!chosen) return std::nullopt;
    // One path and its line break; a name may itself end in spaces, so only the
    // line break goes.
    while (!chosen->empty() && (chosen->back() == '\n' || chosen->back() == '\r')) chosen->pop_back();
    if (chosen->empty()) return std::nullopt;
    return with_extension_if_missing(std::filesystem::path(*chosen), request.extension);
}

}  // namespace plarn::standalone
