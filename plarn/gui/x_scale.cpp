/*
 * Answers what scale the display has, from an installed source or else from the Xft.dpi entry of
 * the X resources. The X path opens its own short-lived connection for each question.
 */
#include "plarn/gui/x_scale.hpp"

#include <charconv>
#include <cmath>

#include <X11/Xlib.h>

namespace plarn::gui {
namespace {

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// A later line with an unusable value does not erase an earlier good one.
std::optional<double> parse_xft_dpi(std::string_view resources) noexcept {
    std::optional<double> found;
    while (!resources.empty()) {
        const auto eol = resources.find('\n');
        auto line = resources.substr(0, eol);
        resources = eol == std::string_view::npos ? std::string_view{} : resources.substr(eol + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
        const auto text = trim(line.substr(colon + 1));
        double v = 0.0;
        // from_chars ignores the locale, so the decimal point is a dot everywhere.
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        // The resource database keeps the last entry of a name, so a later line wins.
        if (res.ec == std::errc{} && res.ptr == text.data() + text.size() && std::isfinite(v) && v > 0.0) {
            found = v;
        }
    }
    return found;
}

std::optional<double> display_scale_factor() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    const char* resources = XResourceManagerString(display);
    // The string belongs to the connection, so it is parsed before the close.
    const auto dpi = resources != nullptr ? parse_xft_dpi(resources) : std::nullopt;
    XCloseDisplay(display);
    // A display without a usable entry counts as 1.0, while no display gives none; 192 dpi gives
    // 2.0.
    return dpi ? *dpi / 96.0 : 1.0;
}

namespace {

DisplayScaleSource& source_cell() {
    static DisplayScaleSource source;
    return source;
}

}  // namespace

void set_display_scale_source(DisplayScaleSource source) { source_cell() = std::move(source); }

std::optional<double> current_display_scale() {
    const auto& source = source_cell();
    // An empty source, such as one set from nullptr, means the real display is asked.
    return source ? source() : display_scale_factor();
}

}  // namespace plarn::gui
