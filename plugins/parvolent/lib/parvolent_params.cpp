/*
 * Builds the parameter objects from the compile-time table and answers the host's reads, writes,
 * formatting and state calls on them. A call by id turns the id into a declaration position, and
 * visit_position turns the position into the typed member, so the table's order is the one index
 * shared by infos, ids and values. Writes in plain and normalised form meet in store_plain, which
 * forces a value into the parameter's legal range. Unknown ids end at the position lookup without
 * touching a parameter.
 */
#include "plugins/parvolent/lib/parvolent_params.hpp"

#include <algorithm>

#include "plarn/params/rounding.hpp"
#include "plarn/params/value_text.hpp"

namespace parvolent {
namespace {

// Joins several lambdas into one callable, so a visitor can act differently on floats,
// enumerations and booleans.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

plarn::ParamRange range_of(const ParamSpec& s) {
    switch (s.kind) {
        case ParamKind::Float:
            // The shape and the min and max of a row are used for floats only; a shape other than
            // Logarithmic becomes linear.
            if (s.shape == RangeShape::Logarithmic) return plarn::ParamRange::Logarithmic{s.min, s.max};
            return plarn::ParamRange::Linear{s.min, s.max};
        case ParamKind::Enum: return plarn::ParamRange::Enum{s.value_count};
        case ParamKind::Bool: break;
    }
    // Booleans leave the switch and get the integer range 0 to 1, so they normalise like a
    // two-step parameter.
    return plarn::ParamRange::Integer{0, 1};
}

plarn::ValueKind value_kind_of(ParamKind kind) {
    switch (kind) {
        case ParamKind::Float: return plarn::ValueKind::Float;
        case ParamKind::Enum: return plarn::ValueKind::Enum;
        case ParamKind::Bool: break;
    }
    return plarn::ValueKind::Bool;
}

// Every plain value lands on a valid index: NaN and anything below 0 give 0,
// anything beyond the range the last value.
std::uint32_t index_for(const plarn::EnumParamBase& p, double plain) noexcept {
    // Needs at least one variant, since 0 - 1 would wrap to the largest unsigned value and lift
    // the limit. With three variants, 1.5 gives 2 and 7.0 also gives 2.
    return std::min(plarn::round_to_u32(plain), p.variant_count() - 1);
}

void store_plain(plarn::FloatParam& p, double v) noexcept { p.clamp_plain(v); }
void store_plain(plarn::EnumParamBase& p, double v) noexcept { p.set_index(index_for(p, v)); }
// Exactly 0.5 stores off, and so does NaN, because the comparison is then false.
void store_plain(plarn::BoolParam& p, double v) noexcept { p.set(v > 0.5); }

// The plain_of overloads mirror store_plain: what they return can be stored again and gives the
// same setting. For a float this is the target, not the smoothed value on its way there.
double plain_of(const plarn::FloatParam& p) noexcept { return p.value(); }
double plain_of(const plarn::EnumParamBase& p) noexcept { return static_cast<double>(p.index()); }
double plain_of(const plarn::BoolParam& p) noexcept { return p.value() ? 1.0 : 0.0; }

}  // namespace

// Self is deduced as const or not, so getters and setters share one switch. The return type is
// deduced too, so every overload of a visitor must return the same type, and this definition must
// stand before its callers. A position of kParamCount or more would index past the link array.
template <class Self, class F>
decltype(auto) ParvolentParams::visit_position(Self& self, std::size_t position, F&& f) {
// Each table row expands to two cases, one per side. The case labels come from pair_position, so
// array index 0 is L even for a pair that declares R first.
#define PARVOLENT_CASE_PAIR(member, ...)                                                          \
    case pair_position(Pair::member, Side::L): return f(self.member[0]);                          \
    case pair_position(Pair::member, Side::R): return f(self.member[1]);
#define PARVOLENT_CASE_GLOBAL(Where, member, ...) \
    case global_position(Where::member): return f(self.member);
// Rows do not say which global block they belong to, so these wrappers add the enumeration that
// global_position needs.
#define PARVOLENT_CASE_FRONT(...) PARVOLENT_CASE_GLOBAL(GlobalFront, __VA_ARGS__)
#define PARVOLENT_CASE_BACK(...) PARVOLENT_CASE_GLOBAL(GlobalBack, __VA_ARGS__)
    switch (position) {
        PARVOLENT_PAIRS(PARVOLENT_CASE_PAIR, PARVOLENT_CASE_PAIR, PARVOLENT_CASE_PAIR)
        PARVOLENT_GLOBALS_FRONT(PARVOLENT_CASE_FRONT, PARVOLENT_CASE_FRONT, PARVOLENT_CASE_FRONT)
        PARVOLENT_GLOBALS_BACK(PARVOLENT_CASE_BACK, PARVOLENT_CASE_BACK, PARVOLENT_CASE_BACK)
        default: break;
    }
#undef PARVOLENT_CASE_PAIR
#undef PARVOLENT_CASE_GLOBAL
#undef PARVOLENT_CASE_FRONT
#undef PARVOLENT_CASE_BACK
    // The table proves that every position the cases above miss is a link switch.
    return f(self.link[position - kFirstLink]);
}

// Static and fed by the table alone, because the member initialisers call it while the set is
// still being built.
plarn::ParamInfo ParvolentParams::info_at(std::size_t position) {
    const ParamSpec& s = kParamTable[position];
    plarn::ParamInfo info;
    info.range = range_of(s);
    info.name = std::string(s.name.view());
    info.short_name = info.name;
    info.default_plain = s.default_plain;
    info.id = s.id;
    info.flags = plarn::ParamFlags::AUTOMATABLE | plarn::ParamFlags::SAMPLE_ACCURATE;
    info.value_kind = value_kind_of(s.kind);
    // Only floats pass their unit on; an enumeration or a boolean reports None.
    info.unit = s.kind == ParamKind::Float ? host_unit(s.unit) : plarn::ParamUnit::None;
    return info;
}

std::array<plarn::FloatParam, 2> ParvolentParams::make_float_pair(Pair pair, plarn::ParamGeneration* generation) {
    const std::size_t l = pair_position(pair, Side::L);
    const std::size_t r = pair_position(pair, Side::R);
    // Each side takes the smoothing style from its own row, while the smoothing time is common to
    // all. Both sides move the same change counter.
    return {plarn::FloatParam(info_at(l), kParamTable[l].smoothing, kSmoothingMs, generation),
            plarn::FloatParam(info_at(r), kParamTable[r].smoothing, kSmoothingMs, generation)};
}

std::array<plarn::BoolParam, 2> ParvolentParams::make_bool_pair(Pair pair, plarn::ParamGeneration* generation) {
    return {plarn::BoolParam(info_at(pair_position(pair, Side::L)), generation),
            plarn::BoolParam(info_at(pair_position(pair, Side::R)), generation)};
}

// The member initialisers have built every parameter before this body runs, so the id check comes
// after them.
ParvolentParams::ParvolentParams() { validate_ids(); }

std::vector<plarn::ParamInfo> ParvolentParams::param_infos() const {
    std::vector<plarn::ParamInfo> infos;
    infos.reserve(kParamCount);
    for (std::size_t i = 0; i < kParamCount; ++i)
        visit_position(*this, i, [&](const auto& p) { infos.push_back(p.info()); });
    return infos;
}

std::vector<std::uint32_t> ParvolentParams::meter_ids() const {
    return std::vector<std::uint32_t>(kMeterIds.begin(), kMeterIds.end());
}

std::optional<double> ParvolentParams::get_plain(std::uint32_t id) const noexcept {
    const std::optional<std::size_t> pos = param_position(id);
    if (!pos) return std::nullopt;
    return visit_position(*this, *pos, Overloaded{
        [](const plarn::FloatParam& p) { return plain_of(p); },
        [](const plarn::EnumParamBase& p) { return plain_of(p); },
        [](const plarn::BoolParam& p) { return plain_of(p); },
    });
}

std::optional<double> ParvolentParams::get_normalized(std::uint32_t id) const noexcept {
    const std::optional<std::size_t> pos = param_position(id);
    if (!pos) return std::nullopt;
    // The range does the mapping: index 57 of an enumeration with 124 values becomes 57/123.
    return visit_position(*this, *pos, Overloaded{
        [](const plarn::FloatParam& p) { return p.info().range.normalize(plain_of(p)); },
        [](const plarn::EnumParamBase& p) { return p.info().range.normalize(plain_of(p)); },
        [](const plarn::BoolParam& p) { return p.info().range.normalize(plain_of(p)); },
    });
}

void ParvolentParams::set_plain(std::uint32_t id, double value) noexcept {
    const std::optional<std::size_t> pos = param_position(id);
    if (!pos) return;
    visit_position(*this, *pos, Overloaded{
        [&](plarn::FloatParam& p) { store_plain(p, value); },
        [&](plarn::EnumParamBase& p) { store_plain(p, value); },
        [&](plarn::BoolParam& p) { store_plain(p, value); },
    });
}

void ParvolentParams::set_normalized(std::uint32_t id, double value) noexcept {
    const std::optional<std::size_t> pos = param_position(id);
    if (!pos) return;
    // The denormalised value goes through store_plain like a plain one, so both setters obey the
    // same clamping and rounding.
    visit_position(*this, *pos, Overloaded{
        [&](plarn::FloatParam& p) { store_plain(p, p.info().range.denormalize(value)); },
        [&](plarn::EnumParamBase& p) { store_plain(p, p.info().range.denormalize(value)); },
        [&](plarn::BoolParam& p) { store_plain(p, p.info().range.denormalize(value)); },
    });
}

std::optional<std::string> ParvolentParams::format_value(std::uint32_t id, double plain) const {
    const std::optional<std::size_t> pos = param_position(id);
    if (!pos) return std::nullopt;
    // Taken from the table because the host unit is too coarse: a 0 to 1 mix and a -100 to 100
    // modulation amount both report Percent, yet only the first needs scaling by 100.
    const TableUnit unit = kParamTable[*pos].unit;
    return visit_position(*this, *pos, Overloaded{
        [&](const plarn::FloatParam& p) {
            // These values are percent numbers already; the generic percent text
            // would scale them by 100 a second time.
            if (unit == TableUnit::PercentNumber) return plarn::format_fixed(plain, 0) + "%";
            return plarn::format_param_value(p.info(), plain);
        },
        [&](const plarn::EnumParamBase& p) {
            std::uint32_t i = plarn::round_to_u32(plain);
            // An index past the end is shown as the first name, whereas storing it gives the last:
            // with three values, plain 3 formats as name 0 but is stored as index 2.
            if (i >= p.variant_count()) i = 0;
            return std::string(p.variant_name(i));
        },
        [&](const plarn::BoolParam&) { return std::string(plain > 0.5 ? "On" : "Off"); },
    });
}

void ParvolentParams::snap_smoothers() noexcept {
    for (std::size_t i = 0; i < kParamCount; ++i) {
        // Only floats have a smoother to move. The empty overloads are still needed, as the
        // visitor must compile for every member type.
        visit_position(*this, i, Overloaded{
            [](plarn::FloatParam& p) { p.snap_to(p.value()); },
            [](plarn::EnumParamBase&) {},
            [](plarn::BoolParam&) {},
        });
    }
}

void ParvolentParams::set_sample_rate(double rate) noexcept {
    for (std::size_t i = 0; i < kParamCount; ++i) {
        visit_position(*this, i, Overloaded{
            [&](plarn::FloatParam& p) { p.set_sample_rate(rate); },
            [](plarn::EnumParamBase&) {},
            [](plarn::BoolParam&) {},
        });
    }
}

plarn::CollectedValues ParvolentParams::collect_values() const {
    plarn::CollectedValues out;
    // The ids and the values are matched by index, so both must follow the declaration order.
    out.ids.assign(kParamIds.begin(), kParamIds.end());
    out.values.reserve(kParamCount);
    for (std::size_t i = 0; i < kParamCount; ++i) {
        out.values.push_back(visit_position(*this, i, Overloaded{
            [](const plarn::FloatParam& p) { return plain_of(p); },
            [](const plarn::EnumParamBase& p) { return plain_of(p); },
            [](const plarn::BoolParam& p) { return plain_of(p); },
        }));
    }
    return out;
}

void ParvolentParams::restore_values(std::span<const plarn::IdValue> values) noexcept {
    // Ids absent from the list keep their current values, unknown ones are skipped, and for a
    // repeated id the last usable value wins. Smoothers are not snapped here.
    for (const plarn::IdValue& v : values) set_plain(v.first, v.second);
}

}  // namespace parvolent
