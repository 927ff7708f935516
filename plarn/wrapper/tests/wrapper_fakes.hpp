/*
 * Supplies test doubles for the wrapper: a parameter set held in public fields, and a logic class
 * that names it as its ParamSet. A test writes fields such as text or fail_loads to steer the
 * answers, then reads the counters and recorded bytes to see which calls arrived. Nothing is
 * locked, so calls and checks must not overlap on different threads.
 */
#pragma once
// A two-parameter set whose value text the test chooses, and a product over it that
// records the state calls it receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plarn/plugin/plugin_logic.hpp"

namespace plarn::wrapper::testing {

// The ids differ from the positions 0 and 1 in param_infos, so an index passed as an id finds no
// parameter.
inline constexpr std::uint32_t kGainId = 10;
inline constexpr std::uint32_t kModeId = 11;

class TextParams final : public Params {
public:
    std::vector<ParamInfo> param_infos() const override {
        std::vector<ParamInfo> infos(2);
        infos[0].id = kGainId;
        infos[0].name = "Gain";
        infos[0].range = ParamRange::Linear{-60.0, 0.0};
        infos[1].id = kModeId;
        infos[1].name = "Mode";
        infos[1].range = ParamRange::Enum{3};
        return infos;
    }
    std::size_t param_count() const noexcept override { return 2; }
    std::vector<std::uint32_t> meter_ids() const override { return {}; }
    // Scales by hand and must agree with the ranges in param_infos: gain -12 gives 48 / 60 = 0.8,
    // mode 1 gives 0.5.
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        const auto v = get_plain(id);
        if (!v) return std::nullopt;
        return id == kGainId ? (*v + 60.0) / 60.0 : *v / 2.0;
    }
    // Inverse of get_normalized, without clamping: 0.8 * 60 - 60 = -12. An unknown id takes the
    // mode formula, but set_plain then ignores it.
    void set_normalized(std::uint32_t id, double value) noexcept override {
        set_plain(id, id == kGainId ? value * 60.0 - 60.0 : value * 2.0);
    }
    std::optional<double> get_plain(std::uint32_t id) const noexcept override {
        if (id == kGainId) return gain;
        if (id == kModeId) return mode;
        return std::nullopt;
    }
    void set_plain(std::uint32_t id, double value) noexcept override {
        if (id == kGainId) gain = value;
        if (id == kModeId) mode = value;
    }
    // The plain value is ignored: gain answers text even when the two disagree.
    std::optional<std::string> format_value(std::uint32_t id, double) const override {
        if (id != kGainId) return std::nullopt;
        return text;
    }
    void snap_smoothers() noexcept override { ++snaps; }
    void set_sample_rate(double rate) noexcept override { sample_rate = rate; }
    CollectedValues collect_values() const override { return {{kGainId, kModeId}, {gain, mode}}; }
    // Unknown ids are skipped, absent ones keep their value, and a repeated id ends with its last
    // value.
    void restore_values(std::span<const IdValue> pairs) noexcept override {
        for (const auto& [id, v] : pairs) set_plain(id, v);
    }

    double gain = -12.0;
    double mode = 0.0;
    std::string text = "-12.0 dB";
    int snaps = 0;
    double sample_rate = 0.0;
};

struct StateLogic : PluginLogicDefaults {
    using ParamSet = TextParams;
    static std::vector<BusLayout> bus_layouts() { return {BusLayout::stereo()}; }
    void reset(TextParams&, const ResetInfo&) {}
    ProcessStatus process(TextParams&, const AudioBuffer&, const EventList&, const LogicProcessContext&) {
        return 0;
    }
    // The bytes are copied before the answer is chosen, so a refused load is recorded too.
    LoadStateResult load_state(std::span<const std::uint8_t> bytes) {
        loads.emplace_back(bytes.begin(), bytes.end());
        return fail_loads ? LoadStateResult::failure("refused") : LoadStateResult::success();
    }
    void state_changed() { ++changes; }

    std::vector<std::vector<std::uint8_t>> loads;
    int changes = 0;
    bool fail_loads = false;
};

static_assert(PluginLogic64<StateLogic>);

}  // namespace plarn::wrapper::testing
