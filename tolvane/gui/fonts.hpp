#pragma once
// The widget kit's fonts: five Roboto faces compiled into the program and the font
// families the editor draws with. This file only describes them (names, bytes,
// families); installing them as a GUI context's font set is the toolkit layer's job,
// once per context.
//
// The face bytes live in the program's read-only data for its whole life: every
// FontFace points at them, nothing copies them, so a font atlas may read them in
// place and never owns them (with Dear ImGui: ImFontConfig::FontDataOwnedByAtlas = false,
// or the atlas would free program data).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::gui::fonts {

// One TrueType face as the toolkit registers it (its default adjustments: scale 1,
// no vertical offset).
struct FontFace {
    std::string_view name;
    std::span<const unsigned char> bytes;
    std::uint32_t face_index = 0;
    float scale = 1.0f;
    float y_offset = 0.0f;
};

// The toolkit's two generic families and its families chosen by name.
enum class FamilyKind : std::uint8_t { Proportional, Monospace, Named };

struct FontFamily {
    FamilyKind kind = FamilyKind::Named;
    // Empty for the two generic families.
    std::string_view name;
    // Font names, first choice first.
    std::vector<std::string_view> fonts;
};

// A complete font set: no built-in, fallback or emoji face beyond these.
struct FontDefinitions {
    std::vector<FontFace> faces;
    std::vector<FontFamily> families;

    // [any-thread] The face registered under `font_name`, or null.
    const FontFace* face(std::string_view font_name) const noexcept;
    // [any-thread] The family of that kind (and, for Named, that name), or null.
    const FontFamily* family(FamilyKind kind, std::string_view name = {}) const noexcept;
    // [any-thread] The face a named family draws with first, or null when no family
    // of that name exists: an unknown name never falls back to another face.
    const FontFace* resolve(std::string_view family_name) const noexcept;
};

// [any-thread] The five faces in registration order: "Roboto Light", "Roboto Regular",
// "Roboto Bold", "Roboto Condensed Regular", "Roboto Condensed Medium".
std::span<const FontFace> embedded_faces() noexcept;

// [any-thread] The set the editor installs: the five faces, both generic families
// starting with "Roboto Condensed Regular", and thirteen named families of one face
// each. Allocates the lists; the face bytes are referenced, not copied.
FontDefinitions font_definitions();

// [any-thread] The Roboto Condensed Regular bytes, the base font the processor's
// editor hands to the generic editor.
std::span<const unsigned char> editor_font_bytes() noexcept;

}  // namespace tolvane::gui::fonts
