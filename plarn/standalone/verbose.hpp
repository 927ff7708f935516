#pragma once
// The process-wide verbose switch. Status chatter prints only while it is on;
// errors, warnings, listings and the help text print regardless.
#include <cstdio>
#include <string_view>

namespace plarn::standalone {

// [any-thread] Written once, on the main thread, before any other standalone
// thread starts; only read afterwards.
bool verbose() noexcept;
// [main-thread]
void set_verbose(bool on) noexcept;

// [any-thread] One whole message on standard error, written with one call so
// lines from different threads do not interleave.
void print_error(std::string_view text) noexcept;
// [any-thread] print_error, but only in verbose mode.
void print_status(std::string_view text) noexcept;
// [main-thread] One whole text on standard output.
void print_out(std::string_view text) noexcept;

}  // namespace plarn::standalone
