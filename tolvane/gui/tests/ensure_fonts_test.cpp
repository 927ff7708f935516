// Installing the kit's fonts into a GUI context: once per context, the bytes in
// place, the fifteen families and nothing else.
#include <gtest/gtest.h>

#include <cstring>

#include <imgui.h>

#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "tolvane/gui/ensure_fonts.hpp"

namespace tolvane::gui::fonts {
namespace {

// Runs body in one pass over a 300 x 200 input and returns the pass output, so a test can step a
// context pass by pass. Whatever lasts between passes lives in ctx.
plarn::ui::PassOutput pass(plarn::ui::GuiContext& ctx, const std::function<void(plarn::ui::GuiContext&)>& body) {
    plarn::ui::RawInput in;
    in.width = 300;
    in.height = 200;
    return ctx.run(in, body);
}

TEST(EnsureFonts, OncePerContextReplacingTheEditorFaceAndShowingFromTheNextPass) {
    plarn::ui::GuiContext ctx;
    // A font set is applied first, so the later checks show ensure_fonts replacing what a context
    // holds, not adding to it.
    plarn::ui::apply_font(ctx, editor_font_bytes());
    pass(ctx, [](plarn::ui::GuiContext&) {});
    int installs = 0;
    // installs counts the calls that return true: this pass brings it to 1, and the call in the
    // second pass must leave it there.
    const auto first = pass(ctx, [&](plarn::ui::GuiContext& c) { installs += ensure_fonts(c) ? 1 : 0; });
    EXPECT_EQ(installs, 1);
    ASSERT_TRUE(first.repaint_after);  // the new set shows in the next pass
    EXPECT_EQ(first.repaint_after->count(), 0);

    std::string face;
    const auto second = pass(ctx, [&](plarn::ui::GuiContext& c) {
        installs += ensure_fonts(c) ? 1 : 0;
        // The name is copied out while the pass runs, and tells which face now backs the
        // proportional family.
        face = c.font(plarn::ui::FontFamily::Proportional, 14.0f)->ConfigData->Name;
    });
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(face, "Roboto Condensed Regular");
    EXPECT_FALSE(ctx.fonts().font_data.contains("plarn_default"));

    // A new context installs them again.
    plarn::ui::GuiContext other;
    // The same counter goes from 1 to 2, so the install is remembered per context and not once for
    // the process.
    pass(other, [&](plarn::ui::GuiContext& c) { installs += ensure_fonts(c) ? 1 : 0; });
    EXPECT_EQ(installs, 2);
}

TEST(EnsureFonts, TheFifteenFamiliesWithTheBytesInPlace) {
    const plarn::ui::FontDefinitions defs = toolkit_definitions(font_definitions());
    ASSERT_EQ(defs.font_data.size(), 5u);
    for (const FontFace& face : embedded_faces()) {
        const auto it = defs.font_data.find(face.name);
        ASSERT_NE(it, defs.font_data.end()) << face.name;
        // Addresses are compared, so equal contents in another buffer would fail.
        EXPECT_EQ(it->second.bytes.data(), face.bytes.data());  // not copied
        EXPECT_EQ(it->second.bytes.size(), face.bytes.size());
        EXPECT_EQ(it->second.scale, 1.0f);
        EXPECT_EQ(it->second.y_offset, 0.0f);
    }
    EXPECT_EQ(defs.proportional, std::vector<std::string>{"Roboto Condensed Regular"});
    EXPECT_EQ(defs.monospace, std::vector<std::string>{"Roboto Condensed Regular"});
    // Thirteen named families plus the proportional and monospace ones make the fifteen.
    EXPECT_EQ(defs.named.size(), 13u);
    EXPECT_EQ(defs.named.at("Roboto"), std::vector<std::string>{"Roboto Regular"});
    EXPECT_EQ(defs.named.at("Roboto_Condensed-Medium"), std::vector<std::string>{"Roboto Condensed Medium"});
}

TEST(EnsureFonts, NamedFamiliesResolveToTheirFaceAndUnknownOnesToNone) {
    plarn::ui::GuiContext ctx;
    pass(ctx, [](plarn::ui::GuiContext& c) { ensure_fonts(c); });
    const auto ask = [&] {
        pass(ctx, [](plarn::ui::GuiContext& c) {
            (void)c.named_font("Roboto", 14.0f);
            (void)c.named_font("Roboto Bold", 12.0f);
        });
    };
    ask();  // first asked for: baked for the next pass
    std::string regular;
    std::string bold;
    // A made-up non-null address, never dereferenced: the final null check then passes only if the
    // lookup ran and returned null. proportional starts at null for the opposite check.
    ImFont* unknown = reinterpret_cast<ImFont*>(1);
    ImFont* proportional = nullptr;
    pass(ctx, [&](plarn::ui::GuiContext& c) {
        ImFont* r = c.named_font("Roboto", 14.0f);
        ImFont* b = c.named_font("Roboto Bold", 12.0f);
        // A null font leaves the string empty, so a failed lookup shows as a name mismatch and not
        // a crash.
        if (r != nullptr) regular = r->ConfigData->Name;
        if (b != nullptr) bold = b->ConfigData->Name;
        unknown = c.named_font("Roboto Black", 14.0f);
        proportional = c.font(plarn::ui::FontFamily::Proportional, 14.0f);
        // The default family has no fallback face: a glyph Roboto lacks is missing.
        EXPECT_EQ(proportional->ConfigDataCount, 1);
    });
    EXPECT_EQ(regular, "Roboto Regular");
    EXPECT_EQ(bold, "Roboto Bold");
    EXPECT_EQ(unknown, nullptr);
    EXPECT_NE(proportional, nullptr);
}

}  // namespace
}  // namespace tolvane::gui::fonts
