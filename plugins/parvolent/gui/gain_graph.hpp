#pragma once
// The transfer-curve graph of one module: input level against output level, both
// -67..+7 dB, with the static curve of the module's threshold, direction, mode,
// ratio, knee and make-up gain, and two live dots. The curve is 300 samples of
// exp/log/tanh; it is recomputed only when one of its seven inputs or the plot
// rectangle changed, and kept per module in the GUI context's memory.
//
// The knee and slope are the engine's own (engine::knee_curve); the soft clipper is
// the graph's model of the output stage, not the engine's.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plarn/core/editor.hpp"
#include "tolvane/gui/geometry.hpp"
#include "tolvane/gui/shapes.hpp"
#include "tolvane/gui/temp_memory.hpp"

namespace parvolent {
class ParvolentParams;
}

namespace parvolent::gui::gain_graph {

using tolvane::gui::Point;
using tolvane::gui::Rect;

inline constexpr float kCellWidth = 259.0f;  // each graph's own cell in the strip
inline constexpr float kPlotSize = 220.0f;
inline constexpr std::size_t kCurvePoints = 300;
inline constexpr float kFrameIntervalMs = 33.0f;  // the graph animates with the meters

// [any-thread] The output soft clipper as the graph models it: m = 10^(d / 20);
// above unity m = 1 + tanh(m - 1); the result in dB. Approaches +6.02 dB.
double shaped(double d) noexcept;

// [any-thread] The ratio the curve divides by: 0 (the meter store's value before the
// engine first publishes) and non-finite readings count as 1, the unity line.
double effective_ratio(double ratio) noexcept;

// [any-thread] Up to 300 screen points of the static curve in `rect`; points whose
// output is above +7 dB or not a number are left out.
std::vector<Point> curve_points(const Rect& rect, bool downward, bool compress, double threshold, double ratio,
                                double knee, double gain);
// [any-thread] The same into `out` (cleared first), reusing its memory.
void curve_points_into(std::vector<Point>& out, const Rect& rect, bool downward, bool compress, double threshold,
                       double ratio, double knee, double gain);

struct CurveInputs {
    double threshold = 0.0;
    double ratio = 1.0;
    double knee = 0.0;
    double gain = 0.0;
    Rect rect;
    bool downward = true;
    bool compress = true;
};

// [any-thread] Bit-for-bit equality of every input, so a NaN reading that repeats
// reuses the cache rather than recomputing every frame.
bool same_inputs(const CurveInputs& a, const CurveInputs& b) noexcept;

struct GainCurveCache {
    CurveInputs inputs;
    std::vector<Point> points;
    std::uint64_t computations = 0;  // how often the points were computed
};

// [main-thread] The module's key in the context's memory.
tolvane::gui::MemoryKey cache_key(std::uint32_t module) noexcept;

// [main-thread] The curve for `inputs`, from the module's cache when its inputs are
// exactly these; otherwise computed and stored. The reference lives until the next
// call for the same module or the memory's next change of that key.
const GainCurveCache& cached_curve(tolvane::gui::TempMemory& memory, std::uint32_t module, const CurveInputs& inputs);

// Everything a graph reads each frame (module 0: the L side and even meter slots).
struct Readings {
    double threshold = 0.0;  // plain dB
    bool downward = true;
    bool compress = true;
    double ratio = 1.0;
    double knee = 0.0;
    double gain = 0.0;
    double input_level = 0.0;
    double gain_change = 0.0;
    double static_gain = 0.0;
};

// [main-thread] The module's parameters from the shared set, its meters through the
// bridge (32-bit readings widened).
Readings read_inputs(plarn::EditorBridge& bridge, const ParvolentParams& params, std::uint32_t module);

// [any-thread] The "Module A (Left)" family: Sum/Diff only with routing index 1 and a
// layout that is not mono.
std::string_view title(std::uint32_t module, bool mono, std::uint32_t routing_index) noexcept;

// [any-thread] The gap before the plot inside the graph's cell.
float pad_for_cell(float cell_width) noexcept;

// [any-thread] The plot rectangle for the cell's top-left corner `origin`.
Rect plot_rect(Point origin, float pad) noexcept;

// [any-thread] (v + 67) / 74 limited to 0..1 (NaN stays NaN).
float level_fraction(double v) noexcept;

// [any-thread] Where a dot at (in, out) dB lands; none when a coordinate is not finite.
std::optional<Point> dot_position(const Rect& rect, double in_db, double out_db) noexcept;

struct Theme {
    tolvane::gui::Colour text;        // override text colour, else non-interactive foreground
    tolvane::gui::Colour outline;     // non-interactive outline (grid)
    tolvane::gui::Colour sel_stroke;  // selection stroke (curve, second dot's ring)
    tolvane::gui::Colour sel_fill;    // selection fill (second dot)
};

// [any-thread] The graph's display list in painting order: background, grid with tick
// labels, emphasis lines, unity line, curve, the two dots (each left out when not
// finite), the axis texts and the title. All texts are monospace size 10.
tolvane::gui::ShapeList graph_shapes(const Rect& plot, const std::vector<Point>& curve, const Readings& readings,
                                     const Theme& theme, std::string_view title_text);

}  // namespace parvolent::gui::gain_graph
