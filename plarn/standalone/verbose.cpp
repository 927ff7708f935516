#include "plarn/standalone/verbose.hpp"

#include <atomic>

namespace plarn::standalone {
namespace {
// Relaxed is enough: the one write happens before the threads that read it start.
std::atomic<bool> g_verbose{false};

void write_all(std::FILE* stream, std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
}  // namespace

bool verbose() noexcept { return g_verbose.load(std::memory_order_relaxed); }

void set_verbose(bool on) noexcept { g_verbose.store(on, std::memory_order_relaxed); }

void print_error(std::string_view text) noexcept { write_all(stderr, text); }

void print_status(std::string_view text) noexcept {
    if (verbose()) write_all(stderr, text);
}

void print_out(std::string_view text) noexcept { write_all(stdout, text); }

}  // namespace plarn::standalone
