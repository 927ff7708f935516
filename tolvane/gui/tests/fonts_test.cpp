// The embedded Roboto faces and the font families the editor installs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tolvane/gui/fonts.hpp"

namespace {

using namespace tolvane::gui::fonts;

// Reads four bytes as a big-endian number. The top three are widened before the shift, since a
// byte of 0x80 or more shifted by 24 would not fit a signed int. The caller must keep at + 3
// inside the span.
std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// unitsPerEm from the face's 'head' table, 0 when there is none.
std::uint16_t units_per_em(std::span<const unsigned char> ttf) {
    // The table count sits at byte 4, after the four-byte version tag.
    const std::uint16_t tables = be16(ttf, 4);
    for (std::uint16_t i = 0; i < tables; ++i) {
        // Table records of 16 bytes follow a 12-byte header, so record 2 starts at 12 + 32 = 44.
        const std::size_t record = 12 + 16 * std::size_t{i};
        // Bytes 8 to 11 of a record give the table's offset from the start of the file, and
        // unitsPerEm lies 18 bytes into 'head'.
        if (be32(ttf, record) == 0x68656164u) return be16(ttf, be32(ttf, record + 8) + 18);  // 'head'
    }
    return 0;
}

TEST(Fonts, FiveSingleFaceTrueTypeFilesWith2048UnitsPerEm) {
    const auto faces = embedded_faces();
    ASSERT_EQ(faces.size(), 5u);
    const char* names[] = {"Roboto Light", "Roboto Regular", "Roboto Bold", "Roboto Condensed Regular",
                           "Roboto Condensed Medium"};
    for (std::size_t i = 0; i < faces.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(faces[i].name, names[i]);
        // Asserted before the bytes are read, so the header reads below stay in range.
        ASSERT_GT(faces[i].bytes.size(), 100000u);
        EXPECT_EQ(be32(faces[i].bytes, 0), 0x00010000u);  // a TrueType face, not a collection
        EXPECT_EQ(faces[i].face_index, 0u);
        EXPECT_EQ(faces[i].scale, 1.0f);
        EXPECT_EQ(faces[i].y_offset, 0.0f);
        EXPECT_EQ(units_per_em(faces[i].bytes), 2048);
        // Each face is compared with those before it, ten pairs for five faces, so two names
        // cannot share one array.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(faces[i].bytes.data(), faces[j].bytes.data());
    }
}

TEST(Fonts, DefinitionsHoldExactlyTheFifteenFamilies) {
    const FontDefinitions defs = font_definitions();
    ASSERT_EQ(defs.faces.size(), 5u);
    EXPECT_EQ(defs.families.size(), 15u);
    for (const FamilyKind generic : {FamilyKind::Proportional, FamilyKind::Monospace}) {
        const FontFamily* f = defs.family(generic);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->fonts, (std::vector<std::string_view>{"Roboto Condensed Regular"}));
    }
    // Family on the left, face on the right. These 13 rows and the two generic families account
    // for the 15 counted above, so a new family needs a row here and a new count.
    const std::pair<const char*, const char*> named[] = {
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
    };
    for (const auto& [family, font] : named) {
        SCOPED_TRACE(family);
        const FontFamily* f = defs.family(FamilyKind::Named, family);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->fonts.size(), 1u);
        // resolve goes from a family name to its face, so "Roboto" must give the face named
        // "Roboto Regular".
        const FontFace* face = defs.resolve(family);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->name, font);
    }
    // Names outside the table resolve to nothing, with no fallback face.
    for (const char* unknown : {"Roboto Black", "roboto", "Roboto Condensed Light", "DejaVu Sans", ""})
        EXPECT_EQ(defs.resolve(unknown), nullptr) << unknown;
    EXPECT_EQ(defs.face("Roboto Thin"), nullptr);
}

TEST(Fonts, BytesAreUsedInPlace) {
    const FontDefinitions a = font_definitions();
    const FontDefinitions b = font_definitions();
    const auto faces = embedded_faces();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(a.faces[i].bytes.data(), faces[i].bytes.data());
        // Two separate calls must point at the same arrays, so building the definitions again
        // makes no second copy of the fonts.
        EXPECT_EQ(b.faces[i].bytes.data(), faces[i].bytes.data());
        EXPECT_EQ(a.faces[i].bytes.size(), faces[i].bytes.size());
    }
    const FontFace* condensed = a.face("Roboto Condensed Regular");
    ASSERT_NE(condensed, nullptr);
    // The editor's own font is the condensed regular face itself, not another embedded copy.
    EXPECT_EQ(editor_font_bytes().data(), condensed->bytes.data());
    EXPECT_EQ(editor_font_bytes().size(), condensed->bytes.size());
}

}  // namespace
