// parvolent_editor_render: draws the processor's editor off-screen and writes the
// last frame as a PNG, for looking at the editor without a host, a window or a
// display. A developer tool; it is not installed.
//
// The editor is built by Parvolent::editor over a fresh parameter set (after the
// state and the fields given), and its body runs in one GUI context on an off-screen
// GL target, fed through the context's input queue as a window handler would feed it.
//
//   parvolent_editor_render [--out FILE] [--scale S] [--state FILE] [--zoom P]
//       [--collapsed 0|1] [--mono 0|1] [--size WxH] [--meter ID=V]... [--script "..."]
//       [--log FILE]
//
// Script commands, separated by ";": frame [N], move X Y (logical window pixels),
// down, up, wheel DY (notches, positive up), shift 0|1, set ID V (the host sets a
// normalized value), size W H (the host resizes). Without a script: frame 3.
// Exit status: 0 done, 2 bad argument or state, 1 no GPU context or a failed render.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plarn/core/editor.hpp"
#include "plugins/parvolent/lib/parvolent_identity.hpp"
#include "plarn/ui/font.hpp"
#include "plarn/ui/gui_context.hpp"
#include "plarn/ui/offscreen_target.hpp"
#include "plarn/utils/preset_file.hpp"
#include "plarn/utils/state.hpp"
#include "plugins/parvolent/gui/editor_shell.hpp"
#include "plugins/parvolent/lib/parvolent.hpp"
#include "tolvane/gui/fonts.hpp"

namespace {

using parvolent::ParvolentParams;

// The optional fields tell "not given" from a given 0 or false, so main overrides only what the
// command line names. Meters are keyed by id.
struct Options {
    std::string out = "parvolent_editor.png";
    float scale = 1.0f;
    std::optional<std::string> state;
    std::optional<std::uint32_t> zoom;
    std::optional<bool> collapsed;
    std::optional<bool> mono;
    std::optional<plarn::EditorSize> size;
    std::map<std::uint32_t, float> meters;
    std::string script = "frame 3";
    std::optional<std::string> log;
};

// Ends the process with status 2. Being noreturn, it lets callers use a parsed optional straight
// after their check.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "parvolent_editor_render: %s\n", message.c_str());
    std::exit(2);
}

// Reads decimal or 0x-prefixed hex, and the whole text must be the number: "0x1F" gives 31, "12a"
// gives nothing. The base is set explicitly, so "010" is ten and not octal.
std::optional<unsigned long long> parse_unsigned(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string s(text);
    int base = 10;
    std::size_t skip = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        skip = 2;
    }
    // strtoull by itself skips leading spaces and accepts a sign, turning "-1" into a huge value.
    // The test sits after the prefix so that "0x-5" is refused too.
    if (s[skip] == '-' || s[skip] == '+' || std::isspace(static_cast<unsigned char>(s[skip]))) return std::nullopt;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str() + skip, &end, base);
    if (errno != 0 || end == s.c_str() + skip || *end != '\0') return std::nullopt;
    return v;
}

// Larger values are refused rather than truncated: 4294967296 gives nothing, not 0.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto v = parse_unsigned(text);
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Trailing characters are refused, but strtod also reads "inf" and "nan", so a caller that needs a
// finite number has to test for it, as --scale does.
std::optional<double> parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0') return std::nullopt;
    return v;
}

bool parse_flag(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    usage_error("expected 0 or 1, got \"" + std::string(text) + "\"");
}

// Later options overwrite earlier ones, except that --meter adds an entry for each new id. Any bad
// argument ends the program from in here.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i past the value it returns, so the loop does not read that value as an option.
        // Each branch must call it once only.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) usage_error("missing value after " + std::string(arg));
            return argv[++i];
        };
        if (arg == "--out") {
            o.out = value();
        } else if (arg == "--scale") {
            const auto v = parse_double(value());
            if (!v || !std::isfinite(*v) || *v <= 0.0) usage_error("--scale wants a positive number");
            o.scale = static_cast<float>(*v);
        } else if (arg == "--state") {
            o.state = std::string(value());
        } else if (arg == "--zoom") {
            const auto v = parse_u32(value());
            if (!v) usage_error("--zoom wants an unsigned percent");
            o.zoom = *v;
        } else if (arg == "--collapsed") {
            o.collapsed = parse_flag(value());
        } else if (arg == "--mono") {
            o.mono = parse_flag(value());
        } else if (arg == "--size") {
            const std::string_view v = value();
            // Splits at the first "x": "800x600" gives 800 and 600. Hex sides cannot be used here,
            // since "0x10x20" splits into "0" and "10x20" and is refused.
            const auto x = v.find('x');
            const auto w = x == std::string_view::npos ? std::nullopt : parse_u32(v.substr(0, x));
            const auto h = x == std::string_view::npos ? std::nullopt : parse_u32(v.substr(x + 1));
            if (!w || !h) usage_error("--size wants WxH");
            o.size = plarn::EditorSize{*w, *h};
        } else if (arg == "--meter") {
            const std::string_view v = value();
            const auto eq = v.find('=');
            const auto id = eq == std::string_view::npos ? std::nullopt : parse_u32(v.substr(0, eq));
            const auto reading = eq == std::string_view::npos ? std::nullopt : parse_double(v.substr(eq + 1));
            if (!id || !reading) usage_error("--meter wants ID=V");
            // A repeated id replaces its earlier reading. The id may be hex, as in 0x10=0.5.
            o.meters[*id] = static_cast<float>(*reading);
        } else if (arg == "--script") {
            o.script = std::string(value());
        } else if (arg == "--log") {
            o.log = std::string(value());
        } else {
            usage_error("unknown argument \"" + std::string(arg) + "\"");
        }
    }
    return o;
}

// Splits on any run of whitespace, so blank text gives no words.
std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Checks command names and argument counts only; the numbers are parsed when main runs each
// command. A misspelt command therefore stops the program before any drawing, while a bad number
// stops it when its turn comes.
std::vector<std::vector<std::string>> parse_script(const std::string& script) {
    std::vector<std::vector<std::string>> commands;
    std::size_t start = 0;
    // The last piece needs no semicolon, because a failed find is clamped to the script's length.
    // In "frame 2;up" the pieces end at 7 and 10, and start then becomes 11, which ends the loop.
    while (start <= script.size()) {
        const std::size_t end = std::min(script.find(';', start), script.size());
        auto words = split_words(script.substr(start, end - start));
        // Empty pieces, as from a trailing or doubled semicolon, are skipped, so each stored
        // command has at least its name and main may read cmd[0].
        if (!words.empty()) {
            const std::string& c = words[0];
            const std::size_t n = words.size() - 1;
            const bool ok = (c == "frame" && n <= 1) || (c == "move" && n == 2) || ((c == "down" || c == "up") && n == 0) ||
                            (c == "wheel" && n == 1) || (c == "shift" && n == 1) || (c == "set" && n == 2) ||
                            (c == "size" && n == 2);
            if (!ok) usage_error("bad script command \"" + script.substr(start, end - start) + "\"");
            commands.push_back(std::move(words));
        }
        start = end + 1;
    }
    return commands;
}

// Values are written over the parameter set in plain units, and ids the state does not list keep
// what they had. A file that cannot be read or accepted ends the program with status 2.
void apply_state_file(const std::string& path, ParvolentParams& params) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage_error("cannot read state file " + path);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // As the standalone reads --state: a preset file's embedded state, or an envelope.
    std::span<const std::uint8_t> bytes(file);
    // The span owns nothing: file and preset both have to stay in scope until the state is parsed.
    const auto preset = plarn::preset::read_preset_file(file);
    if (preset) bytes = preset->state;
    const auto outcome = plarn::state::parse_state(bytes, parvolent::identity().plugin_id());
    const plarn::state::ParsedState* parsed = plarn::state::accepted_state(outcome);
    if (parsed == nullptr) usage_error("not a state of this plug-in: " + path);
    for (const auto& [id, value] : parsed->values) params.set_plain(id, value);
}

// The zero row stride tells libpng that rows are tightly packed from the top, so image.rgba has to
// hold width × height × 4 bytes.
bool write_png(const std::string& path, const plarn::EditorImage& image) {
    png_image png;
    // libpng's simplified API expects the structure cleared before its version and size are filled
    // in.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr);
    png_image_free(&png);
    return ok != 0;
}

// Owns the log stream. With no path given the stream stays null and line() does nothing, so
// callers need not ask whether logging is on.
class Log {
public:
    explicit Log(const std::optional<std::string>& path) {
        if (path) {
            // Replaces any earlier log at this path.
            file_ = std::fopen(path->c_str(), "w");
            if (file_ == nullptr) usage_error("cannot write log file " + *path);
        }
    }
    // usage_error leaves through std::exit, which skips this destructor for main's log, but exit
    // itself flushes and closes open C streams.
    ~Log() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void line(const char* text) {
        if (file_ == nullptr) return;
        std::fputs(text, file_);
        std::fputc('\n', file_);
    }

private:
    std::FILE* file_ = nullptr;
};

}  // namespace

// Arguments and script are checked first, then the parameters are prepared, the editor and its
// host callbacks set up, and the script run one command at a time. The PNG is written once at the
// end, from the last frame drawn.
int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    const auto commands = parse_script(options.script);
    Log log(options.log);

    auto params = std::make_shared<ParvolentParams>();
    // The state goes in first so that the explicit options win over whatever it set.
    if (options.state) apply_state_file(*options.state, *params);
    if (options.zoom) params->ui_zoom_percent.store(*options.zoom);
    if (options.collapsed) params->utilities_collapsed.store(*options.collapsed ? 1 : 0);
    if (options.mono) params->mono_layout.store(*options.mono ? 1 : 0);

    // Built after the fields above are stored, because the starting size depends on zoom and
    // collapse. If there is no editor, the size is computed from those same two fields.
    auto editor = parvolent::Parvolent::editor(params);
    plarn::EditorSize size =
        editor ? editor->size()
               : parvolent::gui::editor_size(params->ui_zoom_percent.load(), params->utilities_collapsed.load() != 0);
    // An editor may refuse a size or settle on another, so the result is read back from it rather
    // than assumed. Without an editor any size with two non-zero sides is taken.
    auto host_resize = [&](std::uint32_t w, std::uint32_t h) {
        if (editor) {
            if (editor->set_size(w, h)) size = editor->size();
        } else if (w != 0 && h != 0) {
            size = {w, h};
        }
    };
    if (options.size) host_resize(options.size->width, options.size->height);

    // The closures hold references to main's locals (params, log, text, options), so the plugin
    // context built from them must not be used after main returns.
    plarn::ClosureCallbacks cb;
    char text[128];
    cb.begin_edit = [&](std::uint32_t id) {
        std::snprintf(text, sizeof text, "begin 0x%06X", id);
        log.line(text);
    };
    // Logs the edit and then stores it, so the next frame already shows the new value, as it would
    // with a real host.
    cb.set_param = [&](std::uint32_t id, double v) {
        std::snprintf(text, sizeof text, "set 0x%06X %.9g", id, v);
        log.line(text);
        params->set_normalized(id, v);
    };
    cb.end_edit = [&](std::uint32_t id) {
        std::snprintf(text, sizeof text, "end 0x%06X", id);
        log.line(text);
    };
    // Logs the request and refuses it, so the frame size changes only through the script's size
    // command.
    cb.request_resize = [&](std::uint32_t w, std::uint32_t h) {
        std::snprintf(text, sizeof text, "resize %u %u", w, h);
        log.line(text);
        return false;
    };
    // An id the parameter set does not know reads as 0 here, and as an empty text in format_param.
    cb.get_param = [&](std::uint32_t id) { return params->get_normalized(id).value_or(0.0); };
    cb.get_param_plain = [&](std::uint32_t id) { return params->get_plain(id).value_or(0.0); };
    cb.format_param = [&](std::uint32_t id) {
        const auto plain = params->get_plain(id);
        return plain ? params->format_value(id, *plain).value_or(std::string()) : std::string();
    };
    // Meters not given on the command line read 0. Looking up with find leaves the map unchanged.
    cb.get_meter = [&](std::uint32_t id) {
        const auto it = options.meters.find(id);
        return it == options.meters.end() ? 0.0f : it->second;
    };
    // There is no host behind the editor: state is empty, setting it does nothing, and no
    // transport is reported.
    cb.get_state = [] { return std::vector<std::uint8_t>(); };
    cb.set_state = [](std::vector<std::uint8_t>) {};
    cb.transport = [] { return std::optional<plarn::TransportInfo>(); };
    const plarn::PluginContext plugin = plarn::PluginContext::from_closures(std::move(cb), params);

    auto target = plarn::ui::OffscreenTarget::create();
    if (!target) {
        std::fprintf(stderr, "parvolent_editor_render: no off-screen GL context\n");
        return 1;
    }
    plarn::ui::GuiContext ctx;
    ctx.set_theme(parvolent::gui::editor_theme());
    plarn::ui::apply_font(ctx, tolvane::gui::fonts::editor_font_bytes());
    auto body = parvolent::gui::make_editor_body();

    // Kept between commands, so "shift 1" marks later button and wheel events until "shift 0".
    plarn::ui::Modifiers modifiers;
    float pointer_x = 0.0f;
    float pointer_y = 0.0f;
    // A made-up clock that moves 1/60 s per frame, so animations advance with the frame count and
    // not with the speed of the machine: the first three frames are at 1, 1.0167 and 1.0333 s.
    double time = 1.0;
    bool drawn = false;
    // Reads size afresh on each call, so a size command takes effect from the next frame. Input
    // carries the logical size, while the target gets the scaled pixel size. False means the frame
    // could not be drawn.
    auto frame = [&]() -> bool {
        const std::uint32_t pw = plarn::ui::offscreen_side(options.scale, size.width);
        const std::uint32_t ph = plarn::ui::offscreen_side(options.scale, size.height);
        plarn::ui::RawInput input;
        input.width = static_cast<float>(size.width);
        input.height = static_cast<float>(size.height);
        input.pixels_per_point = options.scale;
        input.time = time;
        time += 1.0 / 60.0;
        if (!target->frame(ctx, input, pw, ph, [&](plarn::ui::GuiContext& c) { body->ui(c, plugin); })) return false;
        drawn = true;
        return true;
    };
    // The floor of 0.1 keeps the divisions below away from zero.
    auto zoom = [&] { return std::max(ctx.zoom_factor(), 0.1f); };

    for (const auto& cmd : commands) {
        const std::string& c = cmd[0];
        if (c == "frame") {
            // A bare "frame" draws one frame; "frame 0" is accepted and draws none.
            std::uint32_t n = 1;
            if (cmd.size() > 1) {
                const auto v = parse_u32(cmd[1]);
                if (!v) usage_error("frame wants a count");
                n = *v;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                if (!frame()) {
                    std::fprintf(stderr, "parvolent_editor_render: cannot draw %ux%u at scale %g\n", size.width,
                                 size.height, static_cast<double>(options.scale));
                    return 1;
                }
            }
        } else if (c == "move") {
            const auto x = parse_double(cmd[1]);
            const auto y = parse_double(cmd[2]);
            if (!x || !y) usage_error("move wants X Y");
            // The script gives window pixels and the toolkit wants points: at zoom 2, "move 300
            // 100" becomes 150, 50. The result is kept because down and up act at the last
            // position moved to.
            pointer_x = static_cast<float>(*x) / zoom();
            pointer_y = static_cast<float>(*y) / zoom();
            ctx.push(plarn::ui::input::PointerMoved{pointer_x, pointer_y});
        } else if (c == "down" || c == "up") {
            ctx.push(plarn::ui::input::Button{pointer_x, pointer_y, plarn::ui::PointerButton::Primary, c == "down",
                                              modifiers});
        } else if (c == "wheel") {
            const auto dy = parse_double(cmd[1]);
            if (!dy) usage_error("wheel wants DY");
            // One notch is 20 units, so "wheel -3" sends -60.
            ctx.push(plarn::ui::input::Wheel{0.0f, 20.0f * static_cast<float>(*dy), modifiers});
        } else if (c == "shift") {
            modifiers.shift = parse_flag(cmd[1]);
            // A still wheel carries the modifiers to the toolkit at once, so a drag
            // under way turns fine (or coarse) from the next frame.
            ctx.push(plarn::ui::input::Wheel{0.0f, 0.0f, modifiers});
        } else if (c == "set") {
            const auto id = parse_u32(cmd[1]);
            const auto v = parse_double(cmd[2]);
            if (!id || !v) usage_error("set wants ID V");
            // Goes straight to the parameters and not through the callbacks, as a host's
            // automation would, so it adds no lines to the log.
            params->set_normalized(*id, *v);
        } else if (c == "size") {
            const auto w = parse_u32(cmd[1]);
            const auto h = parse_u32(cmd[2]);
            if (!w || !h) usage_error("size wants W H");
            host_resize(*w, *h);
        }
    }

    // A script that draws no frame writes no image and still ends with status 0.
    if (drawn) {
        const auto image = target->read_rgba();
        if (!image || !write_png(options.out, *image)) {
            std::fprintf(stderr, "parvolent_editor_render: cannot write %s\n", options.out.c_str());
            return 1;
        }
    }
    // These two fields are stored outside the edit callbacks, so this last line is where the log
    // shows what a clicked zoom or collapse control left behind.
    std::snprintf(text, sizeof text, "zoom %u collapsed %u", params->ui_zoom_percent.load(),
                  unsigned{params->utilities_collapsed.load()});
    log.line(text);
    return 0;
}
