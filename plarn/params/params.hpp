#pragma once
// The parameter-set interface every host and editor drives. The operations keep
// a fixed order (it is the order of the table wrappers and editors were built
// against), so new operations go at the end, never in between.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plarn/params/param_generation.hpp"
#include "plarn/params/param_info.hpp"

namespace plarn {

// Two parallel lists of the same length and order.
struct CollectedValues {
    std::vector<std::uint32_t> ids;
    std::vector<double> values;
};

using IdValue = std::pair<std::uint32_t, double>;

class Params {
public:
    virtual ~Params() = default;

    // 0: descriptors in declaration order, built anew on every call.
    // [main-thread]
    virtual std::vector<ParamInfo> param_infos() const = 0;
    // 1: appends the records of param_infos to `out`.
    // [main-thread]
    virtual void append_param_infos(std::vector<ParamInfo>& out) const;
    // 2
    // [any-thread]
    virtual std::size_t param_count() const noexcept = 0;
    // 3
    // [main-thread]
    virtual std::vector<std::uint32_t> meter_ids() const = 0;
    // 4: none for an id not in the set.
    // [any-thread]
    virtual std::optional<double> get_normalized(std::uint32_t id) const noexcept = 0;
    // 5: an id not in the set is ignored.
    // [any-thread]
    virtual void set_normalized(std::uint32_t id, double value) noexcept = 0;
    // 6: set_normalized, then get_plain of the same id.
    // [any-thread]
    virtual std::optional<double> set_normalized_returning_plain(std::uint32_t id, double value) noexcept;
    // 7: set_normalized, then get_normalized of the same id.
    // [any-thread]
    virtual std::optional<double> set_normalized_returning_normalized(std::uint32_t id,
                                                                      double value) noexcept;
    // 8: none for an id not in the set.
    // [any-thread]
    virtual std::optional<double> get_plain(std::uint32_t id) const noexcept = 0;
    // 9: an id not in the set is ignored.
    // [any-thread]
    virtual void set_plain(std::uint32_t id, double value) noexcept = 0;
    // 10
    // [main-thread]
    virtual std::optional<std::string> format_value(std::uint32_t id, double plain) const = 0;
    // 11: answers none unless a set offers text entry.
    // [main-thread]
    virtual std::optional<double> parse_value(std::uint32_t id, std::string_view text) const;
    // 12: every float smoother jumps to its value.
    // [any-thread]
    virtual void snap_smoothers() noexcept = 0;
    // 13: every float smoother recomputes its coefficient.
    // [any-thread]
    virtual void set_sample_rate(double rate) noexcept = 0;
    // 14
    // [main-thread]
    virtual CollectedValues collect_values() const = 0;
    // 15: set_plain for each pair, in list order.
    // [any-thread]
    virtual void restore_values(std::span<const IdValue> values) noexcept = 0;
    // 16: empty unless a set carries extra state.
    // [main-thread]
    virtual std::vector<std::uint8_t> extension_bytes() const;
    // 17: does nothing unless a set needs it.
    // [main-thread]
    virtual void extension_hook();
    // 18: throws plarn::Fatal on a duplicate parameter id, a duplicate meter id or
    // a meter id equal to a parameter id. Call it at the end of the most-derived
    // set's constructor: called from a base constructor it would see the base's
    // operations, not the set's.
    // [main-thread]
    virtual void validate_ids() const;

    // The set's change counter (not one of the operations above, and no slot of their
    // table): it moves on with every write to a parameter the set built with
    // param_generation(). A reader that keeps what it derived from the values keys it
    // by load(), taken before it reads them.
    // [any-thread]
    const ParamGeneration& generation() const noexcept { return generation_; }

protected:
    Params() = default;
    // A copy is a set of its own, with a counter of its own.
    Params(const Params&) noexcept {}
    Params& operator=(const Params&) noexcept { return *this; }

    // For the set's parameter objects to bump. The base is built before any member of
    // a set, so members may take it in their initialisers.
    ParamGeneration* param_generation() noexcept { return &generation_; }

private:
    ParamGeneration generation_;
};

// The check behind Params::validate_ids, on explicit lists.
// [main-thread]
void validate_param_ids(const std::vector<ParamInfo>& infos, const std::vector<std::uint32_t>& meter_ids);

}  // namespace plarn
