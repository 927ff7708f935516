/*
 * Builds the editor's font set and answers lookups in it. A family holds font names rather than
 * faces, so drawing with one takes two steps: find the family, then find the face its first name
 * refers to. Searches are linear and the first match wins.
 */
#include "tolvane/gui/fonts.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tolvane::gui::fonts {
namespace {

constexpr std::string_view kCondensedRegular = "Roboto Condensed Regular";

// Family name, then the one font it holds; later rows replace earlier ones of the
// same name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNamedFamilies{{
    {"Roboto Light", "Roboto Light"},
    {"Roboto-Light", "Roboto Light"},
    {"Roboto Regular", "Roboto Regular"},
    {"Roboto", "Roboto Regular"},
    {"Roboto-Regular", "Roboto Regular"},
    {"Roboto Bold", "Roboto Bold"},
    {"Roboto-Bold", "Roboto Bold"},
    {"Roboto Condensed Regular", "Roboto Condensed Regular"},
    {"Roboto Condensed", "Roboto Condensed Regular"},
    {"Roboto_Condensed-Regular", "Roboto Condensed Regular"},
    {"Roboto-Condensed-Regular", "Roboto Condensed Regular"},
    {"Roboto Condensed Medium", "Roboto Condensed Medium"},
    {"Roboto_Condensed-Medium", "Roboto Condensed Medium"},
}};

// Finds the family or appends an empty one. The reference points into defs.families, so a later
// call that appends may invalidate it; finish with one slot before asking for the next.
FontFamily& family_slot(FontDefinitions& defs, FamilyKind kind, std::string_view name) {
    for (FontFamily& f : defs.families)
        if (f.kind == kind && f.name == name) return f;
    defs.families.push_back(FontFamily{kind, name, {}});
    return defs.families.back();
}

}  // namespace

const FontFace* FontDefinitions::face(std::string_view font_name) const noexcept {
    for (const FontFace& f : faces)
        if (f.name == font_name) return &f;
    return nullptr;
}

const FontFamily* FontDefinitions::family(FamilyKind kind, std::string_view name) const noexcept {
    for (const FontFamily& f : families)
        if (f.kind == kind && f.name == name) return &f;
    return nullptr;
}

const FontFace* FontDefinitions::resolve(std::string_view family_name) const noexcept {
    const FontFamily* f = family(FamilyKind::Named, family_name);
    // An unknown family and a family with no fonts both give null; so does a first font name that
    // matches no face.
    if (f == nullptr || f->fonts.empty()) return nullptr;
    return face(f->fonts.front());
}

FontDefinitions font_definitions() {
    FontDefinitions defs;
    const std::span<const FontFace> faces = embedded_faces();
    defs.faces.assign(faces.begin(), faces.end());
    for (const FamilyKind generic : {FamilyKind::Proportional, FamilyKind::Monospace}) {
        FontFamily& family = family_slot(defs, generic, {});
        // Makes room for one more name and fills every slot with the condensed face; the copy then
        // puts the old names back from slot 1, leaving the condensed face first. The families are
        // new here, so each list ends up with just that one name.
        std::vector<std::string_view> list(family.fonts.size() + 1, kCondensedRegular);
        std::copy(family.fonts.begin(), family.fonts.end(), list.begin() + 1);
        family.fonts = std::move(list);
    }
    // Assigning the list, rather than appending to it, is what lets a later row replace an earlier
    // one.
    for (const auto& [family_name, font_name] : kNamedFamilies)
        family_slot(defs, FamilyKind::Named, family_name).fonts = {font_name};
    return defs;
}

}  // namespace tolvane::gui::fonts
