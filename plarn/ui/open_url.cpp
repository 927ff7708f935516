/*
 * Trims a link down to what may be opened and runs a program on it in the background.
 * openable_link walks code points inward from both ends and then tests the scheme;
 * start_link_thread moves both strings into a detached thread, where open_url_thread spawns the
 * program and reaps it. The launching functions do not look at the scheme themselves, so that test
 * has to come before them.
 */
#include "plarn/ui/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <thread>

extern char** environ;

namespace plarn::ui {
namespace {

// The White_Space code points of Unicode.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length; a malformed sequence counts as one
// byte that is no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b0 < 0x80) return {b0, 1};
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        c = b0 & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    // A sequence cut short by the end of the string counts as malformed, which also keeps s[i + k]
    // inside the view below.
    if (i + n > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        // Continuation bytes add six bits apiece: E3 80 80 gives 0x3, then 0xC0, then 0x3000, the
        // ideographic space.
        c = (c << 6) | (b & 0x3F);
    }
    return {c, n};
}

// Where the code point that ends at `end` starts.
std::size_t start_of_last(std::string_view s, std::size_t end) noexcept {
    // Needs end > 0. A UTF-8 sequence has at most four bytes, so three steps back over
    // continuation bytes are enough.
    std::size_t i = end - 1;
    for (std::size_t back = 0; back < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++back) --i;
    return i;
}

}  // namespace

std::optional<std::string> openable_link(std::string_view url) {
    std::size_t begin = 0;
    while (begin < url.size()) {
        const auto [c, n] = decode_at(url, begin);
        if (!is_white_space(c)) break;
        begin += n;
    }
    std::size_t end = url.size();
    while (end > begin) {
        const std::size_t start = start_of_last(url, end);
        const auto [c, n] = decode_at(url, start);
        // Stepping back can land on a character that stops short of `end`. With the bytes 20 80 it
        // lands on the space, whose length 1 does not reach 2, so the stray byte stays and
        // trimming stops.
        if (start + n != end || !is_white_space(c)) break;
        end = start;
    }
    const std::string_view link = url.substr(begin, end - begin);
    const bool http = link.size() >= 7 && link.substr(0, 7) == "http://";
    const bool https = link.size() >= 8 && link.substr(0, 8) == "https://";
    if (!http && !https) return std::nullopt;
    return std::string(link);
}

void open_url_thread(const std::string& program, const std::string& link) noexcept {
    try {
        // posix_spawnp takes non-const strings.
        std::string prog = program;
        std::string arg = link;
        char* argv[] = {prog.data(), arg.data(), nullptr};
        pid_t pid = 0;
        // The result is an error number, not -1 with errno. On failure there is no child to wait
        // for.
        if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return;
        int status = 0;
        // A signal can interrupt the wait; giving up then would leave the child unreaped.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } catch (...) {
    }
}

bool start_link_thread(std::string program, std::string link) noexcept {
    try {
        // The closure owns both strings, since the detached thread can outlive the caller.
        std::thread([program = std::move(program), link = std::move(link)] { open_url_thread(program, link); })
            .detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace plarn::ui
