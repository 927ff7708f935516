/*
 * Lets editor tests check what an editor asks of its host. Edits append to one log, while reads
 * are answered from public maps that a test fills. The free helpers build the same records the
 * bridge logs, so an expected list can be compared with the result of take() by plain equality. A
 * set_param writes `values` only; `plain`, `texts` and `meters` stay as the test left them.
 */
#pragma once
// A bridge with no host behind it: values live in maps, every gesture call is logged
// in order, and a set_param is visible to the next get_param, as through a host.
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plarn/core/editor.hpp"

namespace plarn::testing {

// Equality includes `value`, bit-exact in effect, so begin and end records keep it at 0.0.
struct Call {
    enum Op { Begin, Set, End, Resize } op;
    std::uint32_t id;
    double value = 0.0;
    friend bool operator==(const Call&, const Call&) = default;
};

inline Call begin(std::uint32_t id) { return Call{Call::Begin, id}; }
inline Call set(std::uint32_t id, double v) { return Call{Call::Set, id, v}; }
inline Call end(std::uint32_t id) { return Call{Call::End, id}; }

// The three calls of one complete single-value gesture.
inline void push_gesture(std::vector<Call>& out, std::uint32_t id, double v) {
    out.push_back(begin(id));
    out.push_back(set(id, v));
    out.push_back(end(id));
}

// `op` indexes the name table, so its order must follow the enum. Seventeen digits tell any two
// doubles apart: 0.1 prints as 0.10000000000000001.
inline std::string describe(const Call& c) {
    static const char* const names[] = {"begin", "set", "end", "resize"};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s 0x%06X %.17g", names[c.op], c.id, c.value);
    return buf;
}

class RecordingBridge final : public plarn::EditorBridge {
public:
    std::map<std::uint32_t, double> values;
    std::map<std::uint32_t, double> plain;
    std::map<std::uint32_t, float> meters;
    std::map<std::uint32_t, std::string> texts;
    std::vector<Call> calls;

    void begin_edit(std::uint32_t id) override { calls.push_back(begin(id)); }
    void set_param(std::uint32_t id, double v) override {
        calls.push_back(set(id, v));
        values[id] = v;
    }
    void end_edit(std::uint32_t id) override { calls.push_back(end(id)); }
    // The width travels in `id` and the height in `value`: 800 by 600 is logged as {Resize, 800,
    // 600.0}. The request is always granted.
    bool request_resize(std::uint32_t w, std::uint32_t h) override {
        calls.push_back(Call{Call::Resize, w, static_cast<double>(h)});
        return true;
    }
    double get_param(std::uint32_t id) override {
        // find, not operator[], so that reading an unknown id adds no entry to the map.
        const auto it = values.find(id);
        return it == values.end() ? 0.0 : it->second;
    }
    double get_param_plain(std::uint32_t id) override {
        const auto it = plain.find(id);
        return it == plain.end() ? 0.0 : it->second;
    }
    std::string format_param(std::uint32_t id) override {
        const auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second;
    }
    void format_param_into(std::uint32_t id, std::string& out) override { out = format_param(id); }
    float get_meter(std::uint32_t id) override {
        const auto it = meters.find(id);
        return it == meters.end() ? 0.0f : it->second;
    }
    // State does not round-trip: set_state drops its bytes and get_state stays empty.
    std::vector<std::uint8_t> get_state() override { return {}; }
    void set_state(std::vector<std::uint8_t>) override {}
    std::optional<plarn::TransportInfo> transport() override { return std::nullopt; }

    // Only the calls since the last take.
    std::vector<Call> take() {
        std::vector<Call> out;
        // The swap hands the log over without copying and leaves `calls` empty for the next step.
        out.swap(calls);
        return out;
    }
};

}  // namespace plarn::testing
