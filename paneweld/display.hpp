#pragma once
// The process's one X connection for plug-in windows. It is opened from $DISPLAY by
// the first window and kept for the life of the process (never closed: a host's GPU
// driver may still hold it).
//
// X error handlers are process-wide. The layer installs its own once, when it opens
// the display: errors on its connection are swallowed (a host that destroys our
// parent window makes every later request on our child fail with BadWindow), every
// other connection's errors go to the handler that was installed before. A lost
// server would end the process in Xlib's default IO-error handling; instead the
// layer counts its windows as closed, makes no further call on the connection, and
// reports the loss through display_lost(), so a host can tell it from a user's close.
#include <stdexcept>
#include <string>
#include <string_view>

struct _XDisplay;

namespace paneweld {

// No display could be had: none named, the server refused, or it was lost.
class DisplayError : public std::runtime_error {
public:
    explicit DisplayError(const std::string& message) : std::runtime_error(message) {}
};

// [main-thread] True once the connection to the X server was lost.
bool display_lost() noexcept;

// [main-thread] The process's connection, opened on first use; throws DisplayError.
_XDisplay* shared_display();

// [any-thread] The backing scale of an X resource string (the root window's
// RESOURCE_MANAGER): Xft.dpi / 96, or 1.0 when it is absent or not a positive number.
double backing_scale_from_resources(std::string_view resources) noexcept;

}  // namespace paneweld
