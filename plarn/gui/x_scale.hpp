#pragma once
// Where the editor's scale comes from on X: the Xft.dpi entry of the root window's
// RESOURCE_MANAGER property, over 96. Desktops write it there when the user picks a
// scale; Xvfb has none, which reads as 1.0.
#include <functional>
#include <optional>
#include <string_view>

namespace plarn::gui {

// [any-thread] The Xft.dpi value of a resource-manager text ("name:\tvalue" lines),
// when present, finite and positive.
std::optional<double> parse_xft_dpi(std::string_view resources) noexcept;

// [main-thread] Xft.dpi / 96 of $DISPLAY (1.0 when the entry is missing), or none when
// no display can be opened. It reads through a short-lived connection of its own, the
// one place to hand a shared Display to once the windowing layer keeps one.
std::optional<double> display_scale_factor();

// Where `initial_editor_scale` and `query_backing_scale` get the display's scale: by
// default `display_scale_factor`. The windowing layer points this at the Display it
// keeps open (and tests at a fixed answer); an empty function restores the default.
// [main-thread]
using DisplayScaleSource = std::function<std::optional<double>()>;
void set_display_scale_source(DisplayScaleSource source);
std::optional<double> current_display_scale();

}  // namespace plarn::gui
