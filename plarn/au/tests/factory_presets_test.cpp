// Factory presets found next to a copy of the library in a fake bundle. Every copy
// is its own image, with its own process-wide list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plarn/au/factory_presets.hpp"
#include "plarn/au/tests/au_library.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plarn::au;
using namespace plarn::au::testing;

// The one parameter the preset files carry; reading it back shows which preset was loaded.
constexpr std::uint32_t kInputGainL = 0x2D31A9;

// Builds a bundle's folder tree under the temp directory with a copy of the library inside, and
// removes it at the end. Not copyable, because two owners would delete the same tree.
class Bundle {
public:
    explicit Bundle(const std::string& name) {
        // The process id keeps test processes running at the same time out of each other's
        // folders, and the name separates the bundles within one process.
        root_ = fs::temp_directory_path() / ("plarn-au-presets-" + std::to_string(getpid())) / name;
        fs::remove_all(root_);
        // The folders must exist first, since copy_file does not create them.
        fs::create_directories(macos());
        fs::copy_file(PARVOLENT_AU_LIBRARY, library_file());
    }
    // The loaded copy stays mapped after its file is gone.
    ~Bundle() {
        // The overload with an error code reports a failure instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::remove(root_.parent_path(), ignored);  // only once it is empty
    }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    fs::path macos() const { return root_ / "Contents" / "MacOS"; }
    fs::path resources() const { return root_ / "Contents" / "Resources" / "Presets"; }
    fs::path library_file() const { return macos() / "libparvolent.so"; }

    // Writes a preset with a single parameter value, making missing folders on the way. Passing
    // another plugin_id gives a file that belongs to a different plug-in.
    static void write(const fs::path& file, const std::string& name, const std::string& category, bool is_default,
                      double gain, std::uint64_t plugin_id = parvolent::kPluginId) {
        fs::create_directories(file.parent_path());
        plarn::PresetMeta meta;
        meta.uuid = "0000000" + std::to_string(static_cast<int>(gain) + 10) + "-0000-4000-8000-000000000001";
        meta.name = name;
        meta.category = category;
        meta.is_default = is_default;
        // Ids and values are parallel arrays: the value at an index belongs to the id at the same
        // index.
        const std::uint32_t ids[] = {kInputGainL};
        const double values[] = {gain};
        const auto state = plarn::state::serialize_state(plugin_id, ids, values, {}, {});
        const auto bytes = plarn::preset::write_preset_file(meta, state);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path root_;
};

std::vector<std::string> names(const AuCallbacks& t, void* instance) {
    std::vector<std::string> list;
    const std::uint32_t n = t.factory_preset_count(instance);
    for (std::uint32_t i = 0; i < n; ++i) {
        const char* name = t.factory_preset_name(instance, i);
        // A std::string must not be built from a null pointer, so a missing name becomes visible
        // text that fails the comparison.
        list.push_back(name != nullptr ? name : "<null>");
    }
    return list;
}

TEST(FactoryPresets, BundleResourcesDefaultFirstForeignSkipped) {
    Bundle bundle("first.component");
    Bundle::write(bundle.resources() / "b.tolvanepreset", "B", "Bass", false, 2.0);
    Bundle::write(bundle.resources() / "init.tolvanepreset", "Init", "", true, 1.0);
    Bundle::write(bundle.resources() / "sub" / "foreign.tolvanepreset", "Other", "", false, 3.0, 0x1234);
    // Only the first existing folder counts.
    Bundle::write(bundle.macos() / "Presets" / "ignored.tolvanepreset", "Ignored", "", false, 5.0);

    const Library lib = open_library(bundle.library_file().string());
    ASSERT_NE(lib.handle, nullptr);
    const AuCallbacks& t = lib.table();
    void* instance = t.create();
    // Init comes first because it is the default, although b.tolvanepreset was written earlier and
    // its name sorts before it. The category goes in front with a slash, and an empty one adds
    // nothing. The preset with id 0x1234 is left out, even though its subfolder lies under the
    // folder searched.
    EXPECT_EQ(names(t, instance), (std::vector<std::string>{"Init", "Bass/B"}));
    // With two presets the valid indices are 0 and 1, so 2 is the first past the end: it has no
    // name, and loading it returns 0 below.
    EXPECT_EQ(t.factory_preset_name(instance, 2), nullptr);

    // Index 1 is Bass/B with gain 2.0 and index 0 is Init with gain 1.0. The different gains prove
    // that the list's order and the loaded file agree.
    EXPECT_EQ(t.factory_preset_load(instance, 1), 1);
    EXPECT_EQ(t.get_param(instance, kInputGainL), 2.0);
    EXPECT_EQ(t.factory_preset_load(instance, 0), 1);
    EXPECT_EQ(t.get_param(instance, kInputGainL), 1.0);
    EXPECT_EQ(t.factory_preset_load(instance, 2), 0);
    // A file that went away since the list was built fails to load.
    fs::remove(bundle.resources() / "b.tolvanepreset");
    EXPECT_EQ(t.factory_preset_load(instance, 1), 0);
    // The failed load leaves the parameter at 1.0 from Init, so an instance keeps its sound when a
    // file is missing.
    EXPECT_EQ(t.get_param(instance, kInputGainL), 1.0);
    t.destroy(instance);
}

TEST(FactoryPresets, LibraryFolderPresetsWhenThereAreNoResources) {
    Bundle bundle("second.component");
    Bundle::write(bundle.macos() / "Presets" / "here.tolvanepreset", "Here", "", false, 5.0);
    const Library lib = open_library(bundle.library_file().string());
    ASSERT_NE(lib.handle, nullptr);
    // No instance is created: the list belongs to the loaded library, so a null instance can still
    // read it.
    EXPECT_EQ(names(lib.table(), nullptr), (std::vector<std::string>{"Here"}));
}

TEST(FactoryPresets, NoFolderNoPresets) {
    Bundle bundle("third.component");
    const Library lib = open_library(bundle.library_file().string());
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_EQ(lib.table().factory_preset_count(nullptr), 0u);
    void* instance = lib.table().create();
    // With an empty list even index 0 is out of range, and the load returns 0.
    EXPECT_EQ(lib.table().factory_preset_load(instance, 0), 0);
    lib.table().destroy(instance);
}

// The folders are created from the lowest priority to the highest. Each new one has to win over
// those already there, which proves the order and not just that each place is searched.
TEST(FactoryFolder, CandidatesInOrder) {
    const fs::path root = fs::temp_directory_path() / ("plarn-au-folder-" + std::to_string(getpid()));
    fs::remove_all(root);
    // Only a path: the library file is never created, so the search depends on the folders around
    // it alone.
    const fs::path lib = root / "Contents" / "MacOS" / "libparvolent.so";
    fs::create_directories(lib.parent_path());
    EXPECT_FALSE(factory_folder(lib).has_value());
    fs::create_directories(root / "Contents" / "MacOS" / "Presets");
    // An empty optional never equals a path, so this also checks that a folder was found.
    EXPECT_EQ(factory_folder(lib), root / "Contents" / "MacOS" / "Presets");
    fs::create_directories(root / "Contents" / "MacOS" / "Resources" / "Presets");
    EXPECT_EQ(factory_folder(lib), root / "Contents" / "MacOS" / "Resources" / "Presets");
    fs::create_directories(root / "Contents" / "Resources" / "Presets");
    EXPECT_EQ(factory_folder(lib), root / "Contents" / "Resources" / "Presets");
    fs::remove_all(root);
}

}  // namespace
