// File-system URLs of the stand-in library: a POSIX path, a directory flag, and for a
// relative path the working directory it was made in.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/cf_object.hpp"

using platform::detail::checked_as;

namespace {

// Starts with 256 bytes and doubles while getcwd reports ERANGE. Any other error, or ERANGE with a
// buffer already above 1 MiB, gives an empty string.
std::string working_directory() {
    std::string dir(256, '\0');
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE || dir.size() > (1u << 20)) return std::string();
        dir.resize(dir.size() * 2);
    }
    // getcwd leaves a terminated text in a longer buffer. Without the cut, the zero padding would
    // become part of every path joined to this base.
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

}  // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void) { return platform::detail::kUrlTypeId; }

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style,
                                       Boolean is_directory) {
    const std::string& text = platform::detail::string_text(path);
    if (style != kCFURLPOSIXPathStyle || text.empty()) return nullptr;
    auto* url = new (std::nothrow) OpaqueCFURL();
    if (url == nullptr) return nullptr;
    try {
        // Slashes are stripped down to one character at least: "a//" becomes "a" and "//" becomes
        // "/".
        url->path = text;
        while (url->path.size() > 1 && url->path.back() == '/') url->path.pop_back();
        if (url->path[0] != '/') url->base = working_directory();
    } catch (const std::bad_alloc&) {
        // The string copies above can throw. The half-built URL is freed here and null returned,
        // so bad_alloc does not cross the C interface.
        delete url;
        return nullptr;
    }
    url->directory = is_directory != 0;
    return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolve_against_base,
                                         UInt8* buffer, CFIndex size) {
    const auto* u = checked_as<const OpaqueCFURL>(url, platform::detail::kUrlTypeId,
                                                  "CFURLGetFileSystemRepresentation");
    if (buffer == nullptr || size <= 0) return 0;
    std::string out;
    if (resolve_against_base != 0 && !u->base.empty()) {
        // A root base already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" give
        // "/tmp/a".
        out = u->base == "/" ? "/" + u->path : u->base + "/" + u->path;
    } else {
        out = u->path;
    }
    // The terminator counts: "/tmp/a" needs a size of 7. Nothing is written when it does not fit.
    if (out.size() + 1 > static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 1;
}

}  // extern "C"
