/*
 * Checks the naming rules around presets without looking at preset contents: error texts, URIs,
 * the user folder and minted uuids. The folder rules build on each other: an override is first
 * cleaned or refused as a relative path, then placed under the presets folder in HOME, and the
 * store takes the result as its user_root.
 */
#include <gtest/gtest.h>

#include <set>

#include "plarn/utils/preset_store.hpp"
#include "plarn/utils/tests/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace presets = plarn::presets;
using plarn::PresetError;

TEST(PresetNames, ErrorTextsAndScopeLabels) {
    using K = PresetError::Kind;
    EXPECT_EQ(PresetError(K::NotFound).text(), "preset not found");
    EXPECT_EQ(PresetError(K::ReadOnly).text(), "factory / pack presets are read-only");
    EXPECT_EQ(PresetError(K::UserDirUnresolved).text(), "user preset directory could not be resolved");
    EXPECT_EQ(PresetError(K::MalformedState).text(), "preset state is malformed or from another plugin");
    EXPECT_EQ(PresetError(K::EmptyName).text(), "preset name is empty");
    EXPECT_EQ(PresetError::io(std::make_error_code(std::errc::permission_denied)).text(),
              "preset io: Permission denied");
    EXPECT_EQ(plarn::scope_label(plarn::PresetScope::Factory), "factory");
    EXPECT_EQ(plarn::scope_label(plarn::PresetScope::User), "user");
    EXPECT_EQ(plarn::scope_label(plarn::PresetScope::Pack), "pack");
}

TEST(PresetNames, UriBuildAndParse) {
    EXPECT_EQ(presets::preset_uri("Tolvane", "Parvolent", "abc"), "plarn-preset://Tolvane/Parvolent/abc");
    // Slashes and colons become dashes, and the ends are then trimmed, so " P: " ends up as "P".
    // An empty uuid still builds a URI, one that parse_preset_uri refuses.
    EXPECT_EQ(presets::preset_uri("A/B", " P: ", ""), "plarn-preset://A-B/P/");

    struct Case {
        const char* in;
        std::optional<presets::PresetUriParts> out;
    };
    // Only the first two slashes after the prefix split, so the third part keeps its own: "u/v/w".
    // An empty part refuses the whole URI, and the prefix must match exactly, case included.
    const Case cases[] = {
        {"plarn-preset://V/P/u", presets::PresetUriParts{"V", "P", "u"}},
        {"plarn-preset://V/P/u/v/w", presets::PresetUriParts{"V", "P", "u/v/w"}},
        {"plarn-preset://V/P/", std::nullopt},
        {"plarn-preset://V/P", std::nullopt},
        {"plarn-preset:///P/u", std::nullopt},
        {"plarn-preset://V//u", std::nullopt},
        {"plarn-preset://", std::nullopt},
        {"Plarn-preset://V/P/u", std::nullopt},
        {"plarn-preset:/V/P/u", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(presets::parse_preset_uri(c.in), c.out);
    }
}

TEST(PresetNames, UserDirOverride) {
    struct Case {
        const char* in;
        std::optional<fs::path> out;
    };
    // A backslash separates like a slash, and pieces that are "." or clean to nothing are dropped:
    // " a ", " b: c ", "." and "" give "a/b- c". A ".." piece, even with blanks around it, refuses
    // the whole path instead of being dropped, and so does a path with no pieces left.
    const Case cases[] = {
        {"tolvane/parvolent", fs::path("tolvane/parvolent")},
        {"/abs/x", fs::path("abs/x")},
        {" a \\ b: c /./", fs::path("a/b- c")},
        {"a/../b", std::nullopt},
        {"a/ .. /b", std::nullopt},
        {"/./", std::nullopt},
        {"", std::nullopt},
        {"?\?\?/x", fs::path("x")},
        {"...", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(presets::sanitize_preset_user_dir(c.in), c.out);
    }
}

using PresetUserRoot = plarn::testing::TempHome;

TEST_F(PresetUserRoot, FromHomeAndOverride) {
    const fs::path base = home() / "Library/Audio/Presets";
    EXPECT_EQ(presets::user_preset_root("Tolvane", "Parvolent", "tolvane/parvolent"), base / "tolvane/parvolent");
    // A refused override is not an error: the root falls back to plarn/vendor/plug-in, as it does
    // with no override.
    EXPECT_EQ(presets::user_preset_root("Tolvane", "Parvolent", "x/../y"), base / "plarn/Tolvane/Parvolent");
    EXPECT_EQ(presets::user_preset_root("Tol:vane", "Par/volent", "/./"), base / "plarn/Tol-vane/Par-volent");
    EXPECT_EQ(presets::user_preset_root("V", "P", std::nullopt), base / "plarn/V/P");
}

TEST_F(PresetUserRoot, UnsetEmptyOrRelativeHomeIsUnresolved) {
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not deduce.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        if (value == nullptr) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", value, 1);
        }
        EXPECT_EQ(presets::user_preset_root("V", "P", "v/p"), std::nullopt);
        // The store can still be built without a user folder; the failure surfaces at save.
        const plarn::PresetStore store("V", "P", 1, "v/p");
        EXPECT_FALSE(store.user_root.has_value());
        const auto saved = store.save(plarn::PresetMeta{.name = "Lead"}, {}, {});
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().text(), "user preset directory could not be resolved");
    }
}

TEST(PresetNames, MintedUuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string u = presets::mint_uuid();
        ASSERT_EQ(u.size(), 36u);
        for (std::size_t j = 0; j < u.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                ASSERT_EQ(u[j], '-') << u;
            } else {
                ASSERT_TRUE((u[j] >= '0' && u[j] <= '9') || (u[j] >= 'a' && u[j] <= 'f')) << u;
            }
        }
        // In the 8-4-4-4-12 grouping, index 14 opens the third group and holds the version digit.
        // Index 19 opens the fourth, where the top bits 10 leave 8, 9, a or b.
        ASSERT_EQ(u[14], '4') << u;
        ASSERT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
