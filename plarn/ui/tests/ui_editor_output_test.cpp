// What leaves a generic editor besides its window: opened links and screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <imgui.h>

#include "plarn/gui/x_scale.hpp"
#include "plarn/ui/open_url.hpp"
#include "plarn/ui/screenshot.hpp"
#include "plarn/ui/tests/editor_fakes.hpp"

namespace plarn::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Follows what an editor sends out, from the string filter for links up to a real child process,
// and from a finished screenshot down to its pixels. In the link test a body asks for a URL during
// a tick, the program named in the environment runs, and a shell script leaves its arguments in a
// file that the test polls. The screenshot test renders one body twice, through the editor and
// through a direct off-screen call, and compares the bytes. The fixture pins the display scale to
// 1.0, so sizes do not depend on the machine, and clears that source again afterwards.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override { gui::set_display_scale_source([] { return std::optional<double>(1.0); }); }
    void TearDown() override { gui::set_display_scale_source({}); }
};

TEST(Links, TrimmingAndSchemes) {
    // An empty optional means the link is refused; otherwise it holds the exact text handed on.
    struct Case {
        const char* url;
        std::optional<std::string> opened;
    };
    // Trimming comes before the scheme test, so leading white space is harmless but a leading x is
    // not. The scheme must be lower case with both slashes, and nothing needs to follow them. In
    // the escaped strings the h after a hex escape ends it; a letter from a to f there would be
    // read as part of the number.
    const std::vector<Case> cases = {
        {"https://example.com/a", "https://example.com/a"},
        {"  \t https://example.com/a \n ", "https://example.com/a"},
        {"\xC2\xA0\xE3\x80\x80http://example.com\xE2\x80\xA8", "http://example.com"},  // NBSP, ideographic space, LS
        {"http://", "http://"},
        {"https://", "https://"},
        {"HTTPS://example.com", std::nullopt},
        {"Http://example.com", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"http:/", std::nullopt},
        {"https:/", std::nullopt},
        {"https:", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"x https://example.com", std::nullopt},
        {"https://example.com/a b", "https://example.com/a b"},  // inner space stays: one argument
        {"\xFFhttps://example.com", std::nullopt},  // a broken byte is no white space
    };
    for (const Case& c : cases) EXPECT_EQ(openable_link(c.url), c.opened) << c.url;
}

// A link program that writes its argument count and first argument to a file.
struct FakeOpener {
    FakeOpener() {
        // The process id keeps test programs that run side by side apart. Two openers alive in one
        // process would share the directory, and the first destroyed would remove it for both.
        dir = fs::temp_directory_path() / ("plarn_links_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        program = dir / "opener";
        out = dir / "args";
        std::ofstream s(program);
        // The shell's printf reuses its format for each argument, giving one line for the count
        // and one for the link. Writing to a temporary name and renaming it means a poll that
        // finds the file finds it whole.
        s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp' && mv '" << out.string()
          << ".tmp' '" << out.string() << "'\n";
        // Flushes the script and gives up the write handle; Linux refuses to execute a file that
        // is still open for writing.
        s.close();
        fs::permissions(program, fs::perms::owner_all);
    }
    ~FakeOpener() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::optional<std::string> wait_for_args() const {
        // The program runs on its own time, so this polls: 500 rounds of 10 ms, about 5 seconds,
        // before giving up with an empty result.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(out)) {
                std::ifstream in(out);
                std::stringstream ss;
                ss << in.rdbuf();
                return ss.str();
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    fs::path dir, program, out;
};

TEST_F(OutputTest, ALinkTheBodyOpensRunsTheProgramWithOneArgument) {
    // Declared before the rig so that it is destroyed after it: the script's directory outlives
    // the editor.
    FakeOpener opener;
    test::Rig rig;
    auto env = rig.environment();
    env.link_program = opener.program.string();
    // Replaces the rig's editor before opening, so the window starts with the changed environment.
    // The new body still reports to rig.body, which is why a callback set there later is run.
    rig.editor.emplace(
        UiEditor<test::FakeParams>(rig.params, 300, 200, std::make_unique<test::CountingBody>(rig.body))
            .with_environment(env));
    rig.open();
    // Both links are requested in one pass. The first has a refused scheme; the second loses its
    // outer spaces but keeps the inner one and the shell characters.
    rig.body->on_pass = [](GuiContext& ctx) {
        ctx.open_url("ftp://not.this/");
        ctx.open_url("  https://example.com/a b;$(touch x)  ");
    };
    rig.tick();
    const auto args = opener.wait_for_args();
    ASSERT_TRUE(args.has_value());
    // The leading 1 shows the link arrived as a single argument, and the intact dollar sign shows
    // that no shell expanded it on the way.
    EXPECT_EQ(*args, "1\nhttps://example.com/a b;$(touch x)\n");
    EXPECT_FALSE(fs::exists(opener.dir / "x"));
}

TEST_F(OutputTest, AProgramThatCannotStartIsIgnored) {
    // True although the program does not exist: the result cannot be used to learn whether the
    // program ran.
    EXPECT_TRUE(start_link_thread("/nonexistent/plarn-opener", "https://example.com"));
    open_url_thread("/nonexistent/plarn-opener", "https://example.com");
    test::Rig rig;  // its link program does not exist
    rig.open();
    rig.body->on_pass = [](GuiContext& ctx) { ctx.open_url("https://example.com"); };
    rig.tick(3);
    EXPECT_GE(rig.body->passes, 1);
}

// ---- screenshots ----------------------------------------------------------------------

void draw_test_body(GuiContext&) {
    ImGui::SetCursorPos(ImVec2(12, 10));
    ImGui::Text("Threshold  -18.0 dB");
    ImGui::SetCursorPos(ImVec2(12, 36));
    ImGui::Button("Stereo Link", ImVec2(120, 28));
    ImGui::SetCursorPos(ImVec2(12, 74));
    // ImGui keeps no slider value of its own, so the variable must outlive the pass. Being static,
    // it is also the same for both renders that are compared.
    static float v = 0.4f;
    ImGui::SetNextItemWidth(180);
    ImGui::SliderFloat("Ratio", &v, 0.0f, 1.0f);
    // Draw list coordinates are absolute, while the cursor positions above are relative to the
    // window.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(ImVec2(250, 60), 30, IM_COL32(77, 153, 242, 255));
    dl->AddCircle(ImVec2(250, 60), 36, IM_COL32(230, 230, 235, 255), 0, 2.0f);
}

void dump(const EditorImage& img, const std::string& name) {
    const char* dir = std::getenv("PLARN_UI_SHOT_DIR");
    if (dir == nullptr) return;
    // Raw pixels carry no header, so the size goes into the name, as in default_2x_640x240.rgba.
    std::ofstream out(std::string(dir) + "/" + name + "_" + std::to_string(img.width) + "x" +
                          std::to_string(img.height) + ".rgba",
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(img.rgba.data()), static_cast<std::streamsize>(img.rgba.size()));
}

TEST_F(OutputTest, AScreenshotIsTheOffscreenRenderOfTheEditorsOwnSettings) {
    struct Case {
        const char* name;
        float scale;
        bool font;
        std::optional<Theme> theme;
    };
    Theme light = default_theme();
    light.panel_fill = rgb(200, 200, 190);
    light.text = rgb(20, 20, 20);
    const std::vector<Case> cases = {
        {"default_1x", 1.0f, true, std::nullopt},
        {"default_2x", 2.0f, true, std::nullopt},
        {"light_1_5x", 1.5f, false, light},
    };
    for (const Case& c : cases) {
        auto params = std::make_shared<test::FakeParams>();
        std::shared_ptr<Params> seen_params;
        std::shared_ptr<EditorBridge> seen_bridge;
        auto body = std::make_unique<test::FnBody>([&](GuiContext& ctx, const PluginContext& plugin) {
            seen_params = plugin.params;
            seen_bridge = plugin.bridge;
            draw_test_body(ctx);
        });
        const auto& font = test::test_font();
        const std::span<const std::uint8_t> font_bytes =
            c.font ? std::span<const std::uint8_t>(font) : std::span<const std::uint8_t>();
        // The builders are called on temporaries, so the optional theme is chosen inside a lambda
        // that is run at once. The body is moved in, which works because each case makes a new
        // one.
        UiEditor<test::FakeParams> e = [&] {
            auto base = UiEditor<test::FakeParams>(params, 320, 120, std::move(body)).with_font(font_bytes);
            if (c.theme) return std::move(base).with_theme(*c.theme);
            return base;
        }();
        e.set_scale_factor(c.scale);

        const auto shot = e.screenshot();
        // Leaves the whole test, so the remaining cases are not run either.
        if (!shot) GTEST_SKIP() << "no off-screen GL context";
        EXPECT_EQ(seen_params, params) << c.name;
        ASSERT_NE(seen_bridge, nullptr);
        EXPECT_FALSE(seen_bridge->request_resize(1, 1)) << "a test context has no host";

        // Runs the same body again with the settings spelled out. That overwrites seen_params and
        // seen_bridge, so they are checked before this call.
        const auto expect = render_offscreen(editor::for_test_params(params), 320, 120, font_bytes, c.scale, c.theme,
                                             e.core().body());
        ASSERT_TRUE(expect.has_value());
        EXPECT_EQ(shot->width, static_cast<std::uint32_t>(320 * c.scale)) << c.name;
        EXPECT_EQ(shot->height, static_cast<std::uint32_t>(120 * c.scale)) << c.name;
        EXPECT_EQ(shot->width, expect->width);
        EXPECT_EQ(shot->height, expect->height);
        // Compared as a bool so that a failure does not print the buffers, which hold 153600 bytes
        // each at scale 1.
        EXPECT_TRUE(shot->rgba == expect->rgba) << c.name;
        dump(*shot, c.name);
    }
}

TEST_F(OutputTest, WithoutAThemeTheLiveFrameAndTheScreenshotShareThePalette) {
    test::Rig rig;
    rig.open();
    EXPECT_EQ(rig.handler().gui().theme(), default_theme());
    Theme other = default_theme();
    other.text = rgb(1, 2, 3);
    test::Rig themed;
    // Everything the new editor needs comes from the rig it is put into, so the window it opens is
    // the one themed.handler() reads.
    themed.editor.emplace(UiEditor<test::FakeParams>(themed.params, 300, 200,
                                                     std::make_unique<test::CountingBody>(themed.body))
                              .with_theme(other)
                              .with_environment(themed.environment()));
    themed.open();
    EXPECT_EQ(themed.handler().gui().theme(), other);
}

}  // namespace
}  // namespace plarn::ui
