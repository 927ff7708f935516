#pragma once
// The processor's parameter set: 132 parameters declared from param_table.hpp,
// the 90 meter ids and three fields the editor and the engine share.
//
// The engine reads the parameter objects directly (no virtual call per sample):
// every left/right pair is a two-element array, index 0 the L member (module A),
// index 1 the R member (module B), so one index selects a module's side of every
// control. Build the set in place (std::make_shared<ParvolentParams>()); it holds
// atomics and is never copied.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plarn/params/bool_param.hpp"
#include "plarn/params/enum_param.hpp"
#include "plarn/params/float_param.hpp"
#include "plarn/params/params.hpp"
#include "plugins/parvolent/lib/param_enums.hpp"
#include "plugins/parvolent/lib/param_table.hpp"

namespace parvolent {

// Shared from this: a host that holds only a raw pointer to a set built in place
// (the hot-reload loader) can still take a reference on it.
class ParvolentParams final : public plarn::Params, public std::enable_shared_from_this<ParvolentParams> {
    // Ahead of every parameter, each of which may take its address.
    plarn::ParamGeneration settings_generation_{param_generation()};

public:
    // Builds every parameter from the table and checks the ids (plarn::Fatal on a
    // collision, which the table's compile-time checks already rule out).
    // [main-thread]
    ParvolentParams();
    ~ParvolentParams() override = default;
    ParvolentParams(const ParvolentParams&) = delete;
    ParvolentParams& operator=(const ParvolentParams&) = delete;

    // ---- Params. Lookups by id scan the 132 ids; unknown ids (meter ids
    // included) answer none or change nothing.

    // [main-thread]
    std::vector<plarn::ParamInfo> param_infos() const override;
    // [any-thread]
    std::size_t param_count() const noexcept override { return kParamCount; }
    // [main-thread]
    std::vector<std::uint32_t> meter_ids() const override;
    // [any-thread]
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override;
    // [any-thread]
    void set_normalized(std::uint32_t id, double value) noexcept override;
    // Float: the target value. Enumeration: the index. Boolean: 0 or 1.
    // [any-thread]
    std::optional<double> get_plain(std::uint32_t id) const noexcept override;
    // Float: clamped into range, NaN and infinities ignored. Enumeration: rounded
    // half away from zero onto 0..count-1 (NaN gives 0). Boolean: on above 0.5.
    // [any-thread]
    void set_plain(std::uint32_t id, double value) noexcept override;
    // [main-thread]
    std::optional<std::string> format_value(std::uint32_t id, double plain) const override;
    // [any-thread]
    void snap_smoothers() noexcept override;
    // [any-thread]
    void set_sample_rate(double rate) noexcept override;
    // [main-thread]
    plarn::CollectedValues collect_values() const override;
    // [any-thread]
    void restore_values(std::span<const plarn::IdValue> values) noexcept override;

    // ---- The parameter objects, named by the member column of param_table.hpp:
    // `threshold_db[1]` is "Threshold R", `feedback_delay_division[0]` is
    // "Feedback Division L", `routing_mode` is "Stereo Routing", and
    // `link[pair_index(Pair::threshold_db)]` is "Link Threshold". Enumerations
    // are plarn::EnumParam of the type in their row.
#define PARVOLENT_FLOAT_PAIR(member, ...) \
    std::array<plarn::FloatParam, 2> member = make_float_pair(Pair::member, counter_of(&ParvolentParams::member));
#define PARVOLENT_ENUM_PAIR(member, stem, id_l, id_r, link_name, link_id, Type, def) \
    std::array<plarn::EnumParam<Type>, 2> member = make_enum_pair<Type>(Pair::member, &settings_generation_);
#define PARVOLENT_BOOL_PAIR(member, ...) std::array<plarn::BoolParam, 2> member = make_bool_pair(Pair::member, &settings_generation_);
    PARVOLENT_PAIRS(PARVOLENT_FLOAT_PAIR, PARVOLENT_ENUM_PAIR, PARVOLENT_BOOL_PAIR)
#undef PARVOLENT_FLOAT_PAIR
#undef PARVOLENT_ENUM_PAIR
#undef PARVOLENT_BOOL_PAIR

#define PARVOLENT_FLOAT_GLOBAL(Where, member, name, id, shape, min, max, def, unit, smoothing) \
    plarn::FloatParam member{info_at(global_position(Where::member)), plarn::SmoothingStyle::smoothing, kSmoothingMs, \
                        &settings_generation_};
#define PARVOLENT_ENUM_GLOBAL(Where, member, name, id, Type, def) \
    plarn::EnumParam<Type> member{info_at(global_position(Where::member)), &settings_generation_};
#define PARVOLENT_BOOL_GLOBAL(Where, member, name, id, def) \
    plarn::BoolParam member{info_at(global_position(Where::member)), &settings_generation_};
#define PARVOLENT_FLOAT_FRONT(...) PARVOLENT_FLOAT_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_ENUM_FRONT(...) PARVOLENT_ENUM_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_BOOL_FRONT(...) PARVOLENT_BOOL_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_FLOAT_BACK(...) PARVOLENT_FLOAT_GLOBAL(GlobalBack, __VA_ARGS__)
#define PARVOLENT_ENUM_BACK(...) PARVOLENT_ENUM_GLOBAL(GlobalBack, __VA_ARGS__)
#define PARVOLENT_BOOL_BACK(...) PARVOLENT_BOOL_GLOBAL(GlobalBack, __VA_ARGS__)
    PARVOLENT_GLOBALS_FRONT(PARVOLENT_FLOAT_FRONT, PARVOLENT_ENUM_FRONT, PARVOLENT_BOOL_FRONT)

    // Link switch k belongs to pair k (index with pair_index); editor only.
    std::array<plarn::BoolParam, kPairCount> link = make_links(std::make_index_sequence<kPairCount>{}, &settings_generation_);

    PARVOLENT_GLOBALS_BACK(PARVOLENT_FLOAT_BACK, PARVOLENT_ENUM_BACK, PARVOLENT_BOOL_BACK)
#undef PARVOLENT_FLOAT_FRONT
#undef PARVOLENT_ENUM_FRONT
#undef PARVOLENT_BOOL_FRONT
#undef PARVOLENT_FLOAT_BACK
#undef PARVOLENT_ENUM_BACK
#undef PARVOLENT_BOOL_BACK
#undef PARVOLENT_FLOAT_GLOBAL
#undef PARVOLENT_ENUM_GLOBAL
#undef PARVOLENT_BOOL_GLOBAL

    // The counter of every parameter but the floats the engine steps at every host
    // sample (kPerSampleFloats below): those move the set's counter alone, every other
    // write moves both. A reader that keeps what it derived from the settings, and
    // reads each per-sample float afresh, keys it by this count.
    // [any-thread]
    const plarn::ParamGeneration& settings_generation() const noexcept { return settings_generation_; }

    // ---- Shared fields; none is a parameter or part of a saved state.

    // The editor's zoom in percent; 0 (as built) reads as 100. Written by the editor.
    std::atomic<std::uint32_t> ui_zoom_percent{0};
    // 1 while the block has one output channel or one or three input channels;
    // written by the engine at the start of every process call, read by the editor.
    std::atomic<std::uint8_t> mono_layout{0};
    // 1 while the editor's meters-and-utilities strip is hidden; written by the
    // editor, read by its size logic and the engine's meter work.
    std::atomic<std::uint8_t> utilities_collapsed{0};

private:
    // [main-thread]
    static plarn::ParamInfo info_at(std::size_t position);
    // Every parameter is built here or in the initialisers above, each with the set's
    // change counter or the settings' (which counts within the set's).
    static std::array<plarn::FloatParam, 2> make_float_pair(Pair pair, plarn::ParamGeneration* generation);
    static std::array<plarn::BoolParam, 2> make_bool_pair(Pair pair, plarn::ParamGeneration* generation);
    template <class E>
    static std::array<plarn::EnumParam<E>, 2> make_enum_pair(Pair pair, plarn::ParamGeneration* generation) {
        return {plarn::EnumParam<E>(info_at(pair_position(pair, Side::L)), generation),
                plarn::EnumParam<E>(info_at(pair_position(pair, Side::R)), generation)};
    }
    template <std::size_t... K>
    static std::array<plarn::BoolParam, kPairCount> make_links(std::index_sequence<K...>,
                                                               plarn::ParamGeneration* generation) {
        return {plarn::BoolParam(info_at(kFirstLink + K), generation)...};
    }

    // The counter a float pair's writes move.
    plarn::ParamGeneration* counter_of(std::array<plarn::FloatParam, 2> ParvolentParams::*pair) noexcept;

    // Calls `f` with the parameter object at a declaration position (< 132);
    // enumerations arrive as plarn::EnumParamBase.
    template <class Self, class F>
    static decltype(auto) visit_position(Self& self, std::size_t position, F&& f);
};

// The float pairs the engine steps at every host sample, both sides: the smoothed
// module inputs, which it reads afresh at each call. In the engine's order of its
// smoothed inputs (which it checks against this list).
using FloatPairMember = std::array<plarn::FloatParam, 2> ParvolentParams::*;
inline constexpr FloatPairMember kPerSampleFloats[] = {
    &ParvolentParams::input_gain_db,    &ParvolentParams::rms_time_ms,      &ParvolentParams::feed_mix_pct,
    &ParvolentParams::threshold_db,     &ParvolentParams::ratio_pct,        &ParvolentParams::knee_db,
    &ParvolentParams::auto_knee_time_s, &ParvolentParams::attack_time_ms,   &ParvolentParams::release_time_ms,
    &ParvolentParams::auto_attack_pct,  &ParvolentParams::auto_release_pct, &ParvolentParams::output_gain_db,
    &ParvolentParams::warm_gain_db,     &ParvolentParams::diff_mix_pct,     &ParvolentParams::wet_gain_db,
};

inline plarn::ParamGeneration* ParvolentParams::counter_of(FloatPairMember pair) noexcept {
    for (const FloatPairMember m : kPerSampleFloats)
        if (m == pair) return param_generation();
    return &settings_generation_;
}

}  // namespace parvolent
