#pragma once
// The pot's dynamic layer: mask A's colours shaped by mask B turned to the pot's
// angle, rebuilt on the CPU when the angle moved by more than 0.005 rad and uploaded
// into the pot's one texture in place. The last column and row of the layer stay
// transparent, since bilinear sampling there would read past mask B.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::gui {

// 8-bit RGBA, rows top to bottom; straight alpha for decoded images, premultiplied
// for a built layer.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

inline constexpr float kMaskedLayerAngleTolerance = 0.005f;

// [any-thread] Whether the layer for `angle` must be rebuilt: nothing built yet, or
// the angle moved by more than 0.005 rad (a NaN angle always rebuilds).
bool masked_layer_stale(std::optional<float> built_angle, float angle) noexcept;

// [any-thread] The layer texture's name: "tolvane:pot_dyn_l6_{id}" with the id in decimal.
std::string masked_layer_name(std::uint32_t param_id);

// Mask B reduced to what the layer samples: one intensity per texel, its grey level
// when every texel is opaque (alpha >= 250), else its alpha. Masks never change, so
// this is worked out once per mask, not once per rebuild.
struct MaskIntensity {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> values;
};

// [any-thread] Mask B's intensities; empty for an image whose pixel count does not
// match its size.
MaskIntensity mask_intensity(const RgbaImage& mask_b);

// How a built layer's pixels are written: premultiplied for a painter that takes
// them as they are, straight for a texture upload that premultiplies on its way
// (the GUI context's textures). Both carry mask A's colour at the computed alpha.
enum class LayerForm : std::uint8_t { Premultiplied, Straight };

// [any-thread] Builds the layer into `out` (mask A's size, reusing out's memory). A
// mask A whose pixel count does not match its size gives an empty layer; a mask B
// smaller than 2 x 2 or malformed a transparent one.
void build_masked_layer(const RgbaImage& mask_a, const MaskIntensity& mask_b, float angle, RgbaImage& out,
                        LayerForm form = LayerForm::Premultiplied);
// [any-thread] The same, reducing mask B first.
void build_masked_layer(const RgbaImage& mask_a, const RgbaImage& mask_b, float angle, RgbaImage& out);

}  // namespace tolvane::gui
