#pragma once
// The state envelope: the one binary blob every host stores for a plug-in.
// Layout (little-endian, packed): "OAST", version 1, plug-in id (u64), n (u32),
// n × {id u32, value f64}, L1 (u64) + custom bytes, L2 (u64) + second blob.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plarn::state {

inline constexpr std::uint32_t kMagic = 0x5453414F;  // "OAST" read little-endian
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 20;       // magic, version, id, n
inline constexpr std::size_t kEntrySize = 12;        // id, value

struct ParsedState {
    // (parameter id, plain value) in file order; values are taken bit for bit.
    std::vector<std::pair<std::uint32_t, double>> values;
    // Absent when the envelope carries no custom bytes (L1 = 0).
    std::optional<std::vector<std::uint8_t>> custom_state;
    // Reserved; empty when L2 = 0 or when the field is missing altogether.
    std::vector<std::uint8_t> second_blob;

    bool operator==(const ParsedState&) const = default;
};

// The outcomes of parse_state; the alternative index is the outcome's number.
struct Accepted {
    ParsedState state;
};
struct NotAnEnvelope {};
struct UnsupportedVersion {
    std::uint32_t version;
};
struct ForeignPlugin {
    ParsedState state;
    std::uint64_t plugin_id;  // the id found in the envelope
};
struct Corrupt {};

using ParseOutcome = std::variant<Accepted, NotAnEnvelope, UnsupportedVersion, ForeignPlugin, Corrupt>;

// Writes min(ids.size(), values.size()) entries and records exactly that count.
// [any-thread] (allocates: not for the audio thread)
std::vector<std::uint8_t> serialize_state(std::uint64_t plugin_id,
                                          std::span<const std::uint32_t> ids,
                                          std::span<const double> values,
                                          std::span<const std::uint8_t> custom_state,
                                          std::span<const std::uint8_t> second_blob);

// Never reads outside `data` and never reserves more entries than `data` can hold.
// [any-thread] (allocates: not for the audio thread)
ParseOutcome parse_state(std::span<const std::uint8_t> data, std::uint64_t expected_plugin_id);

// The accepted state, or null for every other outcome.
// [any-thread]
inline const ParsedState* accepted_state(const ParseOutcome& outcome) noexcept {
    const auto* a = std::get_if<Accepted>(&outcome);
    return a != nullptr ? &a->state : nullptr;
}

// What a host reports when it cannot use a state: a message shown unchanged, or a
// malformed-state reason shown as "malformed state: {reason}".
class StateLoadError {
public:
    enum class Kind { Message, Malformed };

    static StateLoadError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static StateLoadError malformed(std::string reason) { return {Kind::Malformed, std::move(reason)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // [any-thread]
    std::string display() const;

    bool operator==(const StateLoadError&) const = default;

private:
    StateLoadError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace plarn::state
