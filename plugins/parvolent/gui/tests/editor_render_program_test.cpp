// parvolent_editor_render as a developer runs it: exit codes, the PNG it writes and
// the log lines of the host side.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"
#include "tolvane/gui/textures.hpp"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be sized reads as empty, so a run that wrote no log yields an
// empty string, not an error.
std::vector<unsigned char> read_all(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    std::vector<unsigned char> bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The status is -1 unless the program exited by itself, so a crash cannot pass for one of the
// expected exit codes.
struct Outcome {
    int status = -1;
    std::string log;
};

class RenderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("parvolent_render_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        unsetenv("DISPLAY");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program through the shell, which is why scripts with semicolons are put in single
    // quotes. Paths are inserted unquoted, so the temporary directory must not contain spaces.
    Outcome run(const std::string& args) {
        const fs::path log = dir_ / "log.txt";
        // Without this, a run that fails before logging would return the previous run's lines.
        fs::remove(log);
        const std::string cmd = std::string(PARVOLENT_EDITOR_RENDER_PROGRAM) + " --log " + log.string() + " " + args +
                                " 2>/dev/null";
        const int raw = std::system(cmd.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const auto text = read_all(log);
        r.log.assign(text.begin(), text.end());
        return r;
    }
    fs::path dir_;
};

// Each entry is wrong in one way: an unknown option, a value out of range or malformed, an
// unreadable state, or an option without its value. There is no skip, so status 2 is expected even
// where no GL context can be made.
TEST_F(RenderProgram, BadArgumentsAndStatesExitWith2) {
    const fs::path bad_state = dir_ / "bad.state";
    std::ofstream(bad_state) << "not an envelope";
    const std::vector<std::string> cases{"--bogus", "--scale 0", "--zoom -3", "--collapsed 2", "--size 100", "--meter 5", "--script 'jump 3'",
          "--script 'frame x'", "--state " + bad_state.string(), "--state " + (dir_ / "missing").string(), "--out"};
    for (const std::string& args : cases) {
        EXPECT_EQ(run(args).status, 2) << args;
    }
}

TEST_F(RenderProgram, WritesTheLastFrameAndLogsTheZoom) {
    const fs::path out = dir_ / "editor.png";
    Outcome r = run("--out " + out.string() + " --scale 1.5 --collapsed 1");
    // Status 1 stands for a missing GL context. The later runs assert 0 outright, since this one
    // has shown that a context is available.
    if (r.status == 1) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "zoom 0 collapsed 1\n");
    const std::vector<unsigned char> png = read_all(out);
    const auto image = tolvane::gui::textures::load_image(png);
    EXPECT_EQ(image.width, 2281u);   // trunc(1.5 x 1521)
    EXPECT_EQ(image.height, 1012u);  // trunc(1.5 x 675)

    // A host resize after the first frames moves the zoom; one the editor refuses
    // changes nothing.
    r = run("--out " + out.string() + " --script 'frame 2; size 1600 1026; frame 2; size 0 5; frame'");
    ASSERT_EQ(r.status, 0);
    // 1600 / 1521 = 1.052, stored as 105 %. The refused size with zero width leaves that value
    // alone.
    EXPECT_EQ(r.log, "zoom 105 collapsed 0\n");
    // The first frame of a context only records the width.
    r = run("--out " + out.string() + " --size 1600x1026 --script 'frame 4'");
    EXPECT_EQ(r.log, "zoom 0 collapsed 0\n");
}

TEST_F(RenderProgram, StatesAndFieldsApplyBeforeTheEditorIsBuilt) {
    const auto id = parvolent::identity().plugin_id();
    const std::uint32_t ids[] = {0x324CC8};  // Master Tuning
    const double values[] = {442.0};
    const auto bytes = plarn::state::serialize_state(id, ids, values, {}, {});
    const fs::path state = dir_ / "good.state";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // program starts.
    std::ofstream(state, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    const fs::path out = dir_ / "z.png";
    // Both meter options name the same id, once in hex and once in decimal (0x01000050 =
    // 16777296), so both spellings are parsed. NaN and a negative reading must still let the
    // frames finish.
    const Outcome r = run("--out " + out.string() + " --state " + state.string() +
                      " --zoom 50 --mono 1 --meter 0x01000050=nan --meter 16777296=-3 --script 'move 10.5 20; down; up; wheel 1; shift 1; set 0x324CC8 0.5; frame 2'");
    if (r.status == 1) GTEST_SKIP() << "no off-screen GL context";
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.log, "zoom 50 collapsed 0\n");
    const std::vector<unsigned char> png = read_all(out);
    const auto image = tolvane::gui::textures::load_image(png);
    // Half of 1521 x 975 rounded up. At scale 1 the image has the editor's own size, so nothing is
    // truncated here.
    EXPECT_EQ(image.width, 761u);
    EXPECT_EQ(image.height, 488u);

    // A preset file's embedded state is read as the standalone reads it.
    plarn::PresetMeta meta;
    meta.name = "x";
    const auto preset = plarn::preset::write_preset_file(meta, bytes);
    const fs::path preset_path = dir_ / "p.tolvanepreset";
    std::ofstream(preset_path, std::ios::binary).write(reinterpret_cast<const char*>(preset.data()),
                                                       static_cast<std::streamsize>(preset.size()));
    // The same state bytes wrapped in a preset must load through the same option; only the exit
    // status is checked.
    EXPECT_EQ(run("--out " + out.string() + " --state " + preset_path.string()).status, 0);
}

}  // namespace
