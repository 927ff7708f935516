#pragma once
// The audio side's view of the process-wide verbose switch.

namespace plarn::standalone::audio {

// [any-thread] Written once on the main thread before any audio thread starts.
bool verbose() noexcept;
// [main-thread]
void set_verbose(bool on) noexcept;

}  // namespace plarn::standalone::audio
