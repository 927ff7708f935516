/*
 * Replaces a file below a root folder in three stages: resolve links and check where the target
 * really lies, inspect what already stands there, then fill a temporary sibling and rename it into
 * place. write_inside runs them in that order and writes to the resolved path, so a link within
 * the root stays a link and its file is replaced. Failures come back as text; an empty optional
 * means success.
 */
#include "plarn/utils/contained_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "plarn/utils/preset_store.hpp"

namespace plarn::presets::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOutside = "the path leads outside the preset folder";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Bytes to a fresh file in `folder`, then rename over `final_path`. `mode` is
// applied when set (keeps a rewritten file's permissions).
std::optional<std::string> write_and_rename(const fs::path& final_path, std::span<const std::uint8_t> bytes,
                                            std::optional<mode_t> mode) {
    const fs::path folder = final_path.parent_path();
    std::string base = ".";
    base.append(final_path.filename().string());
    base.append(".tmp");
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Hidden and without the preset extension, so a listing never shows it.
        temp = folder / (base + mint_uuid().substr(0, 8));
        // O_EXCL fails with EEXIST when the name is taken, and only then is another name minted;
        // any other error ends the write at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return errno_text(errno);
        }
    }
    if (fd < 0) {
        return errno_text(EEXIST);
    }
    // errno is passed in by value because close and unlink may overwrite it.
    const auto fail = [&](int err) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_text(err);
    };
    // fchmod sets the bits exactly, whereas the mode given to open is reduced by the umask.
    if (mode && ::fchmod(fd, *mode) != 0) {
        return fail(errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked, so `done` advances by its result. Empty input
        // skips the loop and yields an empty file.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    // `fail` is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_text(err);
    }
    if (::rename(temp.c_str(), final_path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_text(err);
    }
    return std::nullopt;
}

}  // namespace

// Compares whole components, so /a/presets2 does not start with /a/presets although its text does.
bool path_starts_with(const fs::path& p, const fs::path& prefix) {
    auto pi = p.begin();
    for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi) {
        // A trailing separator shows up as an empty last element; it adds nothing.
        if (qi->empty() && std::next(qi) == prefix.end()) {
            break;
        }
        if (pi == p.end() || *pi != *qi) {
            return false;
        }
    }
    return true;
}

std::optional<fs::path> resolve_inside(const fs::path& root, const fs::path& target) {
    std::error_code ec;
    const fs::path root_real = fs::canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    fs::path resolved;
    const fs::file_status link_status = fs::symlink_status(target, ec);
    // A link is followed, so one leading out of the root is refused. Otherwise, also for a target
    // that does not exist yet, only the parent is resolved and the file name is kept.
    if (!ec && fs::is_symlink(link_status)) {
        resolved = fs::weakly_canonical(target, ec);
    } else {
        resolved = fs::canonical(target.parent_path(), ec) / target.filename();
    }
    // Testing the parent rather than the path itself also refuses the root folder as a target.
    if (ec || !path_starts_with(resolved.parent_path(), root_real)) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> write_inside(const fs::path& root, const fs::path& target,
                                        std::span<const std::uint8_t> bytes, bool create_parents) {
    std::error_code ec;
    if (create_parents) {
        fs::create_directories(root, ec);
        if (ec) {
            return ec.message();
        }
        // Check before creating anything, so no folder appears outside the root.
        const fs::path root_real = fs::canonical(root, ec);
        if (ec) {
            return ec.message();
        }
        const fs::path parent_real = fs::weakly_canonical(target.parent_path(), ec);
        if (ec) {
            return ec.message();
        }
        if (!path_starts_with(parent_real, root_real)) {
            return std::string(kOutside);
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return ec.message();
        }
    }
    // Without `create_parents`, a missing parent folder ends here too and is reported with the
    // same text.
    const std::optional<fs::path> resolved = resolve_inside(root, target);
    if (!resolved) {
        return std::string(kOutside);
    }
    std::optional<mode_t> mode;
    struct stat st {};
    if (::stat(resolved->c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        }
        // The rename would replace a file the user made read-only; refuse as an
        // in-place write would. The mode bits count too: access() says yes to root.
        if (::access(resolved->c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
            return errno_text(EACCES);
        }
        mode = st.st_mode & 07777;
    }
    return write_and_rename(*resolved, bytes, mode);
}

}  // namespace plarn::presets::detail
