#pragma once
// The editor font.
#include <cstdint>
#include <span>

namespace plarn::ui {

class GuiContext;

// [main-thread] Makes `bytes` (a TrueType file, not copied: it must outlive the
// context) the only face of both families, under the name "plarn_default" with scale
// 1 and no offset. Bodies that want more faces add them in front themselves.
void apply_font(GuiContext& ctx, std::span<const std::uint8_t> bytes);

}  // namespace plarn::ui
