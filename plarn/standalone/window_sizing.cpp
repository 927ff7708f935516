/*
 * Keeps the window, the editor and the window manager's hints agreed on one size. The functions in
 * window are stateless arithmetic between logical units and pixels, apart from
 * layout_child_centered, which moves the child through the port. WindowSizing holds the state:
 * last_size_ is the size last settled with the editor, and comparing against it stops a resize
 * from echoing back and forth. Sizes arrive by two paths, on_resize from the window and on_frame
 * from the editor's request word and the polled content area; both refresh the limits and then
 * centre the child.
 */
#include "plarn/standalone/window_sizing.hpp"

#include <algorithm>
#include <cmath>

namespace plarn::standalone {
namespace window {
namespace {

EditorSize to_pixels(EditorSize logical, const WindowMetrics& m) noexcept {
    return {round_to_u32(logical.width * m.scale), round_to_u32(logical.height * m.scale)};
}

// Added in 64 bits and capped, because a maximum near UINT32_MAX would otherwise wrap to a tiny
// height.
std::uint32_t plus_strip(std::uint32_t height, const WindowMetrics& m) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{height} + m.strip_height, UINT32_MAX));
}

}  // namespace

std::uint32_t round_to_u32(double v) noexcept {
    // Written as a negated test so that NaN also gives 0.
    if (!(v > 0.0)) return 0;
    const double r = std::round(v);  // halves away from zero
    // Converting a double beyond the target's range is undefined, so large values and infinity are
    // caught before the cast.
    if (r >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(r);
}

EditorSize clamp_to_limits(EditorSize size, const ContentSizeLimits& limits) noexcept {
    const auto clamp = [](std::uint32_t v, std::uint32_t min, std::uint32_t max) {
        // The minimum wins over a smaller maximum: with min 400 and max 300, hi becomes 400 and
        // the result is 400 for whatever v. The floor of 1 keeps a side from reaching zero.
        const std::uint32_t lo = std::max<std::uint32_t>(min, 1);
        const std::uint32_t hi = std::max(max, lo);
        return std::min(std::max(v, lo), hi);
    };
    return {clamp(size.width, limits.min.width, limits.max.width),
            clamp(size.height, limits.min.height, limits.max.height)};
}

SizeHints resizable_hints(const ContentSizeLimits& limits, bool allows_zoom, const WindowMetrics& metrics) noexcept {
    const EditorSize min = to_pixels({std::max<std::uint32_t>(limits.min.width, 1),
                                      std::max<std::uint32_t>(limits.min.height, 1)},
                                     metrics);
    // A window manager given a maximum below the minimum may refuse both.
    const EditorSize max_px = to_pixels(limits.max, metrics);
    const EditorSize max{std::max(max_px.width, min.width), std::max(max_px.height, min.height)};
    SizeHints hints;
    hints.min = {min.width, plus_strip(min.height, metrics)};
    hints.max = {max.width, plus_strip(max.height, metrics)};
    hints.base = {0, metrics.strip_height};
    // A ratio with a zero side is unusable, so it is treated like no ratio and the increments are
    // set instead.
    if (limits.aspect && limits.aspect->width != 0 && limits.aspect->height != 0) {
        hints.aspect = limits.aspect;
    } else {
        hints.increments = EditorSize{1, 1};
    }
    hints.maximizable = allows_zoom;
    return hints;
}

SizeHints fixed_hints(EditorSize size, const WindowMetrics& metrics) noexcept {
    const EditorSize px = to_pixels(size, metrics);
    SizeHints hints;
    hints.min = {px.width, plus_strip(px.height, metrics)};
    // Equal minimum and maximum are what pin the size.
    hints.max = hints.min;
    hints.base = {0, metrics.strip_height};
    hints.maximizable = false;
    return hints;
}

EditorSize window_pixels(EditorSize logical, const WindowMetrics& metrics) noexcept {
    const EditorSize area = to_pixels(logical, metrics);
    return {area.width, plus_strip(area.height, metrics)};
}

std::pair<double, double> content_of_client(EditorSize client_pixels, const WindowMetrics& metrics) noexcept {
    // Keeps the divisions below from dividing by zero. With scale 2 and a strip of 30, a client of
    // 1200 x 830 gives 600 x 400.
    const double scale = metrics.scale > 0.0 ? metrics.scale : 1.0;
    // The sides are unsigned, so a client area shorter than the strip would wrap if subtracted
    // directly.
    const double height =
        client_pixels.height > metrics.strip_height ? static_cast<double>(client_pixels.height - metrics.strip_height) : 0.0;
    return {client_pixels.width / scale, height / scale};
}

void layout_child_centered(WindowPort& port, EditorSize child, EditorSize container) {
    const auto frame = port.child_frame();
    if (!frame) return;
    // A child of 600 in a container of 800 starts at 100; one larger than the container starts at
    // 0, so its top left corner stays visible.
    const double x = std::max(0.0, (static_cast<double>(container.width) - static_cast<double>(child.width)) * 0.5);
    const double y = std::max(0.0, (static_cast<double>(container.height) - static_cast<double>(child.height)) * 0.5);
    const ChildFrame wanted{x, y, child.width, child.height};
    if (!(*frame == wanted)) port.set_child_frame(wanted);
}

}  // namespace window

WindowSizing::WindowSizing(Editor& editor, std::shared_ptr<std::atomic<std::uint64_t>> pending_resize,
                           WindowMetrics metrics)
    : editor_(editor), pending_resize_(std::move(pending_resize)), metrics_(metrics) {
    // Resizability and zoom are asked only here and hold for the object's life; the limits are
    // read again by apply_content_size_limits.
    last_size_ = editor_.size();
    can_resize_ = editor_.can_resize();
    allows_zoom_ = editor_.allows_zoom();
    limits_.min = editor_.min_size();
    limits_.max = editor_.max_size();
    limits_.aspect = editor_.aspect_ratio();
}

void WindowSizing::setup(WindowPort& port) {
    if (can_resize_) {
        port.set_size_hints(window::resizable_hints(limits_, allows_zoom_, metrics_));
    } else {
        port.set_size_hints(window::fixed_hints(last_size_, metrics_));
    }
}

void WindowSizing::apply_content_size_limits(WindowPort* port) {
    if (!can_resize_) return;
    const ContentSizeLimits now{editor_.min_size(), editor_.max_size(), editor_.aspect_ratio()};
    // This runs each frame, so unchanged limits must not send the hints again.
    if (now == limits_) return;
    limits_ = now;
    if (port == nullptr) return;
    port->set_size_hints(window::resizable_hints(limits_, allows_zoom_, metrics_));
}

// An editor that refused its last size is centred as if it filled the area.
void WindowSizing::centre_child(WindowPort& port, EditorSize container) {
    if (!can_resize_) return;
    const EditorSize child = editor_accepted_ ? editor_.size() : container;
    if (child.width == 0 || child.height == 0) return;
    window::layout_child_centered(port, child, container);
}

EventStatus WindowSizing::on_resize(WindowPort& port, double physical_width, double physical_height, double scale) {
    EditorSize size;
    if (scale > 0.0) {
        size = {window::round_to_u32(physical_width / scale), window::round_to_u32(physical_height / scale)};
    } else {
        // Without a usable scale the pixels are taken as logical units.
        size = {window::round_to_u32(physical_width), window::round_to_u32(physical_height)};
    }
    // A resize made by this class comes back with the size already in last_size_ and ends here.
    if (size.width == 0 || size.height == 0 || size == last_size_) return EventStatus::Ignored;
    last_size_ = size;
    editor_accepted_ = editor_.set_size(size.width, size.height);
    if (editor_accepted_) {
        const EditorSize actual = editor_.size();
        // The editor may settle on another size, say 800 when given 805; the window then follows
        // it. last_size_ is set before the resize so that the resulting event counts as known.
        if (actual != size && actual.width != 0 && actual.height != 0) {
            last_size_ = actual;
            port.resize(actual);
        }
    }
    apply_content_size_limits(&port);
    centre_child(port, last_size_);
    return EventStatus::Ignored;
}

void WindowSizing::on_frame(WindowPort& port) {
    // Taking and clearing the word in one step means a request stored just afterwards waits for
    // the next frame instead of being lost. Zero stands for no request.
    const std::uint64_t pending = pending_resize_ ? pending_resize_->exchange(0) : 0;
    if (pending != 0) {
        // The reverse of pack: 0x0000032000000258 is 800 x 600.
        const EditorSize asked{static_cast<std::uint32_t>(pending >> 32), static_cast<std::uint32_t>(pending)};
        if (asked.width != 0 && asked.height != 0 && asked != last_size_) {
            port.resize(asked);
            last_size_ = asked;
            editor_accepted_ = editor_.set_size(asked.width, asked.height);
        }
    }
    const auto content = port.content_size();
    if (!content) return;
    const double w = std::round(content->first);
    const double h = std::round(content->second);
    // A window squeezed to nothing is skipped, or the clamp would raise it to the minimum and
    // resize it.
    if (!(w > 0.0) || !(h > 0.0)) return;
    const EditorSize rect{window::round_to_u32(w), window::round_to_u32(h)};
    // Must come before the clamp, which reads limits_.
    apply_content_size_limits(&port);
    const EditorSize clamped = window::clamp_to_limits(rect, limits_);
    if (clamped != rect) port.resize(clamped);
    // Separate from the test above: a window dragged to a size within the limits needs no
    // correction, but the editor still has to be told.
    if (clamped != last_size_) {
        last_size_ = clamped;
        editor_accepted_ = editor_.set_size(clamped.width, clamped.height);
    }
    // Repeated each frame so that a child that changed its own size is centred again.
    centre_child(port, clamped);
}

}  // namespace plarn::standalone
