#pragma once
// Text for the skin, set with stb_truetype from the faces the program embeds, so the
// skin's lettering is the editor's own Roboto.
#include <string_view>

#include "plugins/parvolent/gui/artwork/canvas.hpp"

namespace parvolent::artwork {

enum class Align { Left, Centre, Right };

class Font {
public:
    // One of the embedded faces by its font name ("Roboto Condensed Regular" …);
    // throws std::runtime_error for an unknown name.
    explicit Font(std::string_view font_name);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Advance width of UTF-8 `text` at `size_px` (the em size), kerning included.
    float measure(std::string_view text, float size_px) const;
    // Height of a capital letter at `size_px`, for centring a line vertically.
    float cap_height(float size_px) const;
    // Draws `text` with its baseline at y; x is its left edge, centre or right edge.
    void draw(Canvas& canvas, std::string_view text, float size_px, float x, float baseline, Align align,
              const Colour& colour) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace parvolent::artwork
