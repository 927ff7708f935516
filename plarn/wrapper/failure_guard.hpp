#pragma once
// The guard that stands at every entry a host calls into a plug-in build. A
// programming error inside (plarn::Fatal, or anything else thrown) must never cross
// the host's C interface: the guard catches it, prints one fixed line on standard
// error and answers the entry's neutral value. The lines are the wrappers' own
// fixed texts, written straight to standard error, not through the logging facade.
//
// The guard formats its line, so it allocates, but only once a failure was caught;
// the audio thread reaches that path only after the product already broke its
// real-time promise.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace plarn::wrapper {

// Format labels as the lines carry them.
inline constexpr std::string_view kLabelAu = "au";
inline constexpr std::string_view kLabelAuUpper = "AU";
inline constexpr std::string_view kLabelVst3 = "vst3";
inline constexpr std::string_view kLabelVst3Upper = "VST3";
inline constexpr std::string_view kLabelScreenshot = "screenshot";

inline constexpr std::string_view kNonStringPayload = "<non-string panic payload>";

// [any-thread] The message a caught failure carries: what() of a std::exception, the
// text of a thrown std::string or C string, else "<non-string panic payload>".
std::string failure_text(std::exception_ptr failure) noexcept;

// [any-thread] Writes `line` and a newline to standard error in one write.
void print_line(std::string_view line) noexcept;

// [any-thread] "[plarn {label}] panic in {operation} for {type_name}: {message}".
void print_panic(std::string_view label, std::string_view operation, std::string_view type_name,
                 std::string_view message) noexcept;

// [any-thread] "[plarn {label}] panic during register for {type_name}: {message}".
void print_register_panic(std::string_view label, std::string_view type_name, std::string_view message) noexcept;

// [any-thread] Runs `body`; when it throws, prints the panic line for `operation` and
// answers `neutral`.
template <class R, class Body>
R guarded(std::string_view label, std::string_view operation, std::string_view type_name, R neutral,
          Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        print_panic(label, operation, type_name, failure_text(std::current_exception()));
        return neutral;
    }
}

// [any-thread] The same for entries without a result.
template <class Body>
void guarded_void(std::string_view label, std::string_view operation, std::string_view type_name,
                  Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        print_panic(label, operation, type_name, failure_text(std::current_exception()));
    }
}

}  // namespace plarn::wrapper
