#pragma once
// The interface a product implements to be a plug-in of this framework, with
// audio in 64-bit floats. Hosts are templates over the product type, so every
// operation is bound at build time: a concept says what a product must have, and
// PluginLogicDefaults supplies the operations most products leave alone.
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plarn/core/buffer.hpp"
#include "plarn/core/bus_layout.hpp"
#include "plarn/core/editor.hpp"
#include "plarn/core/event_list.hpp"
#include "plarn/core/meter_store.hpp"
#include "plarn/core/process_context.hpp"
#include "plarn/core/transport_info.hpp"
#include "plarn/params/params.hpp"

namespace plarn {

struct ResetInfo {
    double sample_rate = 0.0;
    // The largest block the host will deliver.
    std::uint64_t max_block_size = 0;
    ProcessMode process_mode = ProcessMode::Realtime;
};

// The outcome of PluginLogic64::load_state. Success carries no text, so
// answering it allocates nothing (states may be applied on the audio thread).
class LoadStateResult {
public:
    static LoadStateResult success() noexcept { return LoadStateResult(); }
    static LoadStateResult failure(std::string message) { return LoadStateResult(std::move(message)); }

    bool ok() const noexcept { return ok_; }
    // Empty on success.
    const std::string& message() const noexcept { return message_; }

private:
    LoadStateResult() noexcept = default;
    explicit LoadStateResult(std::string message) : ok_(false), message_(std::move(message)) {}

    bool ok_ = true;
    std::string message_;
};

// Reads plain parameter values for the process step.
class ParamReader {
public:
    explicit ParamReader(const Params* params) noexcept : params_(params) {}
    // [any-thread] 0.0 for an id the set does not hold.
    double operator()(std::uint32_t id) const noexcept {
        if (params_ == nullptr) return 0.0;
        return params_->get_plain(id).value_or(0.0);
    }

private:
    const Params* params_;
};

// Stores meter readings into the instance's MeterStore.
class MeterWriter {
public:
    explicit MeterWriter(MeterStore* meters) noexcept : meters_(meters) {}
    // [any-thread] Ids outside the store's 256 slots are ignored.
    void operator()(std::uint32_t meter_id, float value) const noexcept {
        if (meters_ != nullptr) meters_->write(meter_id, value);
    }
    // [any-thread] The writer applied to values[i] under first_id + i, i < count.
    void write_run(std::uint32_t first_id, const float* values, std::size_t count) const noexcept {
        if (meters_ != nullptr) meters_->write_run(first_id, values, count);
    }

private:
    MeterStore* meters_;
};

// What the product's process step receives for one sub-block.
struct LogicProcessContext {
    const TransportInfo& transport;
    // Offsets pushed are relative to the sub-block start.
    EventList& output_events;
    double sample_rate = 0.0;
    std::uint64_t num_frames = 0;
    ParamReader param_reader;
    MeterWriter meter_writer;
    // Null in every host of this system.
    const Extensions* extensions = nullptr;
    ProcessMode process_mode = ProcessMode::Realtime;
};

template <class P>
concept PluginLogic64 =
    std::default_initializable<P> && std::derived_from<typename P::ParamSet, Params> &&
    requires(P& logic, const P& const_logic, typename P::ParamSet& params, const ResetInfo& reset,
             const AudioBuffer& buffer, const EventList& events, const LogicProcessContext& context,
             std::span<const std::uint8_t> state, std::vector<std::uint8_t>& snapshot,
             const std::shared_ptr<typename P::ParamSet>& shared_params) {
        // [any-thread] Needs no instance; the first layout is the default, and an
        // empty list means the product cannot be registered.
        { P::bus_layouts() } -> std::same_as<std::vector<BusLayout>>;
        // [main-thread] Prepare for processing; the host has already set the
        // parameter set's sample rate and snapped its smoothers.
        logic.reset(params, reset);
        // [audio-thread] One sub-block.
        { logic.process(params, buffer, events, context) } -> std::convertible_to<ProcessStatus>;
        // Under the host's exclusive access: after a state's values were applied,
        // only when the state carries custom-state bytes.
        { logic.load_state(state) } -> std::same_as<LoadStateResult>;
        // Right after load_state.
        logic.state_changed();
        { const_logic.save_state() } -> std::same_as<std::vector<std::uint8_t>>;
        // [any-thread] Samples.
        { const_logic.latency() } -> std::convertible_to<std::uint32_t>;
        { const_logic.tail() } -> std::convertible_to<std::uint32_t>;
        // [main-thread] Needs only the shared parameter set; null means no editor.
        { P::editor(shared_params) } -> std::same_as<std::unique_ptr<Editor>>;
        // [audio-thread] Fill the (emptied) buffer; answer whether a snapshot was written.
        { logic.snapshot_into(snapshot) } -> std::convertible_to<bool>;
        { const_logic.snapshot_version() } -> std::convertible_to<std::uint32_t>;
        // [main-thread] Hot reload asks whether to keep the processing state.
        { const_logic.preserve_dsp_state() } -> std::convertible_to<bool>;
    };

// The operations a product may leave out. Derive from it and declare
// bus_layouts, reset, process and the ParamSet type.
struct PluginLogicDefaults {
    LoadStateResult load_state(std::span<const std::uint8_t>) { return LoadStateResult::success(); }
    void state_changed() {}
    // Hosts save the custom state from the snapshot slot instead.
    std::vector<std::uint8_t> save_state() const { return {}; }
    std::uint32_t latency() const noexcept { return 0; }
    std::uint32_t tail() const noexcept { return 0; }
    static std::unique_ptr<Editor> editor(const std::shared_ptr<Params>&) { return nullptr; }
    bool snapshot_into(std::vector<std::uint8_t>&) { return false; }
    std::uint32_t snapshot_version() const noexcept { return 0; }
    bool preserve_dsp_state() const noexcept { return true; }
};

}  // namespace plarn
