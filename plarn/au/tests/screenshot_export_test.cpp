// The screenshot export over a stand-in editor whose picture is a flat image of the
// editor's size at the scale it starts with, and which records what it saw. The PNG
// is checked by reading its chunks back from the file. Headless: DISPLAY is unset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "plarn/au/libparvolent/parvolent_au_export.hpp"
#include "plarn/au/screenshot_export.hpp"
#include "plarn/gui/editor_scale.hpp"
#include "plarn/utils/state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plarn;
using namespace plarn::au;

// The comma expression runs unsetenv while the file's globals are initialised, before a test body
// starts; the constant itself is just true and exists to carry that side effect.
const bool kNoDisplay = (unsetenv("DISPLAY"), true);

constexpr std::uint32_t kThresholdL = 0xB4E548;

// What the stand-in editor saw when it was asked for its picture.
struct Seen {
    // Atomic because the multi-threaded test reaches the factory and the picture code from several
    // threads.
    std::atomic<int> editors{0};
    std::atomic<bool> scale_changed{false};
    // The last plain threshold a render saw. It is asserted in tests that render one shot at a
    // time, so a stale value from an earlier shot counts as a wrong answer there.
    double threshold = 0.0;
    // Shared by the whole process like the rest of Seen, so a test that turns it off has to turn
    // it back on before the next one renders.
    bool give_image = true;
};
// One record for the whole run: nothing resets it between tests. Tests therefore compare editor
// counts with a value taken beforehand and clear scale_changed themselves.
Seen& seen() {
    static Seen s;
    return s;
}

// Takes the initial scale once, at construction, and compares it with the current one when asked
// for its picture. That makes an override changed during a render visible, and ties the image size
// to the scale in force when the factory ran.
struct PictureEditor final : Editor {
    std::shared_ptr<parvolent::ParvolentParams> params;
    double scale;
    // The export has to set the scale override before it calls the factory; an override set later
    // would not reach this copy and the picture would have the wrong size.
    explicit PictureEditor(std::shared_ptr<parvolent::ParvolentParams> p)
        : params(std::move(p)), scale(gui::initial_editor_scale()) {}
    EditorSize size() override { return {1521, 975}; }
    void open(NativeParentView, PluginContext) override {}
    void close() override {}
    void idle() override {}
    bool set_size(std::uint32_t, std::uint32_t) override { return false; }
    bool can_resize() override { return false; }
    bool allows_zoom() override { return true; }
    EditorSize min_size() override { return size(); }
    EditorSize max_size() override { return size(); }
    std::optional<EditorSize> size_increment() override { return std::nullopt; }
    std::optional<AspectRatio> aspect_ratio() override { return std::nullopt; }
    bool prefers_pow2() override { return false; }
    void set_scale_factor(double) override {}
    void set_uses_system_scale(bool) override {}
    void state_changed() override {}
    std::optional<EditorImage> screenshot() override {
        // A missing parameter shows up as -999.0, a value no test expects, instead of passing for
        // a default.
        seen().threshold = params->get_plain(kThresholdL).value_or(-999.0);
        // A render of another thread would change the override under this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Exact comparison is right here, as both values are reads of the same override. The flag
        // is only ever raised, so one disturbed render stays visible until the test ends.
        if (gui::initial_editor_scale() != scale) seen().scale_changed = true;
        if (!seen().give_image) return std::nullopt;
        EditorImage image;
        // The product is cut, not rounded: at scale 1.5 the width is 2281.5, giving 2281, and the
        // height 1462.5, giving 1462. The expected sizes in the scale test rest on this.
        image.width = static_cast<std::uint32_t>(static_cast<float>(scale) * 1521.0f);
        image.height = static_cast<std::uint32_t>(static_cast<float>(scale) * 975.0f);
        // Four bytes per pixel. Widening the first factor to size_t keeps the whole product out of
        // 32-bit arithmetic.
        image.rgba.assign(std::size_t{image.width} * image.height * 4, 0x40);
        return image;
    }
};

const ScreenshotEditorFactory<parvolent::Parvolent>& picture_editor() {
    static const ScreenshotEditorFactory<parvolent::Parvolent> factory =
        [](std::shared_ptr<parvolent::ParvolentParams> params) -> std::unique_ptr<Editor> {
        // Counted before the editor is built, so an unchanged count proves that an export never
        // got as far as rendering.
        ++seen().editors;
        return std::make_unique<PictureEditor>(std::move(params));
    };
    return factory;
}

// The process id keeps concurrent runs apart, and the first call empties what a former process
// with the same id may have left. Later calls return the same directory without clearing it, and
// the static's initialisation is thread-safe, so worker threads may call this too.
fs::path scratch() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("plarn-screenshot-" + std::to_string(getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Passes the path as pointer and length and, without a state, a null pointer with length 0. The
// result is the export's own code: the tests expect 0 for success, 1 for a path that is not valid
// text and 2 for a failed render or write.
std::int32_t shoot(const std::string& path, double scale, const std::vector<std::uint8_t>* state = nullptr) {
    return screenshot_export<parvolent::Parvolent>(
        state != nullptr ? state->data() : nullptr, state != nullptr ? state->size() : 0,
        reinterpret_cast<const std::uint8_t*>(path.data()), path.size(), scale, picture_editor());
}

// The defaults are values a good file does not have, so a chunk that was never found fails the
// checks instead of matching by chance.
struct PngFacts {
    bool signature = false;
    std::uint32_t width = 0, height = 0;
    int bit_depth = -1, colour_type = -1;
    bool has_phys = false;
    std::uint32_t phys_x = 0, phys_y = 0;
    int phys_unit = -1;
    bool has_end = false;
};

// PNG integers are big-endian. The bytes 00 00 05 F1 give 5 x 256 + 241 = 1521; the upper bytes
// are widened before the shift so that the top one cannot overflow an int.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Returns what was gathered up to the first problem. Checksums are not verified, so this proves
// the chunk layout and header fields, not the integrity of the data.
PngFacts read_png(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngFacts f;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return f;
    f.signature = true;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each. An empty IEND
    // is exactly 12 long, so the bound still admits it as the last chunk.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t length = be32(&b[at]);
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        // A length that runs past the end of the file stops the walk before the data is touched,
        // leaving has_end false.
        if (at + 12 + length > b.size()) break;
        const unsigned char* data = &b[at + 8];
        if (type == "IHDR") {
            f.width = be32(data);
            f.height = be32(data + 4);
            f.bit_depth = data[8];
            f.colour_type = data[9];
        } else if (type == "pHYs") {
            f.has_phys = true;
            f.phys_x = be32(data);
            f.phys_y = be32(data + 4);
            f.phys_unit = data[8];
        } else if (type == "IEND") {
            f.has_end = true;
        }
        // An IHDR with 13 data bytes moves the position by 25, from 8 to 33, where the next length
        // starts.
        at += 12 + length;
    }
    return f;
}

// Builds a well-formed state holding just the threshold. Passing another plugin id gives bytes
// that differ from an acceptable state only in their owner.
std::vector<std::uint8_t> state_with_threshold(double threshold, std::uint64_t plugin_id = parvolent::kPluginId) {
    const std::uint32_t ids[] = {kThresholdL};
    const double values[] = {threshold};
    return state::serialize_state(plugin_id, ids, values, {}, {});
}

TEST(ScreenshotExport, ScalesAndTheWrittenPng) {
    // Zero, negative, infinite and NaN scales fall back to 2, hence 3042 x 1950; the last two rows
    // show that ordinary scales are used as given.
    const struct {
        double scale;
        std::uint32_t width, height;
    } cases[] = {{0.0, 3042, 1950},
                 {-1.0, 3042, 1950},
                 {std::numeric_limits<double>::infinity(), 3042, 1950},
                 {std::numeric_limits<double>::quiet_NaN(), 3042, 1950},
                 {1.0, 1521, 975},
                 {1.5, 2281, 1462}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // The cases share one file, so an export that failed to replace the earlier picture would
        // show the old size at the 1.0 row.
        const fs::path file = scratch() / "scales.png";
        ASSERT_EQ(shoot(file.string(), c.scale), 0);
        const PngFacts png = read_png(file);
        ASSERT_TRUE(png.signature);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.colour_type, 6);
        EXPECT_TRUE(png.has_phys);
        // Unit 1 means per metre, and 5669 x 0.0254 is about 144 pixels per inch. The density is
        // expected to stay the same at every scale in the table.
        EXPECT_EQ(png.phys_x, 5669u);
        EXPECT_EQ(png.phys_y, 5669u);
        EXPECT_EQ(png.phys_unit, 1);
        EXPECT_TRUE(png.has_end);
    }
    // The override is set only for the render.
    EXPECT_EQ(gui::initial_editor_scale(), 1.0);
}

TEST(ScreenshotExport, StatesRestoredForeignOnesReportedAndRenderedAnyway) {
    const fs::path file = scratch() / "state.png";
    const std::vector<std::uint8_t> mine = state_with_threshold(-44.0);
    ASSERT_EQ(shoot(file.string(), 1.0, &mine), 0);
    EXPECT_EQ(seen().threshold, -44.0);

    // A foreign state is not fatal: the message goes to stderr, the result stays 0 and the picture
    // is still written.
    const std::vector<std::uint8_t> foreign = state_with_threshold(-12.0, 0x1234);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(shoot(file.string(), 1.0, &foreign), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "plarn: screenshot state restore failed: state envelope is invalid\n");
    // Neither -12.0 from the foreign state nor -44.0 from the previous shot may show, so this also
    // proves that parameters do not carry over between exports.
    EXPECT_EQ(seen().threshold, -30.0) << "the default state";
    EXPECT_EQ(read_png(file).width, 1521u);

    // A length of 0 reads no state; a null state with a length is no state either.
    EXPECT_EQ(screenshot_export<parvolent::Parvolent>(mine.data(), 0, reinterpret_cast<const std::uint8_t*>(file.c_str()),
                                                      file.string().size(), 1.0, picture_editor()),
              0);
    // Seeing -44.0 here would mean the bytes were read in spite of the zero length.
    EXPECT_EQ(seen().threshold, -30.0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(screenshot_export<parvolent::Parvolent>(nullptr, 99, reinterpret_cast<const std::uint8_t*>(file.c_str()),
                                                      file.string().size(), 1.0, picture_editor()),
              0);
    // Silence matters as much as the value: a null state counts as absent, not as one that failed
    // to restore.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen().threshold, -30.0);
}

TEST(ScreenshotExport, PathsMissingParentsBadTextAndParentsThatAreFiles) {
    // None of a, b and c exists yet, so success depends on the export creating the whole chain of
    // parents.
    const fs::path deep = scratch() / "a" / "b" / "c" / "deep.png";
    EXPECT_EQ(shoot(deep.string(), 1.0), 0);
    EXPECT_TRUE(fs::is_regular_file(deep));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shoot((scratch() / "\xff.png").string(), 1.0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plarn] __plarn_screenshot: invalid UTF-8 in out_path: invalid utf-8 sequence of 1 bytes from index " +
                  std::to_string(scratch().string().size() + 1) + "\n");

    // Earlier tests have built editors as well, so only the difference from this value means
    // anything.
    const int before = seen().editors;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(screenshot_export<parvolent::Parvolent>(nullptr, 0, nullptr, 12, 1.0, picture_editor()), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("invalid UTF-8 in out_path"), std::string::npos);
    EXPECT_EQ(seen().editors, before) << "nothing rendered for a path that is not one";

    const fs::path file = scratch() / "plain-file";
    std::ofstream(file) << "x";
    // The parent of this path is a regular file, so creating directories fails with ENOTDIR. The
    // path is valid text, which is why the result is 2 and not 1.
    const fs::path under = file / "shot.png";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shoot(under.string(), 1.0), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plarn screenshot] panic in render for parvolent::__plarn_runtime::__ZizUrizeWrapper: Failed to create " +
                  under.string() + ": Not a directory (os error 20)\n");
}

TEST(ScreenshotExport, AnEditorWithoutPixelsFails) {
    seen().give_image = false;
    ::testing::internal::CaptureStderr();
    const std::int32_t result = shoot((scratch() / "none.png").string(), 1.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Put back before the first check, so that the following tests get pictures whatever the
    // checks below find.
    seen().give_image = true;
    EXPECT_EQ(result, 2);
    EXPECT_EQ(err,
              "[plarn screenshot] panic in render for parvolent::__plarn_runtime::__ZizUrizeWrapper: Plugin "
              "parvolent::__plarn_runtime::__ZizUrizeWrapper returned no pixels from Editor::screenshot(); editors "
              "must provide RGBA pixels from their screenshot operation\n");
    EXPECT_FALSE(fs::exists(scratch() / "none.png"));
    EXPECT_EQ(gui::initial_editor_scale(), 1.0) << "the override is cleared after a failure too";
}

TEST(ScreenshotExport, TwoAtOnceEachKeepsItsOwnScale) {
    // The flag is sticky, so it is cleared before the threads start.
    seen().scale_changed = false;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The scales are 0.25, 0.5, 0.75 and 1.0, different for each thread, so two overlapping
    // renders would be sure to see a foreign value if the override were not held for one at a
    // time.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 3; ++i) {
                // Each thread overwrites its own file, which keeps file collisions out of a test
                // that is about the scale.
                const fs::path file = scratch() / ("thread" + std::to_string(t) + ".png");
                if (shoot(file.string(), 0.25 * (t + 1)) != 0) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(seen().scale_changed);
    EXPECT_EQ(read_png(scratch() / "thread3.png").width, 1521u);
}

TEST(Utf8Error, TextsOfTheFirstError) {
    // The index is where the faulty sequence starts. Input that ends inside a so far valid
    // sequence is "incomplete"; otherwise the count is the number of bytes that were still valid
    // together. In E2 82 'x' two bytes fit before the 'x', while in ED A0 80 the A0 may not follow
    // ED, which leaves 1.
    const struct {
        std::string bytes;
        std::optional<std::string> error;
    } cases[] = {
        {"plain/ascii.png", std::nullopt},
        {"caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x8e\xb5.png", std::nullopt},
        {"\xff.png", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
        {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf0\x9f\x8e", "incomplete utf-8 byte sequence from index 0"},
        {"\xf0\x9f\x8e.", "invalid utf-8 sequence of 3 bytes from index 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

}  // namespace
