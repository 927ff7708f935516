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
#define PARVOLENT_FLOAT_PAIR(member, ...) std::array<plarn::FloatParam, 2> member = make_float_pair(Pair::member, param_generation());
#define PARVOLENT_ENUM_PAIR(member, stem, id_l, id_r, link_name, link_id, Type, def) \
    std::array<plarn::EnumParam<Type>, 2> member = make_enum_pair<Type>(Pair::member, param_generation());
#define PARVOLENT_BOOL_PAIR(member, ...) std::array<plarn::BoolParam, 2> member = make_bool_pair(Pair::member, param_generation());
    PARVOLENT_PAIRS(PARVOLENT_FLOAT_PAIR, PARVOLENT_ENUM_PAIR, PARVOLENT_BOOL_PAIR)
#undef PARVOLENT_FLOAT_PAIR
#undef PARVOLENT_ENUM_PAIR
#undef PARVOLENT_BOOL_PAIR

#define PARVOLENT_FLOAT_GLOBAL(Where, member, name, id, shape, min, max, def, unit, smoothing) \
    plarn::FloatParam member{info_at(global_position(Where::member)), plarn::SmoothingStyle::smoothing, kSmoothingMs, \
                        param_generation()};
#define PARVOLENT_ENUM_GLOBAL(Where, member, name, id, Type, def) \
    plarn::EnumParam<Type> member{info_at(global_position(Where::member)), param_generation()};
#define PARVOLENT_BOOL_GLOBAL(Where, member, name, id, def) \
    plarn::BoolParam member{info_at(global_position(Where::member)), param_generation()};
#define PARVOLENT_FLOAT_FRONT(...) PARVOLENT_FLOAT_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_ENUM_FRONT(...) PARVOLENT_ENUM_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_BOOL_FRONT(...) PARVOLENT_BOOL_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_FLOAT_BACK(...) PARVOLENT_FLOAT_GLOBAL(GlobalBack, __VA_ARGS__)
#define PARVOLENT_ENUM_BACK(...) PARVOLENT_ENUM_GLOBAL(GlobalBack, __VA_ARGS__)
#define PARVOLENT_BOOL_BACK(...) PARVOLENT_BOOL_GLOBAL(GlobalBack, __VA_ARGS__)
    PARVOLENT_GLOBALS_FRONT(PARVOLENT_FLOAT_FRONT, PARVOLENT_ENUM_FRONT, PARVOLENT_BOOL_FRONT)

    // Link switch k belongs to pair k (index with pair_index); editor only.
    std::array<plarn::BoolParam, kPairCount> link = make_links(std::make_index_sequence<kPairCount>{}, param_generation());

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
    // change counter.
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

    // Calls `f` with the parameter object at a declaration position (< 132);
    // enumerations arrive as plarn::EnumParamBase.
    template <class Self, class F>
    static decltype(auto) visit_position(Self& self, std::size_t position, F&& f);
};

}  // namespace parvolent
