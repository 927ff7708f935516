// Factory presets and the Cocoa view location through the test host, with the
// library copied into a component bundle. The copy is its own image with its own
// process-wide preset list, so this program loads nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plarn/au/tests/support/au_test_host.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plarn::au::testing;

// Both preset files set this one parameter, to 3.0 and to -4.0, so reading it back tells which
// preset was loaded.
constexpr std::uint32_t kInputGainL = 0x2D31A9;

// Builds a state holding the single parameter value, wraps it with the name and category into a
// preset file image, and writes that image in binary mode. The parent folder is made first because
// an ofstream does not create directories.
void write_preset(const fs::path& file, const std::string& name, const std::string& category, double gain,
                  int serial) {
    fs::create_directories(file.parent_path());
    plarn::PresetMeta meta;
    meta.uuid = "0000000" + std::to_string(serial) + "-0000-4000-8000-000000000001";
    meta.name = name;
    meta.category = category;
    const std::uint32_t ids[] = {kInputGainL};
    const double values[] = {gain};
    const auto state = plarn::state::serialize_state(parvolent::kPluginId, ids, values, {}, {});
    const auto bytes = plarn::preset::write_preset_file(meta, state);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string text(CFStringRef string) {
    char buffer[256];
    return string != nullptr && CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8) != 0
               ? std::string(buffer)
               : "<none>";
}

struct Fixture {
    fs::path root;
    fs::path bundle;
    ComponentLibrary lib;
    Fixture() {
        root = fs::temp_directory_path() / ("plarn-au-host-presets-" + std::to_string(getpid()));
        bundle = root / "B.component";
        // A folder left by an earlier process with the same id has to go, because copy_file throws
        // when its target exists.
        fs::remove_all(root);
        const fs::path macos = bundle / "Contents" / "MacOS";
        fs::create_directories(macos);
        fs::copy_file(PARVOLENT_AU_LIBRARY, macos / "libparvolent.so");
        const fs::path presets = bundle / "Contents" / "Resources" / "Presets";
        // One preset has no category and the other has one, which covers both forms of the listed
        // name.
        write_preset(presets / "a.tolvanepreset", "A", "", 3.0, 11);
        write_preset(presets / "b.tolvanepreset", "B", "Bass", -4.0, 12);
        // Opened last, when both preset files are in their final place beside the binary.
        lib = open_component_library((macos / "libparvolent.so").c_str());
    }
    // The loaded copy stays mapped after its file is gone.
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Both tests share the one instance, so the bundle is written and the library opened once, on
// first use.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

TEST(AuFactoryPresets, ArrayOfTheBundlePresetsAndPresentPresetLoadsOne) {
    // Taken before the host exists and compared after the inner block has closed it. A reference
    // this test forgets to release shows up as a difference too.
    const long live = platform::live_object_count();
    {
        TestHost host(fixture().lib);
        ASSERT_EQ(host.open_status(), noErr);
        UInt32 size = 0;
        // Starts at 1 so that the expected 0 proves the call wrote the flag. The size of 8 is that
        // of the one array pointer handed out, not of the presets in it.
        Boolean writable = 1;
        ASSERT_EQ(host.property_info(kAudioUnitProperty_FactoryPresets, 0, 0, &size, &writable), noErr);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(writable, 0);

        CFArrayRef presets = nullptr;
        // The size is read as the buffer's capacity and written back, so it is set again before
        // the Get.
        size = 8;
        ASSERT_EQ(host.get_property(kAudioUnitProperty_FactoryPresets, 0, 0, &presets, &size), noErr);
        ASSERT_NE(presets, nullptr);
        ASSERT_EQ(CFArrayGetCount(presets), 2);
        std::vector<std::pair<SInt32, std::string>> seen;
        for (CFIndex i = 0; i < 2; ++i) {
            const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, i));
            // The records belong to the array, so number and name are copied out before the array
            // is released.
            seen.emplace_back(preset->presetNumber, text(preset->presetName));
        }
        // Numbers count from 0 in list order. An empty category gives the bare name "A", while
        // "Bass" is put in front as "Bass/B".
        EXPECT_EQ(seen, (std::vector<std::pair<SInt32, std::string>>{{0, "A"}, {1, "Bass/B"}}));
        // Built once per instance: a second request hands out the same array.
        CFArrayRef again = nullptr;
        ASSERT_EQ(host.get_property(kAudioUnitProperty_FactoryPresets, 0, 0, &again, &size), noErr);
        EXPECT_EQ(again, presets);
        // Each Get handed out its own reference to the same array, hence two releases for one
        // object.
        CFRelease(again);
        CFRelease(presets);

        float gain = 0.0f;
        // With a null name the number alone selects the preset, and the read-back below takes the
        // name "A" from the list.
        ASSERT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{0, nullptr}), noErr);
        ASSERT_EQ(host.get_parameter(kInputGainL, gain), noErr);
        EXPECT_EQ(gain, 3.0f);
        AUPreset present{};
        ASSERT_EQ(host.get(kAudioUnitProperty_PresentPreset, 0, 0, present), noErr);
        EXPECT_EQ(present.presetNumber, 0);
        EXPECT_EQ(text(present.presetName), "A");
        CFRelease(present.presetName);

        // The number decides what is loaded, here gain -4.0, while the name given by the host
        // replaces the listed "Bass/B" in the read-back.
        ASSERT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{1, CFSTR("Named by host")}), noErr);
        ASSERT_EQ(host.get_parameter(kInputGainL, gain), noErr);
        EXPECT_EQ(gain, -4.0f);
        ASSERT_EQ(host.get(kAudioUnitProperty_PresentPreset, 0, 0, present), noErr);
        EXPECT_EQ(present.presetNumber, 1);
        EXPECT_EQ(text(present.presetName), "Named by host");
        CFRelease(present.presetName);

        // Two presets take the numbers 0 and 1, so 2 is the first number out of range.
        EXPECT_EQ(host.set(kAudioUnitProperty_PresentPreset, 0, 0, AUPreset{2, nullptr}), kAudioUnitErr_InvalidPropertyValue);
        ASSERT_EQ(host.get(kAudioUnitProperty_PresentPreset, 0, 0, present), noErr);
        EXPECT_EQ(present.presetNumber, 1) << "a refused number changes nothing";
        CFRelease(present.presetName);
    }
    EXPECT_EQ(platform::live_object_count(), live) << "Close releases the array and its names";
}

TEST(AuFactoryPresets, CocoaUiNamesTheBundleOfTheCopy) {
    TestHost host(fixture().lib);
    ASSERT_EQ(host.open_status(), noErr);
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof(info);
    ASSERT_EQ(host.get_property(kAudioUnitProperty_CocoaUI, 0, 0, &info, &size), noErr);
    ASSERT_NE(info.mCocoaAUViewBundleLocation, nullptr);
    UInt8 path[4096];
    // The 1 asks for the path resolved against its base URL, which makes it absolute and
    // comparable with the fixture's bundle path.
    ASSERT_NE(CFURLGetFileSystemRepresentation(info.mCocoaAUViewBundleLocation, 1, path, sizeof(path)), 0);
    EXPECT_EQ(fs::path(reinterpret_cast<char*>(path)), fixture().bundle);
    EXPECT_EQ(text(info.mCocoaAUViewClass[0]), "PlarnAUCocoaViewProxy_parvolent");
    // The location and the class name are separate references, and the caller releases both.
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);
}

}  // namespace
