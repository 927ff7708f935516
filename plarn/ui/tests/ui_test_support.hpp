/*
 * Gives editor tests their bodies, pixel reads and font bytes. A test wraps a lambda in FnBody, or
 * lets body_of put it in a shared EditorBody, and compares pixels of the rendered EditorImage with
 * expected colours such as kPanel.
 */
#pragma once
// Shared by the editor-layer tests: a fixed body, pixel access and the test font.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <imgui.h>

#include "plarn/core/editor.hpp"
#include "plarn/ui/editor_ui.hpp"

namespace plarn::ui::test {

using Rgba = std::array<std::uint8_t, 4>;

// Rows follow each other without padding, four bytes a pixel: in an image 300 wide, (5, 2) starts
// at byte (2 * 300 + 5) * 4 = 2420. The caller keeps x and y inside the image.
inline Rgba pixel(const EditorImage& img, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * img.width + x) * 4;
    return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

// The panel fill of default_theme, opaque; the two must change together.
constexpr Rgba kPanel{31, 31, 36, 255};

// A body made of a function.
class FnBody final : public EditorUi {
public:
    explicit FnBody(std::function<void(GuiContext&, const PluginContext&)> fn) : fn_(std::move(fn)) {}
    void ui(GuiContext& ctx, const PluginContext& plugin) override { fn_(ctx, plugin); }

private:
    std::function<void(GuiContext&, const PluginContext&)> fn_;
};

inline std::shared_ptr<EditorBody> body_of(std::function<void(GuiContext&, const PluginContext&)> fn) {
    return std::make_shared<EditorBody>(std::make_unique<FnBody>(std::move(fn)));
}

inline std::shared_ptr<EditorBody> empty_body() {
    return body_of([](GuiContext&, const PluginContext&) {});
}

// DejaVu Sans from fonts-dejavu-core; empty when it is missing.
inline const std::vector<std::uint8_t>& test_font() {
    // Read once, on the first call; later calls return the same bytes.
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

}  // namespace plarn::ui::test
