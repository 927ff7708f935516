/*
 * Carries the editor's requests to its host through closures, and works out permitted window
 * sizes. A ClosureBridge passes each call to its matching callback and holds no other state.
 * PluginContext::from_closures checks the callbacks and the parameter set before it builds the
 * shared bridge, and for_test_params takes the same route with callbacks that read the set
 * directly or answer fixed values. fit_size stands apart and works on its arguments alone.
 */
#include "plarn/core/editor.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "plarn/params/fatal.hpp"
#include "plarn/params/params.hpp"

namespace plarn {

namespace {

// An empty std::function converts to false. The name goes into the message so that the host's
// programmer sees which callback to supply.
void require(const auto& callback, const char* name) {
    if (!callback) throw Fatal(std::string("editor bridge callback missing: ") + name);
}

// 3.14159 gives "3.14". snprintf stops at the buffer's end, so a huge value such as 1e100 is cut
// to 63 characters.
std::string two_decimals(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

TransportInfo fixed_test_transport() {
    TransportInfo t;
    t.set_tempo(120.0);
    t.set_position_samples(96000);
    t.set_position_seconds(0.0);
    t.set_position_beats(4.0);
    t.set_time_sig_numerator(4);
    t.set_time_sig_denominator(4);
    t.set_playing(true);
    return t;
}

}  // namespace

// Accepts empty callbacks without complaint; calling one later throws std::bad_function_call.
// from_closures rules that out beforehand.
ClosureBridge::ClosureBridge(ClosureCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

void ClosureBridge::begin_edit(std::uint32_t id) { callbacks_.begin_edit(id); }
void ClosureBridge::set_param(std::uint32_t id, double normalized) { callbacks_.set_param(id, normalized); }
void ClosureBridge::end_edit(std::uint32_t id) { callbacks_.end_edit(id); }
bool ClosureBridge::request_resize(std::uint32_t width, std::uint32_t height) {
    return callbacks_.request_resize(width, height);
}
double ClosureBridge::get_param(std::uint32_t id) { return callbacks_.get_param(id); }
double ClosureBridge::get_param_plain(std::uint32_t id) { return callbacks_.get_param_plain(id); }
std::string ClosureBridge::format_param(std::uint32_t id) { return callbacks_.format_param(id); }
// `out` is emptied before the callback runs, so it stays empty if the callback throws.
void ClosureBridge::format_param_into(std::uint32_t id, std::string& out) {
    out.clear();
    out += callbacks_.format_param(id);
}
float ClosureBridge::get_meter(std::uint32_t meter_id) { return callbacks_.get_meter(meter_id); }
std::vector<std::uint8_t> ClosureBridge::get_state() { return callbacks_.get_state(); }
void ClosureBridge::set_state(std::vector<std::uint8_t> bytes) { callbacks_.set_state(std::move(bytes)); }
std::optional<TransportInfo> ClosureBridge::transport() { return callbacks_.transport(); }

// The checks run in order, so only the first missing callback is reported. Copies of the returned
// context share one bridge.
PluginContext PluginContext::from_closures(ClosureCallbacks callbacks, std::shared_ptr<Params> params) {
    require(callbacks.begin_edit, "begin_edit");
    require(callbacks.set_param, "set_param");
    require(callbacks.end_edit, "end_edit");
    require(callbacks.request_resize, "request_resize");
    require(callbacks.get_param, "get_param");
    require(callbacks.get_param_plain, "get_param_plain");
    require(callbacks.format_param, "format_param");
    require(callbacks.get_meter, "get_meter");
    require(callbacks.get_state, "get_state");
    require(callbacks.set_state, "set_state");
    require(callbacks.transport, "transport");
    if (!params) throw Fatal("editor context needs a parameter set");
    PluginContext context;
    context.bridge = std::make_shared<ClosureBridge>(std::move(callbacks));
    context.params = std::move(params);
    return context;
}

namespace editor {

EditorSize fit_size(std::uint32_t width, std::uint32_t height, EditorSize min, EditorSize max,
                    std::optional<AspectRatio> aspect) {
    // The minimum is raised to 1 before the comparison, so a maximum of 0 throws even when the
    // minimum is 0. The throw also protects std::clamp, which is undefined when its low bound
    // exceeds its high one.
    auto checked_limits = [](std::uint32_t lo, std::uint32_t hi) {
        lo = std::max<std::uint32_t>(lo, 1);
        if (hi < lo) {
            throw Fatal("min > max. min = " + std::to_string(lo) + ", max = " + std::to_string(hi));
        }
        return lo;
    };
    min.width = checked_limits(min.width, max.width);
    min.height = checked_limits(min.height, max.height);

    const std::uint32_t w = std::clamp(width, min.width, max.width);
    std::uint32_t h = std::clamp(height, min.height, max.height);
    // A zero side would mean dividing by zero below, so it counts as having no ratio.
    if (!aspect || aspect->width == 0 || aspect->height == 0) return {w, h};

    // The product of two 32-bit values fits 64 bits. At 16:9, a request for 800 x 600 implies a
    // height of 450 and yields 800 x 450.
    const std::uint64_t implied_h = std::uint64_t{w} * aspect->height / aspect->width;
    // The limits win over the ratio: with a minimum height of 500, the same request yields 800 x
    // 500.
    if (h >= implied_h) {
        // implied_h <= h here, so it fits 32 bits.
        h = std::clamp(static_cast<std::uint32_t>(std::max<std::uint64_t>(implied_h, 1)), min.height,
                       max.height);
        return {w, h};
    }
    // At 16:9, 800 x 300 lies below the implied 450, so the height stays and the width becomes 16
    // * 300 / 9 = 533, rounded down.
    const std::uint64_t implied_w =
        std::clamp<std::uint64_t>(std::uint64_t{aspect->width} * h / aspect->height, 1, 0xFFFFFFFFu);
    return {std::clamp(static_cast<std::uint32_t>(implied_w), min.width, max.width), h};
}

PluginContext for_test_params(std::shared_ptr<Params> params) {
    if (!params) throw Fatal("editor context needs a parameter set");
    // The callbacks share the set with the context, so they stay valid as long as
    // the bridge does.
    ClosureCallbacks c;
    c.begin_edit = [](std::uint32_t) {};
    c.set_param = [](std::uint32_t, double) {};
    c.end_edit = [](std::uint32_t) {};
    c.request_resize = [](std::uint32_t, std::uint32_t) { return false; };
    c.get_param = [params](std::uint32_t id) { return params->get_normalized(id).value_or(0.5); };
    c.get_param_plain = [params](std::uint32_t id) { return params->get_plain(id).value_or(0.0); };
    // Falls back to two decimals when the set supplies no text, so a plain value of 0.5 reads
    // "0.50".
    c.format_param = [params](std::uint32_t id) {
        const double plain = params->get_plain(id).value_or(0.0);
        if (auto text = params->format_value(id, plain)) return std::move(*text);
        return two_decimals(plain);
    };
    c.get_meter = [](std::uint32_t) { return 0.0f; };
    c.get_state = [] { return std::vector<std::uint8_t>{}; };
    c.set_state = [](std::vector<std::uint8_t>) {};
    c.transport = [] { return std::optional<TransportInfo>(fixed_test_transport()); };
    // Each capturing callback holds its own reference to the set, so moving `params` away here
    // does not affect them.
    return PluginContext::from_closures(std::move(c), std::move(params));
}

}  // namespace editor

}  // namespace plarn
