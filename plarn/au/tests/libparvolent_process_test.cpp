// The processor through the library's table, as a host drives it.
#include <dirent.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plarn/au/tests/au_library.hpp"
#include "plarn/core/buffer.hpp"
#include "plarn/core/chunked_process.hpp"
#include "plarn/plugin/plugin_instance.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plugins/parvolent/lib/tests/driver_reference.hpp"

namespace {

using namespace plarn::au;
using namespace plarn::au::testing;

constexpr std::uint32_t kThresholdL = 0xB4E548;
constexpr std::uint32_t kOversampling = 0x6F1CD6;
constexpr std::uint32_t kLookahead = 0x1D2113;
constexpr std::uint32_t kInputGainL = 0x2D31A9;

// Owns one library instance for the length of a test. The table reference is declared before the
// handle because the handle's initializer calls through it. Destruction runs at scope end, so an
// ASSERT that returns early still gives the instance back.
struct Instance {
    const AuCallbacks& t = library().table();
    void* self = t.create();
    Instance() { EXPECT_NE(self, nullptr); }
    ~Instance() { t.destroy(self); }
    // Copies the bytes into a vector before handing the library's buffer back with the length it
    // came with. The copy is what lets tests patch and reload a state after the original buffer is
    // gone.
    std::vector<std::uint8_t> save() const {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        t.save_state(self, &data, &length);
        std::vector<std::uint8_t> bytes(data, data + length);
        t.free_state(data, length);
        return bytes;
    }
    // Nothing is returned, so callers judge a load by reading a parameter back afterwards.
    void load(const std::vector<std::uint8_t>& bytes) const {
        t.load_state(self, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
};

using Reference = parvolent::testing::DriverReference;

TEST(LibparvolentProcess, ToneEqualsTheChunkedDriverBitForBit) {
    Instance au;
    au.t.reset(au.self, 512, 48000.0);
    Reference reference(48000.0);

    // Four blocks in a row on one pair of engines, so state carried from one block to the next is
    // compared as well as the first block's output.
    for (std::size_t block = 0; block < 4; ++block) {
        const HostBuffers in = tone(512, block * 512);
        // Filling with 1.0 keeps a channel the plug-in never wrote from looking like silence or
        // like a match with the zero-started expected buffer.
        HostBuffers out(2, 512, 1.0f);
        run(au.t, au.self, in, out, 512);

        HostBuffers expected(2, 512);
        reference.block(in.in(), expected.out(), 512);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            // Comparing bytes rather than floats is stricter: 0.0 and -0.0 would differ here
            // although they compare equal as numbers.
            ASSERT_EQ(std::memcmp(out.data[ch].data(), expected.data[ch].data(), 512 * sizeof(float)), 0)
                << "block " << block << " channel " << ch;
        }
        // Two silent engines would also agree bit for bit, so the match counts only if there is
        // sound.
        EXPECT_FALSE(out.silent());
    }
}

TEST(LibparvolentProcess, ParameterEventActsAtItsSample) {
    // The same block with an Input Gain event at frame 200 gives the bits of the
    // engine run as two blocks, the value set between them: the change lands at its
    // own sample, neither earlier nor later, and is not lost.
    Instance au;
    au.t.reset(au.self, 512, 48000.0);

    Reference reference(48000.0);

    constexpr std::uint32_t kAt = 200;
    for (std::size_t block = 0; block < 3; ++block) {
        const HostBuffers in = tone(512, block * 512);
        // Blocks 0, 1 and 2 get -2, 1 and 4 dB. The value changes from block to block, so each
        // event has something to do.
        const float gain_db = 3.0f * static_cast<float>(block) - 2.0f;  // within the range
        const AuParamEvent event{kAt, kInputGainL, gain_db};
        HostBuffers out(2, 512, 1.0f);
        run(au.t, au.self, in, out, 512, &event, 1);

        HostBuffers expected(2, 512);
        // Frames 0 to 199 run with the value left by the previous block. Only then is the
        // parameter set, so the reference switches exactly between frames 199 and 200.
        reference.block(in.in(), expected.out(), kAt);
        reference.instance.params->set_plain(kInputGainL, static_cast<double>(gain_db));
        // The reference takes arrays of channel pointers and no start offset, so all four inputs
        // and both outputs are moved on by 200 frames by hand.
        const float* const rest_in[4] = {in.data[0].data() + kAt, in.data[1].data() + kAt, in.data[2].data() + kAt,
                                         in.data[3].data() + kAt};
        float* const rest_out[2] = {expected.data[0].data() + kAt, expected.data[1].data() + kAt};
        // The remaining 512 - 200 = 312 frames complete the same expected buffers, which can then
        // be compared as one block.
        reference.block(rest_in, rest_out, 512 - kAt);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(std::memcmp(out.data[ch].data(), expected.data[ch].data(), 512 * sizeof(float)), 0)
                << "block " << block << " channel " << ch;
        }
        // Exact equality is sound here because widening a float to double loses nothing.
        EXPECT_EQ(au.t.get_param(au.self, kInputGainL), static_cast<double>(gain_db));
    }
}

TEST(LibparvolentProcess, SilentUntilResetAndForBlocksPastTheMaximum) {
    Instance au;
    // Loading before the first reset leaves a state pending, so the silent block below also covers
    // an unprepared instance with something queued.
    const auto saved = au.save();
    au.load(saved);
    {
        const HostBuffers in = tone(256);
        // The 1.0 fill means silence has to be written by the call; an early return that left the
        // output alone would fail.
        HostBuffers out(2, 256, 1.0f);
        run(au.t, au.self, in, out, 256);
        EXPECT_TRUE(out.silent());
    }
    // The reset asks for 256 frames, yet the next block of 1024 must sound, because an instance
    // prepares for no fewer than 1024.
    au.t.reset(au.self, 256, 48000.0);
    {
        const HostBuffers in = tone(1024);
        HostBuffers out(2, 1024, 1.0f);
        run(au.t, au.self, in, out, 1024);
        EXPECT_FALSE(out.silent());
    }
    // 2000 frames exceed the prepared 1024. The whole block must come out silent, not just the
    // part past the limit.
    const HostBuffers in = tone(2000);
    HostBuffers out(2, 2000, 1.0f);
    run(au.t, au.self, in, out, 2000);
    EXPECT_TRUE(out.silent());
}

TEST(LibparvolentProcess, ControlRegisterIsGivenBack) {
    Instance au;
    au.t.reset(au.self, 512, 48000.0);
    // The register belongs to the thread, so it is kept here and put back at the end; otherwise
    // later tests would run with this rounding mode.
    const unsigned saved = _mm_getcsr();
    // Round-towards-zero, an unusual mode a host might run with.
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    // Read back after the change, so the check compares with the host's unusual mode and not with
    // the default one. A plug-in that merely restored defaults would fail.
    const unsigned before = _mm_getcsr();
    const HostBuffers in = tone(512);
    HostBuffers out(2, 512);
    run(au.t, au.self, in, out, 512);
    // EXPECT lets the test go on after a mismatch, so the restoring line below runs either way.
    EXPECT_EQ(_mm_getcsr(), before);
    _mm_setcsr(saved);
}

TEST(LibparvolentProcess, FormatValueTexts) {
    Instance au;
    char buffer[128];
    // The result counts characters without the terminator: "-30.0 dB" has 8.
    EXPECT_EQ(au.t.format_value(au.self, kThresholdL, -30.0, buffer, 128), 8u);
    EXPECT_STREQ(buffer, "-30.0 dB");
    // A stepped parameter is shown by the text of its step, so plain value 3 gives "8x" and a
    // length of 2.
    EXPECT_EQ(au.t.format_value(au.self, kOversampling, 3.0, buffer, 128), 2u);
    EXPECT_STREQ(buffer, "8x");
    // The fill makes a written terminator visible. With a capacity of 1 there is room for nothing
    // else, so the length is 0 and the text is empty.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(au.t.format_value(au.self, kThresholdL, -30.0, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], '\0');
    // A null buffer and an unknown id both report length 0.
    EXPECT_EQ(au.t.format_value(au.self, kThresholdL, -30.0, nullptr, 128), 0u);
    EXPECT_EQ(au.t.format_value(au.self, 0x123456, 0.0, buffer, 128), 0u);
    // 7.0 is a marker: the call returns 0 and must leave the output untouched.
    double parsed = 7.0;
    EXPECT_EQ(au.t.parse_value(au.self, kThresholdL, "-20 dB", &parsed), 0);
    EXPECT_EQ(parsed, 7.0);
}

TEST(LibparvolentProcess, StateSavesAndLoads) {
    Instance au;
    au.t.set_param(au.self, kInputGainL, 3.0);
    const std::vector<std::uint8_t> saved = au.save();
    // This one is an ASSERT because the byte positions patched below, up to 1604, rely on this
    // exact layout.
    ASSERT_EQ(saved.size(), 1620u);
    // A saved state carries no custom bytes: the published snapshot is empty.
    const auto outcome = plarn::state::parse_state(saved, parvolent::kPluginId);
    const auto* accepted = plarn::state::accepted_state(outcome);
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(accepted->custom_state.has_value());

    // Moving the value away from the saved 3.0 first means only a load that really took effect can
    // bring it back.
    au.t.set_param(au.self, kInputGainL, -4.0);
    au.load(saved);
    EXPECT_EQ(au.t.get_param(au.self, kInputGainL), 3.0);

    // One blob that must be refused, with the exact error output expected for it. An empty line
    // means it is refused quietly.
    struct Rejected {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* line;
    };
    // Works on a copy, so the good state stays usable for the later loads. An index past the end
    // returns the copy unchanged.
    const auto patched = [&saved](std::size_t index, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = saved;
        if (index < bytes.size()) bytes.at(index) = value;
        return bytes;
    };
    // Flipping a bit changes the byte whatever it holds, which a fixed value could not promise.
    const std::vector<std::uint8_t> foreign = patched(8, static_cast<std::uint8_t>(saved.at(8) ^ 0x01));
    // The patched 2 is the number the expected message reports as the envelope version.
    const std::vector<std::uint8_t> version2 = patched(4, 2);
    // The custom-state length runs past the end.
    const std::vector<std::uint8_t> corrupt = patched(1604, 0xFF);
    const Rejected cases[] = {
        {"foreign", foreign, ""},
        {"version 2", version2,
         "plarn: state blob carries envelope version 2; this build reads version 1 - load failed\n"},
        {"corrupt", corrupt, "plarn: state blob is a corrupt plarn envelope - load failed\n"},
        {"not an envelope", {0, 1, 2, 3}, ""},
    };
    // The blobs derive from a state holding 3.0, so -4.0 surviving shows that no part of a refused
    // one was applied.
    au.t.set_param(au.self, kInputGainL, -4.0);
    for (const Rejected& c : cases) {
        ::testing::internal::CaptureStderr();
        // The message has to appear during the load call itself, since no block is processed
        // inside the capture.
        au.load(c.bytes);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(au.t.get_param(au.self, kInputGainL), -4.0) << c.what;
    }
    // Null data with a length, and data with length zero, are both ignored.
    au.t.load_state(au.self, nullptr, 100);
    au.t.load_state(au.self, saved.data(), 0);
    EXPECT_EQ(au.t.get_param(au.self, kInputGainL), -4.0);

    // Two loads before a block: the second's values stand.
    au.t.set_param(au.self, kInputGainL, 7.0);
    const std::vector<std::uint8_t> second = au.save();
    au.load(saved);
    au.load(second);
    EXPECT_EQ(au.t.get_param(au.self, kInputGainL), 7.0);
    // Values must hold after the audio side has run too: a leftover of the first load would turn
    // 7.0 back into 3.0 during this block.
    au.t.reset(au.self, 512, 48000.0);
    const HostBuffers in = tone(512);
    HostBuffers out(2, 512);
    run(au.t, au.self, in, out, 512);
    EXPECT_EQ(au.t.get_param(au.self, kInputGainL), 7.0);

    // Null outputs of save_state are left alone.
    std::uint32_t length = 99;
    // Starting from 99 shows that the length is set to zero even when there is nowhere to put the
    // data.
    au.t.save_state(au.self, nullptr, &length);
    EXPECT_EQ(length, 0u);
    au.t.free_state(nullptr, 0);
}

TEST(LibparvolentProcess, LatencyFollowsTheLookahead) {
    Instance au;
    EXPECT_EQ(au.t.latency(au.self), 0u);
    au.t.set_param(au.self, kLookahead, 6.0);  // "20 ms"
    // The reset follows the change, so the latency is read once the engine has been prepared with
    // the new lookahead.
    au.t.reset(au.self, 512, 48000.0);
    // 20 ms at 48000 Hz is 0.020 * 48000 = 960 frames.
    EXPECT_EQ(au.t.latency(au.self), 960u);
    EXPECT_EQ(au.t.tail(au.self), 0u);
    EXPECT_EQ(au.t.latency(nullptr), 0u);
}

// Counts this process's threads by name: /proc/self/task has one directory per thread, and its
// comm file holds the name. Linux keeps at most 15 characters of it, so the name passed in must be
// no longer than that to match.
std::size_t threads_named(const std::string& name) {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The read then fails, the line stays
        // empty and the thread is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(dir);
    return count;
}

TEST(LibparvolentProcess, NotifierThreadLivesFromCreateToDestroy) {
    // Counted relative to a starting figure, so instances alive elsewhere in the process do not
    // disturb the test.
    const std::size_t before = threads_named("plarn-au-param-");
    {
        Instance au;
        EXPECT_EQ(threads_named("plarn-au-param-"), before + 1);
    }
    // Counted straight after destruction with no waiting, so it holds only if the thread has ended
    // by the time destroy returns.
    EXPECT_EQ(threads_named("plarn-au-param-"), before);
}

TEST(LibparvolentProcess, RenderModeAndMigration) {
    Instance au;
    // With no migration keys, even index 0 is out of range and gives null, and a migration returns
    // 0 for an unknown name as for a null one.
    EXPECT_EQ(au.t.migrate_key_count(au.self), 0u);
    EXPECT_EQ(au.t.migrate_key(au.self, 0), nullptr);
    const std::uint8_t bytes[] = {1};
    EXPECT_EQ(au.t.migrate_state(au.self, "old", bytes, 1), 0);
    EXPECT_EQ(au.t.migrate_state(au.self, nullptr, bytes, 1), 0);
    // Set before the reset, so the engine is prepared with the mode already chosen and must still
    // produce sound.
    au.t.set_render_mode(au.self, 2);
    au.t.reset(au.self, 256, 44100.0);
    const HostBuffers in = tone(256);
    HostBuffers out(2, 256);
    run(au.t, au.self, in, out, 256);
    EXPECT_FALSE(out.silent());
    EXPECT_EQ(au.t.gui_has_editor(au.self), 1);
}

}  // namespace
